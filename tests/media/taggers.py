#!/usr/bin/python3
"""Shelfscan over a folder of files tagged by independent taggers (mutagen, mid3v2, eyeD3, id3v2, kid3-cli), run into a
real database made from the shipped schema; every stored row is checked against what the taggers read
back from the same files.

    taggers.py PROGRAM SCHEMA_DIR sqlite|postgresql|mariadb

PostgreSQL and MariaDB take their connection from ZRN_TEST_PG / ZRN_TEST_MARIADB (scripts/pg-server
run, scripts/mariadb-server run)."""
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
from importlib.util import find_spec

# The programs the files are made with, first: a missing one is named with its Debian package (scripts/install-deps installs them).
MISSING = ["the program %s (Debian package %s)" % (p, package)
           for p, package in (("mid3v2", "python3-mutagen"), ("eyeD3", "eyed3"), ("id3v2", "id3v2"),
                              ("kid3-cli", "kid3-cli"), ("mp3wrap", "mp3wrap"))
           if not shutil.which(p)]
MISSING += ["the Python module %s (Debian package %s)" % (m, package)
            for m, package in (("mutagen", "python3-mutagen"), ("eyed3", "python3-eyed3")) if not find_spec(m)]
if MISSING:
    sys.exit("missing " + ", ".join(MISSING) + " (scripts/install-deps installs what the tests need)")

import eyed3
import eyed3.id3
import mutagen.apev2
import mutagen.id3 as id3
from mutagen.id3._util import unsynch

PROGRAM, SCHEMA_DIR, KIND = sys.argv[1:4]
FAILURES = []
CORES = os.cpu_count() or 2


def check(what, got, expected):
    if got != expected:
        FAILURES.append("%s:\n  stored   %r\n  expected %r" % (what, got, expected))


# ---- files

# MPEG-1 layer III frames of silence (128 kbit/s, 44.1 kHz): audio the media library knows.
AUDIO = (b"\xff\xfb\x90\x64" + bytes(413)) * 40
PICTURE = bytes([0x89, 0x50, 0x4E, 0x47, 0xFF, 0x00, 0xFF, 0xE0, 0xFF, 0xFF, 0xFB]) + bytes(range(0xC0, 0xFF)) * 1
EMOJI = "Song \U0001F3B5 \U0001D11E"  # above U+FFFF: UTF-16 surrogate pairs in the tag


def audio_file(path):
    with open(path, "wb") as f:
        f.write(AUDIO)


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsyncsafe(b):
    return b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]


def rewrite_tag(path, change):
    """Hands the ID3v2 header and body the tagger wrote to change(), which returns new ones."""
    data = open(path, "rb").read()
    size = unsyncsafe(data[6:10])
    header, body = bytearray(data[:10]), data[10:10 + size]
    header, body = change(header, body)
    header[6:10] = syncsafe(len(body))
    with open(path, "wb") as f:
        f.write(bytes(header) + body + data[10 + size:])


def unsync_whole_tag(header, body):
    # Up to version 3 the whole tag is unsynchronised, with the tagger's own coder.
    header[5] |= 0x80
    return header, unsynch.encode(body)


def unsync_frames(header, body):
    # Version 4: each frame whose body holds a false sync gets its own flag.
    out, pos = b"", 0
    while pos + 10 <= len(body) and body[pos] != 0:
        fid, size, flags = body[pos:pos + 4], unsyncsafe(body[pos + 4:pos + 8]), body[pos + 8:pos + 10]
        data = body[pos + 10:pos + 10 + size]
        coded = unsynch.encode(data)
        if coded != data:
            flags = bytes([flags[0], flags[1] | 0x02])
        out += fid + syncsafe(len(coded)) + flags + coded
        pos += 10 + size
    return header, out + body[pos:]


def mutagen_id3(path, version, frames, v1=0, fresh=True):
    if fresh:
        audio_file(path)
    tag = id3.ID3()
    for frame in frames:
        tag.add(frame)
    tag.save(path, v2_version=version, v1=v1)


def ape(path, items, header=True):
    tag = mutagen.apev2.APEv2()
    for key, value in items:
        tag[key] = value
    tag.save(path)
    if not header:
        # The tagger writes a header and a footer; drop the header and its flag in the footer.
        data = bytearray(open(path, "rb").read())
        end = len(data) - (128 if data[-128:-125] == b"TAG" else 0)
        footer = end - 32
        assert data[footer:footer + 8] == b"APETAGEX"
        size = struct.unpack("<I", data[footer + 12:footer + 16])[0]
        start = footer + 32 - size - 32
        assert data[start:start + 8] == b"APETAGEX"
        flags = struct.unpack("<I", data[footer + 20:footer + 24])[0] & ~0x80000000
        data[footer + 20:footer + 24] = struct.pack("<I", flags)
        del data[start:start + 32]
        open(path, "wb").write(data)


def version22(path):
    # No Debian tagger writes version 2.2 (they all read it); the bytes are laid out here and the
    # expected rows come from mutagen's reading of them.
    def frame(fid, body):
        return fid + struct.pack(">I", len(body))[1:] + body
    body = (frame(b"TT2", b"\x00Old school") + frame(b"TP1", b"\x01\xff\xfeB\x00a\x00n\x00d\x00\x00\x00") +
            frame(b"COM", b"\x00engdesc\x00the comment") + frame(b"PIC", b"\x00PNG\x03cover\x00" + PICTURE) +
            frame(b"TXX", b"\x00key\x00value") + bytes(20))
    with open(path, "wb") as f:
        f.write(b"ID3\x02\x00\x00" + syncsafe(len(body)) + body + AUDIO)


