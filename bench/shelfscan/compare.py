#!/usr/bin/python3
"""Runs Shelfscan (printing only, and into SQLite), `mediainfo --Output=JSON` and `exiftool -j` over one
folder of media files, REPEAT times in turn, and prints each program's fastest elapsed and smallest CPU
(user + system) time, the ratios of those and the median ratios within one round; then checks that all of them saw the same files and values.

    compare.py SHELFSCAN SCHEMA_SQL FOLDER REPEAT"""
import decimal
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

SHELFSCAN, SCHEMA, FOLDER, REPEAT = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
WORK = tempfile.mkdtemp(prefix="shelfscan-bench.")
DB = os.path.join(WORK, "media.sqlite3")
FAILURES = []


def fresh_database():
    if os.path.exists(DB):
        os.remove(DB)
    con = sqlite3.connect(DB)
    con.executescript(open(SCHEMA).read())
    con.close()


RUNS = [
    ("shelfscan-print", [SHELFSCAN, "--dry-run", FOLDER], None),
    ("mediainfo", ["mediainfo", "--Output=JSON", FOLDER], None),
    ("shelfscan-sqlite", [SHELFSCAN, "--database", "DRIVER=ZRNSQLite3;DATABASE=" + DB, FOLDER], fresh_database),
    ("exiftool", ["exiftool", "-j", "-r", "-G1", "-n", FOLDER], None),
]


def run(name, argv):
    """One run with its output in a file: (elapsed seconds, CPU seconds of the process)."""
    with open(os.path.join(WORK, name + ".out"), "wb") as out, open(os.path.join(WORK, name + ".err"), "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s failed (exit %d):\n%s" % (name, proc.returncode,
                                               open(os.path.join(WORK, name + ".err")).read()[-2000:]))
    return elapsed, usage.ru_utime + usage.ru_stime


def output(name):
    return open(os.path.join(WORK, name + ".out"), encoding="utf-8", errors="replace").read()


def check(what, got, expected):
    if got != expected:
        FAILURES.append("%s: %r, expected %r" % (what, got, expected))


def shelfscan_records(text):
    """path -> (size, format, width, height, duration) from the printed blocks."""
    records, directory, name = {}, None, None
    for line in text.split("\n"):
        if line.startswith("DIR ["):
            directory = line[5:-1]
        elif line.startswith("FILE["):
            name = line[5:-1]
        elif line.startswith("    tags["):
            size = int(line.split(" size[", 1)[1].split("]", 1)[0])
        elif line.startswith("    format["):
            fmt = line[11:line.index("] width[")]
            rest = line[line.index("] width[") + 2:]
            values = [int(part.split("[", 1)[1]) for part in rest.split("]")[:3]]
            records[directory + name] = (size, fmt, *values)
    return records


def seconds(track):
    return int(decimal.Decimal(track.get("Duration", "0")))


def mediainfo_records(text):
    """The same facts from the JSON report, read the way Shelfscan reads them."""
    media = json.loads(text)
    if isinstance(media, dict):
        media = [media]
    records = {}
    for item in media:
        tracks = item["media"]["track"]
        general = tracks[0]
        first = {}
        for track in tracks[1:]:
            first.setdefault(track["@type"], track)
        width = height = duration = 0
        if int(general.get("VideoCount", "0")):
            video = first["Video"]
            width, height, duration = int(video.get("Width", 0)), int(video.get("Height", 0)), seconds(video)
        elif int(general.get("AudioCount", "0")):
            duration = seconds(first["Audio"])
        elif int(general.get("ImageCount", "0")):
            image = first["Image"]
            width, height = int(image.get("Width", 0)), int(image.get("Height", 0))
        records[item["media"]["@ref"]] = (int(general["FileSize"]), general.get("Format", ""), width, height, duration)
    return records


def database_records():
    con = sqlite3.connect(DB)
    rows = con.execute("SELECT PATH || FILE_NM, FILE_SZ, MEDI_FM, MEDI_WI, MEDI_HE, MEDI_DU, MEDI_NF, FILE_ER "
                       "FROM STOR_FILE JOIN STOR_DIR USING (DIR_ID)").fetchall()
    titles = {}
    for table, query in [
            ("ID3v2", "SELECT PATH || FILE_NM, TEXT_ FROM STOR_FILE JOIN STOR_DIR USING (DIR_ID) "
                      "JOIN ID3V2_FRAME USING (FILE_ID) WHERE FRAME_ID = 'TIT2'"),
            ("ID3v1", "SELECT PATH || FILE_NM, TITLE FROM STOR_FILE JOIN STOR_DIR USING (DIR_ID) JOIN ID3V1 USING (FILE_ID)"),
            ("APE", "SELECT PATH || FILE_NM, VALUE_ FROM STOR_FILE JOIN STOR_DIR USING (DIR_ID) "
                    "JOIN APE_ITEM USING (FILE_ID) WHERE KEY_ = 'Title'")]:
        for path, title in con.execute(query):
            titles[(path, table)] = title
    con.close()
    return rows, titles


