#!/usr/bin/python3
"""Makes a folder of media files for the media scanner benchmark with tools of Debian: sine tones written
by python3's wave module, encoded by lame (MP3) and flac, tagged by mutagen (ID3v2.3, ID3v2.4, ID3v1,
APEv2, Vorbis comments) and eyeD3; plus plain text files that no media reader knows.

    make_media.py FOLDER [FILES]        (default 2000 files, 20 a folder in artist/album folders)"""
import math
import os
import shutil
import struct
import subprocess
import sys
import wave

import eyed3
import eyed3.id3
import logging
import mutagen.apev2
import mutagen.flac
import mutagen.id3 as id3

FOLDER = sys.argv[1]
FILES = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
PER_FOLDER = 20
# (seconds, tone in Hz, lame options)
SOURCES = [(1.0, 440, ["-b", "64"]), (1.5, 523, ["-b", "128"]), (2.3, 659, ["-b", "192"]),
           (3.0, 784, ["-V", "4"]), (4.7, 880, ["-b", "128"]), (6.2, 330, ["-b", "96"])]
RATE = 22050


def tone(path, seconds, hz):
    frames = int(seconds * RATE)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / RATE)))
                               for i in range(frames)))


def sources(work):
    made = []
    for n, (seconds, hz, lame) in enumerate(SOURCES):
        wav = os.path.join(work, "src%d.wav" % n)
        tone(wav, seconds, hz)
        mp3, flac = wav[:-4] + ".mp3", wav[:-4] + ".flac"
        subprocess.run(["lame", "--quiet", "--noreplaygain", *lame, wav, mp3], check=True)
        subprocess.run(["flac", "--silent", "-f", "-o", flac, wav], check=True)
        made.append((wav, mp3, flac))
    return made


def id3_frames(i):
    frames = [id3.TIT2(encoding=3, text="Song %d \u00e9t\u00e9" % i), id3.TPE1(encoding=3, text="Artist %d" % (i % 37)),
              id3.TALB(encoding=1, text="Album %d" % (i % 11)), id3.TRCK(encoding=0, text="%d/20" % (i % 20 + 1)),
              id3.COMM(encoding=3, lang="eng", desc="", text="comment %d" % i)]
    if i % 3 == 0:
        frames.append(id3.TCON(encoding=0, text="Jazz"))
    if i % 4 == 0:
        # Small pictures are stored, larger ones are not.
        frames.append(id3.APIC(encoding=0, mime="image/png", type=3, desc="cover", data=bytes(range(40 + i % 120))))
    if i % 5 == 0:
        frames.append(id3.WXXX(encoding=0, desc="home", url="http://example.invalid/%d" % i))
    return frames


def tag_mp3(path, i):
    kind = i % 6
    if kind == 5:
        return  # untagged
    if kind == 4:
        # eyeD3's own writer (ID3v2.4)
        f = eyed3.load(path)
        f.initTag(version=eyed3.id3.ID3_V2_4)
        f.tag.title = "Track %d" % i
        f.tag.artist = "Band %d" % (i % 13)
        f.tag.album = "Record %d" % (i % 7)
        f.tag.track_num = (i % 20 + 1, 20)
        f.tag.save()
        return
    tag = id3.ID3()
    for frame in id3_frames(i):
        tag.add(frame)
    if kind == 0:
        tag.save(path, v2_version=4)
    elif kind == 1:
        tag.save(path, v2_version=3, v1=2)
    elif kind == 2:
        tag.save(path, v2_version=3)
        ape = mutagen.apev2.APEv2()
        ape["Title"] = "Ape %d" % i
        ape["Artist"] = "Ape artist %d" % (i % 5)
        ape["Year"] = str(1990 + i % 30)
        ape.save(path)
    else:
        # ID3v1 alone
        tag.save(path, v2_version=4, v1=2)
        id3.ID3(path).delete(path, delete_v1=False, delete_v2=True)


def tag_flac(path, i):
    f = mutagen.flac.FLAC(path)
    f["TITLE"] = "Flac %d" % i
    f["ARTIST"] = "Flac artist %d" % (i % 9)
    f.save()


def main():
    logging.getLogger("eyed3").setLevel(logging.ERROR)
    if os.path.exists(FOLDER):
        shutil.rmtree(FOLDER)
    work = os.path.join(FOLDER, ".sources")
    os.makedirs(work)
    made = sources(work)
    for i in range(FILES):
        d = i // PER_FOLDER
        folder = os.path.join(FOLDER, "artist %02d" % (d // 10), "album %02d" % (d % 10))
        os.makedirs(folder, exist_ok=True)
        wav, mp3, flac = made[i % len(made)]
        kind = i % 10
        base = os.path.join(folder, "%02d track %d" % (i % PER_FOLDER + 1, i))
        if kind < 6:
            shutil.copyfile(mp3, base + ".mp3")
            tag_mp3(base + ".mp3", i)
        elif kind < 8:
            shutil.copyfile(flac, base + ".flac")
            tag_flac(base + ".flac", i)
        elif kind == 8:
            shutil.copyfile(wav, base + ".wav")
        else:
            with open(base + ".txt", "w") as f:
                f.write("liner notes of track %d\n" % i * (1 + i % 5))
    shutil.rmtree(work)


main()