def eyed3_extended(path):
    audio_file(path)
    eyed3.log.setLevel("ERROR")
    f = eyed3.load(path)
    f.initTag(version=eyed3.id3.ID3_V2_3)
    f.tag.header.extended = True
    f.tag.extended_header.crc_bit = 1
    f.tag.title = "Extended header"
    f.tag.artist = "eyeD3"
    f.tag.album = "Album \u00e9"
    f.tag.comments.set("A comment", "cdesc")
    f.tag.save(version=eyed3.id3.ID3_V2_3)


def id3lib(path):
    audio_file(path)
    subprocess.run(["id3v2", "-t", "id3lib title", "-a", "id3lib artist", "-A", "id3lib album", "-y", "2001",
                    "-c", "note:id3lib comment:eng", "-T", "3/9", "-g", "17", path], check=True,
                   stdout=subprocess.DEVNULL)


def id3v1_only(path):
    audio_file(path)
    subprocess.run(["id3v2", "-1", "-t", "Only v1", "-a", "Artist v1", "-A", "Album v1", "-y", "1987",
                    "-c", "short", "-T", "7", "-g", "17", path], check=True, stdout=subprocess.DEVNULL)


LONG_COMMENT = "L" * 300  # a frame of 128 bytes or more: its syncsafe size read as a plain one is larger


