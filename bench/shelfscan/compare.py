#!/usr/bin/python3
"""Runs Shelfscan (printing only, into SQLite, into SQLite with its syncs made no-ops by eatmydata, and
into PostgreSQL when ZRN_TEST_PG names a server), `mediainfo --Output=JSON`, `exiftool -j` and the
commits alone (the sqlite3 shell storing one small row a file, one transaction each, as Shelfscan does)
and the same rows (the sqlite3 shell storing the rows of a Shelfscan run made before the rounds, one
transaction a file) over one folder of media files, REPEAT rounds of every program in turn. Prints each program's median
elapsed and CPU (user + system) time with the range, and the ratios taken within each round (the
programs of one round run back to back, under much the same load): their median and range. Then checks
that all of them saw the same files and values.

    compare.py SHELFSCAN SCHEMA_DIR FOLDER REPEAT"""
import decimal
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

SHELFSCAN, SCHEMA_DIR, FOLDER, REPEAT = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
WORK = tempfile.mkdtemp(prefix="shelfscan-bench.")
DB = os.path.join(WORK, "media.sqlite3")
COMMITS_DB = os.path.join(WORK, "commits.sqlite3")
SAME_ROWS_DB = os.path.join(WORK, "same-rows.sqlite3")
FAILURES = []
PG = dict(part.split("=", 1) for part in os.environ.get("ZRN_TEST_PG", "").split(";") if "=" in part)
PSQL = ["psql", "-qXAt", "-v", "ON_ERROR_STOP=1", "-h", PG.get("SERVER", ""), "-p", PG.get("PORT", ""),
        "-U", PG.get("USER", ""), "-d", PG.get("DATABASE", "")]
PSQL_ENV = dict(os.environ, PGPASSWORD=PG.get("PASSWORD", ""))
TABLES = ["STOR_DIR", "STOR_FILE", "ID3V1", "ID3V2", "ID3V2_FRAME", "APE", "APE_ITEM"]


def fresh_database(path=DB):
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.executescript(open(os.path.join(SCHEMA_DIR, "sqlite.sql")).read())
    con.close()


def psql(sql):
    return subprocess.run(PSQL + ["-c", sql], env=PSQL_ENV, check=True, stdout=subprocess.PIPE).stdout.decode()


def empty_postgresql():
    psql("TRUNCATE " + ", ".join(TABLES))


def count_files():
    return sum(len(files) for _, _, files in os.walk(FOLDER))


def commits_script():
    """One transaction a file, each storing one small row: what the syncs of Shelfscan's transactions
    cost without its work."""
    path = os.path.join(WORK, "commits.sql")
    with open(path, "w") as f:
        for i in range(count_files()):
            f.write("BEGIN;\nINSERT INTO STOR_DIR VALUES (%d, 'folder', NULL, NULL);\nCOMMIT;\n" % (i + 1))
    return path


def same_rows_script():
    """The rows a Shelfscan run stores, one transaction a file (its folder's row with its first file):
    what Shelfscan's transactions cost the database without reading any file."""
    source = os.path.join(WORK, "first-run.sqlite3")
    fresh_database(source)
    subprocess.run([SHELFSCAN, "--database", "DRIVER=ZRNSQLite3;DATABASE=" + source, FOLDER], check=True,
                   stdout=subprocess.DEVNULL)
    con = sqlite3.connect(source)
    # Each table's rows as INSERT statements, the values written by SQLite's own quote().
    inserts = {}
    for table in TABLES:
        columns = [row[1] for row in con.execute("PRAGMA table_info(%s)" % table)]
        key = "DIR_ID" if table == "STOR_DIR" else "FILE_ID"
        values = " || ', ' || ".join("quote(%s)" % column for column in columns)
        query = "SELECT 'INSERT INTO %s VALUES (' || %s || ');' FROM %s WHERE %s = ?" % (table, values, table, key)
        inserts[table] = lambda value, query=query: [row[0] for row in con.execute(query, (value,))]
    path = os.path.join(WORK, "same-rows.sql")
    folders = set()
    with open(path, "w") as f:
        for file_id, dir_id in con.execute("SELECT FILE_ID, DIR_ID FROM STOR_FILE ORDER BY FILE_ID").fetchall():
            lines = inserts["STOR_DIR"](dir_id) if dir_id not in folders else []
            folders.add(dir_id)
            for table in TABLES[1:]:
                lines += inserts[table](file_id)
            f.write("BEGIN;\n" + "".join(line + "\n" for line in lines) + "COMMIT;\n")
    con.close()
    return path