def exiftool_records(text):
    sizes, titles = {}, {}
    for item in json.loads(text):
        path = item["SourceFile"]
        sizes[path] = int(item["System:FileSize"])
        for key, value in item.items():
            group, _, tag = key.partition(":")
            if tag == "Title" and group.startswith(("ID3v2", "ID3v1", "APE")):
                table = "ID3v2" if group.startswith("ID3v2") else group
                titles[(path, table)] = str(value)
    return sizes, titles


def verify():
    printed = shelfscan_records(output("shelfscan-print"))
    facts = mediainfo_records(output("mediainfo"))
    check("files printed by Shelfscan and reported by mediainfo", sorted(printed), sorted(facts))
    for path in sorted(set(printed) & set(facts)):
        check("size, format, width, height, duration of " + path, printed[path], facts[path])
    rows, titles = database_records()
    stored = {row[0]: tuple(row[1:6]) for row in rows}
    check("files stored and printed", sorted(stored), sorted(printed))
    for path in sorted(set(stored) & set(printed)):
        check("stored facts of " + path, stored[path], printed[path])
    check("stored read errors", [row[0] for row in rows if row[7]], [])
    check("media files without a stored report", [row[0] for row in rows if row[2] and not row[6]], [])
    sizes, read_titles = exiftool_records(output("exiftool"))
    check("files read by exiftool and stored", sorted(sizes), sorted(stored))
    for path in sorted(set(sizes) & set(stored)):
        check("size of " + path, stored[path][0], sizes[path])
    check("titles stored and read by exiftool", titles, read_titles)
    return len(printed), len(titles)


def main():
    best = {name: [float("inf"), float("inf")] for name, _, _ in RUNS}
    rounds = []
    load_before = os.getloadavg()
    for _ in range(REPEAT):
        times = {}
        for name, argv, setup in RUNS:
            if setup:
                setup()
            elapsed, cpu = run(name, argv)
            times[name] = (elapsed, cpu)
            best[name][0] = min(best[name][0], elapsed)
            best[name][1] = min(best[name][1], cpu)
        rounds.append(times)
    load_after = os.getloadavg()
    files, titles = verify()
    print("%d files, %d runs of each program in turn; load average %.1f before, %.1f after (%d cores)"
          % (files, REPEAT, load_before[0], load_after[0], os.cpu_count()))
    print("%-18s %12s %12s" % ("program", "elapsed s", "CPU s"))
    for name, _, _ in RUNS:
        print("%-18s %12.2f %12.2f" % (name, best[name][0], best[name][1]))
    # Ratios of the fastest times, and the median of the ratios within each round (the programs of one
    # round ran within seconds of each other, under much the same load).
    print("%-36s %9s %9s %14s %10s %5s" % ("ratio", "elapsed", "CPU", "round elapsed", "round CPU", "goal"))
    for a, b, goal in [("shelfscan-print", "mediainfo", "1.0"), ("shelfscan-sqlite", "mediainfo", "1.5"),
                       ("shelfscan-print", "exiftool", ""), ("shelfscan-sqlite", "exiftool", "")]:
        paired = [statistics.median(r[a][i] / r[b][i] for r in rounds) for i in (0, 1)]
        print("%-36s %8.2fx %8.2fx %13.2fx %9.2fx %5s" % (a + " / " + b, best[a][0] / best[b][0],
                                                          best[a][1] / best[b][1], paired[0], paired[1], goal))
    if FAILURES:
        print("The programs did not see the same files and values:\n" + "\n".join(FAILURES[:20]), file=sys.stderr)
        sys.exit(1)
    print("checked: the same %d files with the same size, format, picture size and duration in Shelfscan's "
          "print, mediainfo's report and the database; the same sizes and %d titles in exiftool's report and "
          "the database" % (files, titles))


try:
    main()
finally:
    subprocess.run(["rm", "-rf", WORK])