def kid3_v24(path):
    # Version 2.4 with padding: a comment longer than 127 bytes, then more frames.
    audio_file(path)
    subprocess.run(["kid3-cli", "-c", "config Tag.id3v2Version 1", "-c", "set comment '%s' 2" % LONG_COMMENT,
                    "-c", "set composer 'Composer Name' 2", "-c", "set title 'The Title' 2", "-c", "save", path],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def mid3v2_v24(path):
    # The same from another writer, with a comment whose language is in capitals.
    audio_file(path)
    subprocess.run(["mid3v2", "-c", LONG_COMMENT, "-c", "Description:Comment text:ENG", "--TCOM", "Composer",
                    "-t", "Title", path], check=True, stdout=subprocess.DEVNULL)


def mp3wrap(folder):
    # mp3wrap's own tag: a comment whose language bytes are "\0e " (no letters), with an empty
    # description and the text after it.
    parts = [folder + "/part-%d.mp3" % i for i in (1, 2)]
    for part in parts:
        audio_file(part)
    subprocess.run(["mp3wrap", folder + "/wrapped.mp3"] + parts, check=True, stdout=subprocess.DEVNULL,
                   cwd=folder)
    for part in parts:
        os.remove(part)


def short_files(tree):
    # Files shorter than the 160 bytes searched at the end: a tag alone, with no audio after it.
    tag = id3.ID3()
    tag.add(id3.TIT2(encoding=3, text=["ab"]))
    tag.save(tree + "/short-v2.mp3", v2_version=4, padding=lambda info: 0)
    open(tree + "/short-v1.mp3", "wb").close()
    subprocess.run(["id3v2", "-1", "-t", "Only v1", "-a", "Short", tree + "/short-v1.mp3"], check=True,
                   stdout=subprocess.DEVNULL)


def make_tree(tree):
    os.makedirs(tree + "/sub/deeper")
    pic = lambda data: id3.APIC(encoding=0, mime="image/png", type=3, desc="front", data=data)
    mutagen_id3(tree + "/v23.mp3", 3, [
        id3.TIT2(encoding=0, text=["Plain \u00ff"]), id3.TPE1(encoding=1, text=["One", "Two"]),
        id3.TXXX(encoding=1, desc="mood", text=["calm"]), id3.COMM(encoding=0, lang="eng", desc="", text=["c"]),
        id3.WOAR(url="http://example.org/artist"), id3.PRIV(owner="owner@x", data=b"\x00\x01\x02"),
        pic(PICTURE)])
    mutagen_id3(tree + "/v23-unsync.mp3", 3, [
        id3.TIT2(encoding=0, text=["Sync \u00ff\u00e0"]), id3.TPE1(encoding=1, text=["\u00ff\u00ff"]), pic(PICTURE)])
    rewrite_tag(tree + "/v23-unsync.mp3", unsync_whole_tag)
    mutagen_id3(tree + "/sub/v24-unsync.mp3", 4, [
        id3.TIT2(encoding=0, text=["Frame \u00ff\u00e0"]), id3.TALB(encoding=3, text=["No false sync"]), pic(PICTURE),
        id3.PRIV(owner="big", data=b"\xff\xe0" * 60)])
    rewrite_tag(tree + "/sub/v24-unsync.mp3", unsync_frames)
    mutagen_id3(tree + "/sub/v24-utf.mp3", 4, [
        id3.TIT2(encoding=1, text=[EMOJI]), id3.TPE1(encoding=3, text=["Gr\u00fc\u00dfe \U0001F600", "second"]),
        id3.TALB(encoding=2, text=["Big \U0001F3B5 endian"]), id3.TCON(encoding=3, text=["Rock", "Pop"]),
        id3.TXXX(encoding=3, desc="multi", text=["first", "second"]),
        id3.COMM(encoding=1, lang="deu", desc="d\u00e9sc", text=["t\u00ebxt \U0001F3B5"]),
        id3.WXXX(encoding=1, desc="site", url="http://example.org/")])
    version22(tree + "/sub/v22.mp3")
    eyed3_extended(tree + "/sub/deeper/v23-extended.mp3")
    id3lib(tree + "/sub/deeper/id3lib.mp3")
    id3v1_only(tree + "/v1.mp3")
    # Track and genre bytes above 127 (genre 147, Synthpop).
    audio_file(tree + "/v1-high-bytes.mp3")
    subprocess.run(["id3v2", "-1", "-t", "High bytes", "-T", "200", "-g", "147", tree + "/v1-high-bytes.mp3"],
                   check=True, stdout=subprocess.DEVNULL)
    audio_file(tree + "/ape-header.mp3")
    ape(tree + "/ape-header.mp3", [("Title", "APE with header"), ("Artist", ["A", "B"]), ("Year", "2020")])
    audio_file(tree + "/ape-footer.mp3")
    ape(tree + "/ape-footer.mp3", [("Title", "APE \U0001F3B5 footer"), ("Genre", "Jazz")], header=False)
    # The APE tag first, so that the ID3v1 tag written after it ends the file.
    audio_file(tree + "/sub/all-three.mp3")
    ape(tree + "/sub/all-three.mp3", [("Title", "APE of all three"), ("Album", "Alb")])
    mutagen_id3(tree + "/sub/all-three.mp3", 3, [id3.TIT2(encoding=1, text=["All three"]),
                                                 id3.TPE1(encoding=0, text=["Band"])], v1=2, fresh=False)
    # A name that is not UTF-8 keeps its tags.
    mutagen_id3(os.fsencode(tree) + b"/caf\xe9 latin1.mp3", 4, [id3.TIT2(encoding=3, text=["Latin-1 name"])])
    # Values far beyond 64 KB, and a path of nearly 4,096 bytes: every database stores them whole.
    mutagen_id3(tree + "/long-frames.mp3", 4, [
        id3.TXXX(encoding=3, desc="big", text=["x" * 200000]), id3.TIT2(encoding=1, text=["\u00e9" * 70000]),
        id3.WOAR(url="http://example.org/" + "u" * 70000)])
    audio_file(tree + "/long-ape.mp3")
    ape(tree + "/long-ape.mp3", [("Comment", "\u00fc" * 100000)])
    deep = tree + "/" + "/".join("%02d" % i + "d" * 248 for i in range(15))
    os.makedirs(deep)
    name = "n" * min(251, 4090 - len(deep) - 1 - 4) + ".mp3"
    mutagen_id3(deep + "/" + name, 3, [id3.TIT2(encoding=0, text=["Deep down"])])
    os.makedirs(tree + "/v24-padding")
    kid3_v24(tree + "/v24-padding/kid3.mp3")
    mid3v2_v24(tree + "/v24-padding/mid3v2.mp3")
    # A comment with no language: three zero bytes.
    mutagen_id3(tree + "/v24-padding/zero-language.mp3", 4, [
        id3.COMM(encoding=3, lang="\x00\x00\x00", desc="", text=["Comment text"]),
        id3.USLT(encoding=0, lang="\x00\x00\x00", desc="d", text="Lyrics")])
    short_files(tree)
    os.makedirs(tree + "/wrapped")
    mp3wrap(tree + "/wrapped")
    # A link back up the tree: every real folder is walked once.
    os.symlink("../..", tree + "/sub/deeper/up")


# ---- what the taggers read back

def trim(text):
    text = str(text).strip(" \t\r\n")
    return text or None


def first(values):
    return trim(values[0]) if values else None


# mutagen reads version 2.2 frames into their later kinds; its own table gives their identifiers back.
V22_IDS = {cls.__base__.__name__: name for name, cls in id3.Frames_2_2.items()}


def frame_row(frame, version):
    """The ID3V2_FRAME row of one frame as mutagen read it: (FRAME_ID, ENCODING, TYPE_, URL, DESCRIPTION,
    TEXT_, BINARY_ as hex)."""
    fid = V22_IDS[frame.FrameID] if version == 2 else frame.FrameID
    enc = int(getattr(frame, "encoding", 0))
    typ, url, desc, text, binary = 0, None, None, None, None
    if fid in ("APIC", "PIC"):
        url = frame.mime
        typ, desc = int(frame.type), trim(frame.desc)
        binary = frame.data
    elif fid in ("COMM", "COM", "USLT", "ULT"):
        # A language of three zero bytes is no language; other bytes than letters start the
        # description, zero bytes left out.
        lang = frame.lang
        if lang == "\x00" * 3 or (lang.isascii() and lang.isalpha() and len(lang) == 3):
            url, desc = trim(lang.strip("\x00")), trim(frame.desc)
        else:
            url, desc = None, trim(lang.replace("\x00", "") + frame.desc)
        text = first(frame.text) if fid in ("COMM", "COM") else trim(frame.text)
    elif fid in ("TXXX", "TXX"):
        desc, text = trim(frame.desc), first(frame.text)
    elif fid.startswith("T"):
        text = first(frame.text)
    elif fid in ("WXXX", "WXX"):
        desc, url = trim(frame.desc), trim(frame.url)
    elif fid.startswith("W"):
        enc, url = 0, trim(frame.url)
    elif fid == "PRIV":
        enc, url, binary = 0, trim(frame.owner), frame.data
    else:
        raise AssertionError("no rule for " + fid)
    if binary is not None:
        binary = binary.hex().upper() if 0 < len(binary) <= 100 else None
    return (fid, enc, typ, url, desc, text, binary)


def expected(tree):
    """Per file (folder, name): what the taggers read back."""
    files = {}
    for folder, dirs, names in os.walk(os.fsencode(tree)):
        for name in names:
            path = os.path.join(folder, name)
            shown = lambda b: b.decode("utf-8", "replace")
            e = {"id3v2": None, "frames": [], "ape": None, "items": [], "id3v1": None}
            try:
                tag = id3.ID3(path, translate=False, load_v1=False)
                flags = (0x80 if tag.f_unsynch else 0) | (0x40 if tag.f_extended else 0)
                e["id3v2"] = (tag.version[1], flags - 256 if flags > 127 else flags)
                e["frames"] = sorted((frame_row(f, tag.version[1]) for f in tag.values()), key=repr)
            except id3.ID3NoHeaderError:
                pass
            try:
                tag = mutagen.apev2.APEv2(path)
                e["ape"] = (2000, len(tag))
                e["items"] = sorted((key, first(list(value)) if value.kind == mutagen.apev2.TEXT else None)
                                    for key, value in tag.items())
            except mutagen.apev2.APENoHeaderError:
                pass
            data = open(path, "rb").read()
            if data[-128:-125] == b"TAG":
                v1 = id3.ParseID3v1(data[-128:])
                text = lambda key: first(v1[key].text) if key in v1 else None
                # No track reads as 0, no genre (255) as -1; other bytes as the numbers they are (0 to 255).
                e["id3v1"] = (text("TIT2"), text("TPE1"), text("TALB"), text("TDRC"), text("COMM"),
                              int(text("TRCK") or 0), int(text("TCON") or -1))
            files[(shown(folder) + "/", shown(name))] = e
    return files


# ---- the database

def connection(env):
    return dict(part.split("=", 1) for part in os.environ[env].split(";") if "=" in part)


def with_driver(driver, conn):
    return conn if "DRIVER=" in conn.upper() else "DRIVER=%s;%s" % (driver, conn)


class Database:
    def __init__(self, work):
        self.schema = os.path.join(SCHEMA_DIR, KIND + ".sql")
        if KIND == "sqlite":
            self.path = work + "/media.sqlite3"
            self.conn = "DRIVER=ZRNSQLite3;DATABASE=" + self.path
            self.hex = "hex(%s)"
        elif KIND == "postgresql":
            c = connection("ZRN_TEST_PG")
            self.conn = with_driver("ZRNPostgreSQL", os.environ["ZRN_TEST_PG"])
            self.client = ["psql", "-h", c["SERVER"], "-p", c["PORT"], "-U", c["USER"], "-d", c["DATABASE"], "-qAtX",
                           "-v", "ON_ERROR_STOP=1", "-F", "\x1f", "-P", "null=\x1e"]
            self.env = dict(os.environ, PGPASSWORD=c["PASSWORD"])
            self.hex = "upper(encode(%s, 'hex'))"
        else:
            c = connection("ZRN_TEST_MARIADB")
            self.conn = with_driver("ZRNMariaDB", os.environ["ZRN_TEST_MARIADB"])
            self.client = ["mariadb", "--no-defaults", "-h", c["SERVER"], "-P", c["PORT"], "-u", c["USER"],
                           "-p" + c["PASSWORD"], "-D", c["DATABASE"], "--default-character-set=utf8mb4", "-N", "-B",
                           "-r"]
            self.env = os.environ
            self.hex = "HEX(%s)"
        self.run_script(open(self.schema).read())

    def run_script(self, script):
        if KIND == "sqlite":
            db = sqlite3.connect(self.path)
            db.executescript(script)
            db.close()
        else:
            subprocess.run(self.client, input=script.encode(), env=self.env, check=True, stdout=subprocess.DEVNULL)

    def rows(self, query):
        if KIND == "sqlite":
            db = sqlite3.connect(self.path)
            rows = [tuple(None if v is None else str(v) for v in row) for row in db.execute(query)]
            db.close()
            return rows
        out = subprocess.run(self.client + ["-e" if KIND == "mariadb" else "-c", query], env=self.env, check=True,
                             stdout=subprocess.PIPE).stdout.decode()
        sep, null = ("\x1f", "\x1e") if KIND == "postgresql" else ("\t", "NULL")
        return [tuple(None if v == null else v for v in line.split(sep)) for line in out.split("\n") if line]


def as_int(v):
    return None if v is None else int(v)


def compare(db, files):
    stored = {(r[1], r[2]): r[0] for r in db.rows(
        "SELECT F.FILE_ID, D.PATH, F.FILE_NM FROM STOR_FILE F JOIN STOR_DIR D ON D.DIR_ID = F.DIR_ID")}
    check("files stored (each once)", sorted(stored), sorted(files))
    check("STOR_FILE rows", db.rows("SELECT COUNT(*) FROM STOR_FILE"), [(str(len(files)),)])
    for key, e in sorted(files.items()):
        if key not in stored:
            continue
        fid, name = stored[key], key[1]
        row = db.rows("SELECT VERSION, FLAGS FROM ID3V2 WHERE FILE_ID = %s" % fid)
        check(name + " ID3V2", [tuple(map(int, r)) for r in row], [e["id3v2"]] if e["id3v2"] else [])
        rows = db.rows("SELECT FRAME_ID, ENCODING, TYPE_, URL, DESCRIPTION, TEXT_, %s, SIZE_ FROM ID3V2_FRAME"
                       " WHERE FILE_ID = %s" % (db.hex % "BINARY_", fid))
        # mutagen leaves out a text frame that holds its encoding byte alone (mp3wrap writes several);
        # Shelfscan keeps it, with no text.
        rows = [r for r in rows if not (r[0].startswith("T") and int(r[7]) == 1 and r[5] is None)]
        rows = sorted(((r[0], int(r[1]), int(r[2]), r[3], r[4], r[5], r[6] or None) for r in rows), key=repr)
        check(name + " ID3V2_FRAME", rows, e["frames"])
        row = db.rows("SELECT VERSION, COUNT_ FROM APE WHERE FILE_ID = %s" % fid)
        check(name + " APE", [tuple(map(int, r)) for r in row], [e["ape"]] if e["ape"] else [])
        rows = db.rows("SELECT KEY_, VALUE_ FROM APE_ITEM WHERE FILE_ID = %s" % fid)
        check(name + " APE_ITEM", sorted(rows), e["items"])
        row = db.rows("SELECT TITLE, ARTIST, ALBUM, YEAR_, COMMENT_, TRACK, GENRE FROM ID3V1 WHERE FILE_ID = %s" % fid)
        check(name + " ID3V1", [r[:5] + (int(r[5]), int(r[6])) for r in row], [e["id3v1"]] if e["id3v1"] else [])
    # The media library's report holds the title above U+FFFF whole, not as two halves.
    check("report of v24-utf.mp3 holds the title",
          db.rows("SELECT CASE WHEN MEDI_NF LIKE '%%%s%%' THEN 1 ELSE 0 END FROM STOR_FILE"
                  " WHERE FILE_NM = 'v24-utf.mp3'" % EMOJI), [("1",)])
    # The media library takes the audio of long-ape.mp3 (less than its APE tag) for a length beyond 2^32 s.
    check("MPEG durations", db.rows("SELECT DISTINCT MEDI_FM, MEDI_DU FROM STOR_FILE WHERE FILE_NM <> 'long-ape.mp3'"
                                    " AND FILE_NM NOT LIKE 'short-%' AND FILE_NM <> 'wrapped_MP3WRAP.mp3'"),
          [("MPEG Audio", "1")])
    check("a duration beyond 2^32 s kept whole",
          [int(r[0]) > 2 ** 32 for r in db.rows("SELECT MEDI_DU FROM STOR_FILE WHERE FILE_NM = 'long-ape.mp3'")], [True])


def one_file_refused(db, work):
    """A file the server refuses half way through its rows is rolled back alone, and the files after it
    are stored through the statements prepared before the failure."""
    first = int(db.rows("SELECT MAX(FILE_ID) FROM STOR_FILE")[0][0]) + 1
    db.run_script("ALTER TABLE ID3V2_FRAME ADD CONSTRAINT REFUSE_ONE CHECK (FILE_ID <> %d);" % first)
    again = work + "/again"
    os.makedirs(again)
    for name in ("x.mp3", "y.mp3", "z.mp3"):
        mutagen_id3(again + "/" + name, 3, [id3.TIT2(encoding=3, text=[name])])
    run = subprocess.run([PROGRAM, "--database", db.conn, again], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=300, env=dict(os.environ, LC_ALL="C.UTF-8"))
    check("exit code with a refused file", run.returncode, 1)
    check("refusal reported", "REFUSE_ONE" in run.stderr.decode().upper(), True)
    rows = db.rows("SELECT F.FILE_ID, F.FILE_NM, R.TEXT_ FROM STOR_FILE F JOIN ID3V2_FRAME R ON R.FILE_ID = F.FILE_ID"
                   " WHERE F.FILE_ID >= %d ORDER BY F.FILE_ID" % first)
    check("files stored after the refused one", [(int(r[0]), r[1] == r[2]) for r in rows],
          [(first + 1, True), (first + 2, True)])
    check("rows of the refused file", db.rows("SELECT COUNT(*) FROM ID3V2 WHERE FILE_ID = %d" % first), [("0",)])
    # The refused file was its folder's first: the next one wrote the folder's row.
    check("folder of the files after the refused one",
          db.rows("SELECT D.PATH FROM STOR_FILE F LEFT JOIN STOR_DIR D ON D.DIR_ID = F.DIR_ID WHERE F.FILE_ID >= %d"
                  % first), [(again + "/",), (again + "/",)])


def runs_at_once(db, work, label, runs=16, files=5, env_extra=None, loaded=False):
    """Runs started together into the same tables: a file whose ids another run took meanwhile, or whose
    transaction met another run's locks, is stored again, so every run stores every file, each once,
    under its own folder; none takes the others for a lock held through the run and stops (loaded: beside
    a busy loop on every core)."""
    first = int(db.rows("SELECT COALESCE(MAX(FILE_ID), 0) FROM STOR_FILE")[0][0])
    folders = [work + "/together-%s-%d" % (label, n) for n in range(1, runs + 1)]
    for folder in folders:
        os.makedirs(folder)
        for i in range(files):
            mutagen_id3("%s/%02d.mp3" % (folder, i), 3, [id3.TIT2(encoding=3, text=["%s/%02d" % (folder, i)])])
    env = dict(os.environ, LC_ALL="C.UTF-8", **(env_extra or {}))
    load = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(CORES if loaded else 0)]
    try:
        started = [subprocess.Popen([PROGRAM, "--database", db.conn, folder], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, env=env) for folder in folders]
        errors = [run.communicate(timeout=300)[1].decode() for run in started]
    finally:
        for busy in load:
            busy.kill()
            busy.wait()
    for folder, run, err in zip(folders, started, errors):
        check("exit code of the run over " + folder, run.returncode, 0)
        check("errors of the run over " + folder,
              [line for line in err.split("\n") if "Not stored" in line or "Exception" in line or
               "could not be" in line], [])
    rows = db.rows("SELECT D.PATH, F.FILE_NM, R.TEXT_ FROM STOR_FILE F JOIN STOR_DIR D ON D.DIR_ID = F.DIR_ID"
                   " JOIN ID3V2_FRAME R ON R.FILE_ID = F.FILE_ID WHERE F.FILE_ID > %d" % first)
    check("files of every run (%s), each once, with their own folder and title" % label, sorted(rows),
          sorted((folder + "/", "%02d.mp3" % i, "%s/%02d" % (folder, i)) for folder in folders for i in range(files)))


