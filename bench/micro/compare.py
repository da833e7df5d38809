#!/usr/bin/python3
"""Runs one Google Benchmark program with its repetitions in random interleaving (the project's and the
peer's runs mixed in one sequence, so both see the same moments of the machine's load) and prints, per
benchmark, the median CPU time of one iteration with its range, and for each pair the median and range
of the ratios project / peer taken repetition by repetition.

    compare.py PROGRAM REPETITIONS PROJECT=PEER [PROJECT=PEER ...]

MIN_TIME (seconds, default 0.1) is each repetition's least running time.

A pair rule names a text in the project's benchmark names and the text that replaces it in the peer's:
"Zrn=Iconv" pairs ZrnDecode with IconvDecode."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

PROGRAM, REPETITIONS = sys.argv[1], int(sys.argv[2])
RULES = [rule.split("=", 1) for rule in sys.argv[3:]]
NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def human(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def spread(values, show=human):
    return "%s [%s-%s]" % (show(statistics.median(values)), show(min(values)), show(max(values)))


def main():
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        load_before = os.getloadavg()[0]
        run = subprocess.run([PROGRAM, "--benchmark_repetitions=%d" % REPETITIONS,
                              "--benchmark_min_time=" + os.environ.get("MIN_TIME", "0.1"),
                              "--benchmark_enable_random_interleaving=true", "--benchmark_out_format=json",
                              "--benchmark_out=" + out.name], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if run.returncode != 0:
            sys.exit("%s failed:\n%s" % (PROGRAM, run.stderr.decode()[-2000:]))
        load_after = os.getloadavg()[0]
        runs = json.load(open(out.name))["benchmarks"]
    times = {}  # name -> {repetition: CPU ns of one iteration}
    order = []
    for run in runs:
        if run.get("run_type") != "iteration":
            continue
        name = run["run_name"]
        if name not in times:
            times[name] = {}
            order.append(name)
        times[name][run.get("repetition_index", 0)] = run["cpu_time"] * NS[run["time_unit"]]
    print("%s: %d repetitions of each benchmark in random interleaving; load average (1 min) %.1f before, "
          "%.1f after; CPU time of one iteration, median [range]"
          % (os.path.basename(PROGRAM), REPETITIONS, load_before, load_after))
    paired = set()
    rows = []
    for name in order:
        for mine, theirs in RULES:
            peer = name.replace(mine, theirs, 1)
            if mine in name and peer in times and peer != name:
                reps = sorted(set(times[name]) & set(times[peer]))
                ratio = spread([times[name][r] / times[peer][r] for r in reps], lambda x: "%.2f" % x) + "x"
                rows.append((name, spread(times[name].values()), peer, spread(times[peer].values()), ratio))
                paired.update((name, peer))
    for name, mine, peer, theirs, ratio in rows:
        print("  %-44s %-28s  %-44s %-28s  ratio %s" % (name, mine, peer, theirs, ratio))
    for name in order:
        if name not in paired:
            print("  %-44s %s" % (name, spread(times[name].values())))


main()