RUNS = [
    ("shelfscan-print", [SHELFSCAN, "--dry-run", FOLDER], None),
    ("mediainfo", ["mediainfo", "--Output=JSON", FOLDER], None),
    ("shelfscan-sqlite", [SHELFSCAN, "--database", "DRIVER=ZRNSQLite3;DATABASE=" + DB, FOLDER], fresh_database),
    ("shelfscan-sqlite-nosync", ["eatmydata", SHELFSCAN, "--database", "DRIVER=ZRNSQLite3;DATABASE=" + DB, FOLDER],
     fresh_database),
    ("commits-only", ["sqlite3", COMMITS_DB, ".read " + commits_script()], lambda: fresh_database(COMMITS_DB)),
    ("same-rows-sqlite3", ["sqlite3", SAME_ROWS_DB, ".read " + same_rows_script()],
     lambda: fresh_database(SAME_ROWS_DB)),
]
if PG:
    RUNS.append(("shelfscan-postgresql", [SHELFSCAN, "--database", os.environ["ZRN_TEST_PG"], FOLDER],
                 empty_postgresql))
RUNS.append(("exiftool", ["exiftool", "-j", "-r", "-G1", "-n", FOLDER], None))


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
    same, stored_db = sqlite3.connect(SAME_ROWS_DB), sqlite3.connect(DB)
    for table in TABLES:
        check("rows of %s stored by the sqlite3 shell and by Shelfscan" % table,
              same.execute("SELECT COUNT(*) FROM " + table).fetchone()[0],
              stored_db.execute("SELECT COUNT(*) FROM " + table).fetchone()[0])
    same.close()
    stored_db.close()
    sizes, read_titles = exiftool_records(output("exiftool"))
    check("files read by exiftool and stored", sorted(sizes), sorted(stored))
    for path in sorted(set(sizes) & set(stored)):
        check("size of " + path, stored[path][0], sizes[path])
    check("titles stored and read by exiftool", titles, read_titles)
    if PG:
        rows = psql("SELECT D.PATH || F.FILE_NM, F.FILE_SZ FROM STOR_FILE F JOIN STOR_DIR D ON D.DIR_ID = F.DIR_ID")
        in_pg = dict(line.rsplit("|", 1) for line in rows.split("\n") if line)
        check("files stored in PostgreSQL and SQLite", sorted(in_pg), sorted(stored))
        check("frames stored in PostgreSQL and SQLite", psql("SELECT COUNT(*) FROM ID3V2_FRAME").strip(),
              str(sqlite3.connect(DB).execute("SELECT COUNT(*) FROM ID3V2_FRAME").fetchone()[0]))
    return len(printed), len(titles)


def spread(values, scale=1.0, form="%.2f"):
    """Median [min-max] of the values."""
    return (form + " [" + form + "-" + form + "]") % (statistics.median(values) * scale, min(values) * scale,
                                                       max(values) * scale)


def main():
    if PG:
        subprocess.run(PSQL + ["-f", os.path.join(SCHEMA_DIR, "postgresql.sql")], env=PSQL_ENV, check=True)
    rounds = []
    loads = [os.getloadavg()[0]]
    for _ in range(REPEAT):
        times = {}
        for name, argv, setup in RUNS:
            if setup:
                setup()
            times[name] = run(name, argv)
        rounds.append(times)
        loads.append(os.getloadavg()[0])
    files, titles = verify()
    print("%d files, %d rounds of every program in turn; load average (1 min) %.1f to %.1f during the rounds "
          "(%d cores)" % (files, REPEAT, min(loads), max(loads), os.cpu_count()))
    print("%-24s %24s %24s" % ("program", "elapsed s median [range]", "CPU s median [range]"))
    for name, _, _ in RUNS:
        print("%-24s %24s %24s" % (name, spread([r[name][0] for r in rounds]), spread([r[name][1] for r in rounds])))
    # Ratios within each round: the programs of one round ran within seconds of each other.
    print("%-46s %20s %20s %5s" % ("ratio (within a round)", "elapsed", "CPU", "goal"))
    pairs = [("shelfscan-print", "mediainfo", "1.0"), ("shelfscan-sqlite", "mediainfo", "1.5"),
             ("shelfscan-sqlite-nosync", "mediainfo", ""), ("commits-only", "mediainfo", ""),
             ("same-rows-sqlite3", "mediainfo", "")]
    if PG:
        pairs.append(("shelfscan-postgresql", "mediainfo", "1.2"))
    pairs += [("shelfscan-print", "exiftool", ""), ("shelfscan-sqlite", "exiftool", "")]
    for a, b, goal in pairs:
        ratios = [spread([r[a][i] / r[b][i] for r in rounds]) + "x" for i in (0, 1)]
        print("%-46s %20s %20s %5s" % (a + " / " + b, ratios[0], ratios[1], goal))
    if FAILURES:
        print("The programs did not see the same files and values:\n" + "\n".join(FAILURES[:20]), file=sys.stderr)
        sys.exit(1)
    print("checked: the same %d files with the same size, format, picture size and duration in Shelfscan's "
          "print, mediainfo's report and the database%s; the same sizes and %d titles in exiftool's report and "
          "the database" % (files, " (and the same files and frames in PostgreSQL)" if PG else "", titles))


try:
    main()
finally:
    subprocess.run(["rm", "-rf", WORK])