def server_settings(db):
    """PostgreSQL: the sessions of the test database (new ones) get the server's messages in German where
    the server has the locale (scripts/pg-server makes it with ZRN_TEST_PG_LOCALES), and SERIALIZABLE
    transactions. Returns whether the messages are German."""
    c = connection("ZRN_TEST_PG")
    admin = ["psql", "-h", os.environ["ZRN_TEST_PG_DIR"], "-p", c["PORT"], "-U", "postgres", "-d", c["DATABASE"],
             "-qAtX", "-v", "ON_ERROR_STOP=1"]
    german = subprocess.run(admin + ["-c", "ALTER DATABASE %s SET lc_messages = 'de_DE.utf8'" % c["DATABASE"]],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).returncode == 0
    if not german:
        print("the server has no German locale: its messages stay as they were (the codes decide all the same)")
    subprocess.run(admin + ["-c", "ALTER DATABASE %s SET default_transaction_isolation = serializable" % c["DATABASE"]],
                   check=True, stdout=subprocess.DEVNULL)
    said = subprocess.run(db.client + ["-c", "SELECT 1/0"], env=db.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE).stderr.decode()
    if german:
        check("the server's messages are German", said.startswith("FEHLER:"), True)
    return german


def hold_stor_file(db):
    """PostgreSQL: a session that holds STOR_FILE in EXCLUSIVE MODE (others read it, none writes), once
    it has the lock; its transaction stays open."""
    holder = subprocess.Popen(db.client, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=db.env)
    holder.stdin.write(b"BEGIN;\nLOCK TABLE STOR_FILE IN EXCLUSIVE MODE;\n\\echo held\n")
    holder.stdin.flush()
    check("the holder has the lock", holder.stdout.readline().strip(), b"held")
    return holder


def lock_timeout_met_again(db, work):
    """PostgreSQL: a lock another session holds past the server's lock_timeout (55P03) is waited for again,
    however the server words it: the holder lets it go once the run's insert has timed out and waited
    again (two waits for the lock seen, each with its own start), and every file is stored."""
    c = connection("ZRN_TEST_PG")
    folder = work + "/lock-timeout"
    os.makedirs(folder)
    for i in range(10):
        mutagen_id3("%s/%02d.mp3" % (folder, i), 3, [id3.TIT2(encoding=3, text=["t%02d" % i])])
    before = int(db.rows("SELECT COUNT(*) FROM STOR_FILE")[0][0])
    holder = hold_stor_file(db)
    # Waits of half a second: the run gives five of them for all its files together, and the holder lets
    # the lock go once the second has begun.
    run = subprocess.Popen([PROGRAM, "--database", db.conn + ";APPLICATION=lock-waiter", folder],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           env=dict(os.environ, LC_ALL="C.UTF-8", PGOPTIONS="-c lock_timeout=500"))
    waits = set()
    while len(waits) < 2 and run.poll() is None:
        waits.update(r[0] for r in db.rows("SELECT query_start FROM pg_stat_activity WHERE application_name ="
                                           " 'lock-waiter' AND wait_event_type = 'Lock'"))
    holder.stdin.write(b"COMMIT;\n")
    holder.stdin.close()
    holder.wait(timeout=60)
    err = run.communicate(timeout=300)[1].decode()
    check("the run waited for the lock twice", len(waits), 2)
    check("exit code of the run that met the lock", run.returncode, 0)
    # The debug variant traces on the error output; only reports of the run count.
    check("errors of the run that met the lock",
          [line for line in err.split("\n") if "Not stored" in line or "Exception" in line], [])
    check("files stored after the lock went", db.rows("SELECT COUNT(*) FROM STOR_FILE")[0][0], str(before + 10))


def run_over(db, folder, conn_extra="", env_extra=None):
    """Runs the program over a folder into the database: (exit code, standard output, standard error)."""
    run = subprocess.run([PROGRAM, "--database", db.conn + conn_extra, folder], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=300, env=dict(os.environ, LC_ALL="C.UTF-8", **(env_extra or {})))
    return run.returncode, run.stdout.decode(), run.stderr.decode()


def start_check(db, work):
    """A table is missing only where the server's code says so (PostgreSQL 42P01, MariaDB 1146); a table
    that cannot be read for another reason (PostgreSQL: no permission, 42501; MariaDB: a view over a
    table gone, 1356) is told as the server tells it, with no advice to load the schema. Nothing is read."""
    folder = work + "/start-check"
    os.makedirs(folder)
    mutagen_id3(folder + "/a.mp3", 3, [id3.TIT2(encoding=3, text=["a"])])
    before = db.rows("SELECT COUNT(*) FROM STOR_FILE")
    if KIND == "postgresql":
        cases = [("missing", "ALTER TABLE APE_ITEM RENAME TO APE_ITEM_AWAY;", "ALTER TABLE APE_ITEM_AWAY RENAME TO APE_ITEM;"),
                 ("no permission", "REVOKE SELECT ON APE FROM CURRENT_USER;", "GRANT SELECT ON APE TO CURRENT_USER;")]
    else:
        cases = [("missing", "RENAME TABLE APE_ITEM TO APE_ITEM_AWAY;", "RENAME TABLE APE_ITEM_AWAY TO APE_ITEM;"),
                 ("a view over a table gone", "RENAME TABLE APE TO APE_AWAY; CREATE VIEW APE AS SELECT * FROM APE_AWAY;"
                  " RENAME TABLE APE_AWAY TO APE_GONE;", "DROP VIEW APE; RENAME TABLE APE_GONE TO APE;")]
    for name, change, undo in cases:
        db.run_script(change)
        try:
            code, out, err = run_over(db, folder)
        finally:
            db.run_script(undo)
        check("exit code of the start check (%s)" % name, code, 1)
        check("nothing read (%s)" % name, "FILE[" in out, False)
        # (The database's complaint may span lines: the statement is part of it.)
        if name == "missing":
            check("the start check's message (missing)", (err.count("The database lacks the tables APE_ITEM ["),
                                                          err.count("could not be read")), (1, 0))
        else:
            check("the start check's message (%s)" % name,
                  (err.count("The tables could not be read ["), "]; nothing was read\n" in err,
                   "lacks the tables" in err, "load media/schema" in err), (1, True, False, False))
    check("no file stored by the start checks", db.rows("SELECT COUNT(*) FROM STOR_FILE"), before)


def mariadb_root():
    """The MariaDB client as the server's root, through its socket, taking a statement."""
    return ["mariadb", "--no-defaults", "--socket=" + os.environ["ZRN_TEST_MARIADB_DIR"] + "/mysqld.sock", "-uroot",
            "-e"]


def short_waits(ms):
    """The server's wait for a lock made short (PostgreSQL: ms; MariaDB: 1 second, its least) for the
    sessions started from here on; returns the environment the program needs and the undoing."""
    if KIND == "postgresql":
        return {"PGOPTIONS": "-c lock_timeout=%d" % ms}, lambda: None
    root = mariadb_root()
    subprocess.run(root + ["SET GLOBAL innodb_lock_wait_timeout = 1"], check=True)
    return {}, lambda: subprocess.run(root + ["SET GLOBAL innodb_lock_wait_timeout = 50"], check=True)


def write_check(db, work):
    """Tables that can be read but not written are refused by the start check, which writes a row of each
    and rolls it back, naming the table and what to change: a user with SELECT alone (GRANT INSERT), a
    table missing a column (make it again from the schema file). Nothing is read or stored."""
    folder = work + "/write-check"
    os.makedirs(folder)
    mutagen_id3(folder + "/a.mp3", 3, [id3.TIT2(encoding=3, text=["a"])])
    before = db.rows("SELECT COUNT(*) FROM STOR_FILE")
    c = connection("ZRN_TEST_PG" if KIND == "postgresql" else "ZRN_TEST_MARIADB")
    reader = db.conn.replace("USER=" + c["USER"], "USER=shelf_reader").replace("PASSWORD=" + c["PASSWORD"],
                                                                            "PASSWORD=reader")
    if KIND == "postgresql":
        admin = ["psql", "-h", os.environ["ZRN_TEST_PG_DIR"], "-p", c["PORT"], "-U", "postgres", "-d", c["DATABASE"],
                 "-qAtX", "-v", "ON_ERROR_STOP=1", "-c"]
        subprocess.run(admin + ["CREATE ROLE shelf_reader LOGIN PASSWORD 'reader';"
                                " GRANT SELECT ON ALL TABLES IN SCHEMA public TO shelf_reader"], check=True)
        column = ("ALTER TABLE ID3V2_FRAME DROP COLUMN BINARY_;", "ALTER TABLE ID3V2_FRAME ADD COLUMN BINARY_ BYTEA;")
    else:
        admin = mariadb_root()
        subprocess.run(admin + ["CREATE USER 'shelf_reader'@'127.0.0.1' IDENTIFIED BY 'reader';"
                                " GRANT SELECT ON %s.* TO 'shelf_reader'@'127.0.0.1'" % c["DATABASE"]], check=True)
        column = ("ALTER TABLE ID3V2_FRAME DROP COLUMN BINARY_;",
                  "ALTER TABLE ID3V2_FRAME ADD COLUMN BINARY_ VARBINARY(100);")
    run = subprocess.run([PROGRAM, "--database", reader, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=300, env=dict(os.environ, LC_ALL="C.UTF-8"))
    out, err = run.stdout.decode(), run.stderr.decode()
    check("exit code of the start check (SELECT alone)", run.returncode, 1)
    check("nothing read (SELECT alone)", "FILE[" in out, False)
    check("the start check's message (SELECT alone)",
          (err.count("The table STOR_DIR cannot be written ["),
           "]: grant this user INSERT on the seven tables (GRANT INSERT ON STOR_DIR, STOR_FILE, ID3V1, ID3V2,"
           " ID3V2_FRAME, APE, APE_ITEM TO the user); nothing was read\n" in err), (1, True))
    db.run_script(column[0])
    try:
        code, out, err = run_over(db, folder)
    finally:
        db.run_script(column[1])
    check("exit code of the start check (a column missing)", code, 1)
    check("nothing read (a column missing)", "FILE[" in out, False)
    check("the start check's message (a column missing)",
          (err.count("The table ID3V2_FRAME cannot be written ["),
           "]: a column is missing: make the table again from media/schema/%s.sql (installed as"
           " share/zrn/shelfscan/%s.sql); nothing was read\n" % (KIND, KIND) in err), (1, True))
    check("no file stored by the start checks", db.rows("SELECT COUNT(*) FROM STOR_FILE"), before)
    # A CHECK that the start check's own row fails (ids -1) says nothing of the files' rows: the run
    # goes on and stores the file.
    db.run_script("ALTER TABLE STOR_DIR ADD CONSTRAINT POSITIVE_DIR CHECK (DIR_ID > 0);")
    try:
        code, out, err = run_over(db, folder)
    finally:
        db.run_script("ALTER TABLE STOR_DIR DROP CONSTRAINT POSITIVE_DIR;")
    check("a CHECK the start check's row fails: exit code, refusals", (code, err.count("cannot be written")), (0, 0))
    check("the file stored beside that CHECK", db.rows("SELECT COUNT(*) FROM STOR_FILE"), [(str(int(before[0][0]) + 1),)])


def lock_held_through_run(db, work):
    """A lock another session holds on STOR_FILE for the whole run (the start check's rows meet it and are
    left unchecked; the ids only read),
    past the server's wait each time (PostgreSQL's lock_timeout, 55P03; MariaDB's innodb_lock_wait_timeout,
    1205): the run says so once, waits five times for all its files together, stores nothing more, and
    says how many files were and were not stored; no file waits on its own."""
    folder = work + "/lock-held"
    os.makedirs(folder)
    files = 6
    for i in range(files):
        mutagen_id3("%s/%02d.mp3" % (folder, i), 3, [id3.TIT2(encoding=3, text=["h%02d" % i])])
    before = db.rows("SELECT COUNT(*) FROM STOR_FILE")
    env, undo = short_waits(100)
    if KIND == "postgresql":
        holder = hold_stor_file(db)
    else:
        # Every row and the gap after the last: an insert waits for the lock.
        holder = subprocess.Popen(db.client + ["--unbuffered"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=db.env)
        holder.stdin.write(b"BEGIN;\nSELECT COUNT(*) FROM STOR_FILE FOR UPDATE;\nSELECT 'held';\n")
        holder.stdin.flush()
        while True:
            line = holder.stdout.readline()
            if not line or line.strip() == b"held":
                break
    try:
        code, out, err = run_over(db, folder, env_extra=env)
    finally:
        holder.stdin.write(b"ROLLBACK;\n")
        holder.stdin.close()
        holder.wait(timeout=60)
        undo()
    # (The database's complaint spans lines: the statement is part of it.)
    check("exit code of the run under a held lock", code, 1)
    check("the wait said once", (err.count("Another connection holds the database ["),
                                 err.count("]: the run waits for it at most 4 more times, for all files together, then"
                                           " stops storing\n")), (1, 1))
    check("files not stored, each told", err.count("Not stored ["), 1)
    check("the stop told", (err.count("The tables could not be written: another connection holds the database ["),
                            err.count("]; storing stopped after 5 waits for it, for all files together; 0 files were"
                                      " stored, each whole; %d not stored\n" % files)), (1, 1))
    check("files read", out.count("\nFILE["), 1)
    check("no file stored under the held lock", db.rows("SELECT COUNT(*) FROM STOR_FILE"), before)


def reads_held_mid_run(db, work):
    """PostgreSQL: a lock that shuts out the run's reads as well, taken once the run waits for a write
    (the holder adds ACCESS EXCLUSIVE on STOR_DIR to its lock on STOR_FILE): the reads' waits count with
    the write's, and the run stops storing after five of them for all its files together."""
    folder = work + "/reads-held"
    os.makedirs(folder)
    files = 4
    for i in range(files):
        mutagen_id3("%s/%02d.mp3" % (folder, i), 3, [id3.TIT2(encoding=3, text=["r%02d" % i])])
    before = db.rows("SELECT COUNT(*) FROM STOR_FILE")
    holder = hold_stor_file(db)
    run = subprocess.Popen([PROGRAM, "--database", db.conn + ";APPLICATION=reads-held", folder],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=dict(os.environ, LC_ALL="C.UTF-8", PGOPTIONS="-c lock_timeout=500"))
    try:
        while run.poll() is None and not db.rows("SELECT 1 FROM pg_stat_activity WHERE application_name ="
                                                 " 'reads-held' AND wait_event_type = 'Lock'"):
            pass
        holder.stdin.write(b"LOCK TABLE STOR_DIR IN ACCESS EXCLUSIVE MODE;\n\\echo both\n")
        holder.stdin.flush()
        check("the holder shuts out reads", holder.stdout.readline().strip(), b"both")
        out, err = (b.decode() for b in run.communicate(timeout=300))
    finally:
        holder.stdin.write(b"ROLLBACK;\n")
        holder.stdin.close()
        holder.wait(timeout=60)
    check("exit code of the run whose reads are shut out", run.returncode, 1)
    check("a read waited for", "SELECT COALESCE(MAX(DIR_ID), 1000) FROM STOR_DIR" in err, True)
    check("the stop told after five waits, once",
          (err.count("Not stored ["), err.count("]; storing stopped after 5 waits for it, for all files together; 0 files"
                                                " were stored, each whole; %d not stored\n" % files)), (1, 1))
    check("no file stored while reads are shut out", db.rows("SELECT COUNT(*) FROM STOR_FILE"), before)


def main():
    work = tempfile.mkdtemp(prefix="shelfscan-taggers.")
    try:
        tree = work + "/tree"
        make_tree(tree)
        files = expected(tree)
        # The taggers themselves agree with what they were told to write.
        check("eyeD3 reads its title back", eyed3.load(tree + "/sub/deeper/v23-extended.mp3").tag.title,
              "Extended header")
        check("mutagen reads the unsynchronised title",
              [f[5] for f in files[(tree + "/sub/", "v24-unsync.mp3")]["frames"] if f[0] == "TIT2"],
              ["Frame \u00ff\u00e0"])
        for name in ("kid3.mp3", "mid3v2.mp3"):
            frames = files[(tree + "/v24-padding/", name)]["frames"]
            check("mutagen reads the padded version 2.4 tag of " + name, (sorted({f[0] for f in frames}),
                  [f[5] for f in frames if f[0] == "COMM" and f[4] is None]), (["COMM", "TCOM", "TIT2"], [LONG_COMMENT]))
        check("mutagen reads mp3wrap's comment", [f[3:6] for f in files[(tree + "/wrapped/", "wrapped_MP3WRAP.mp3")]
                                                  ["frames"] if f[0] == "COMM"],
              [(None, "e", "This file is wrapped with Mp3Wrap. Get mp3splt, the free tool to split original files at"
                           " http://mp3splt.sourceforge.net. Please do not remove this comment.")])
        db = Database(work)
        run = subprocess.run([PROGRAM, "--verbose", "--database", db.conn, tree], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=300, env=dict(os.environ, LC_ALL="C.UTF-8"))
        out, err = run.stdout.decode(), run.stderr.decode()
        check("exit code", run.returncode, 0)
        check("errors", [line for line in err.split("\n") if "Exception" in line or "Not a regular" in line], [])
        check("name shown with U+FFFD", "FILE[caf\ufffd latin1.mp3]" in out, True)
        check("title shown whole", "text[" + EMOJI + "]" in out, True)
        compare(db, files)
        if KIND != "sqlite":  # SQLite's case is in the run test (a trigger: no constraints added to a table)
            one_file_refused(db, work)
        runs_at_once(db, work, "default")
        if KIND != "sqlite":  # SQLite's cases are in the run test
            start_check(db, work)
            write_check(db, work)
            lock_held_through_run(db, work)
            # More runs than cores, beside a busy loop on each, with the server's own wait and a short one.
            runs_at_once(db, work, "loaded", runs=CORES + 2, files=8, loaded=True)
            env, undo = short_waits(300)
            try:
                runs_at_once(db, work, "loaded-short-wait", runs=CORES + 2, files=8, env_extra=env, loaded=True)
            finally:
                undo()
        if KIND == "postgresql":
            german = server_settings(db)
            label = "serializable-german" if german else "serializable"
            runs_at_once(db, work, label)
            lock_timeout_met_again(db, work)
            reads_held_mid_run(db, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("all rows as the taggers read them (%s)" % KIND)
    return 0


if __name__ == "__main__":
    sys.exit(main())
