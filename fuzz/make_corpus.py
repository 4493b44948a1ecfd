#!/usr/bin/python3
"""Writes the seed inputs under fuzz/corpus/<target>/. The files are checked
in; run this again only to change them."""

import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


# --- words: command lines
for i, line in enumerate([
    "BBS GET rn01.zip LAST 1 0 3",
    '  BBS   USER "weather office"  secret ',
    'QUEUE "radar nl.zip',
    '"" x ""y"z',
    'a"b c" d',
    "tab\tis\tno blank",
]):
    put("words", "line%d" % i, line)

# --- listing: long listings as servers send them
put("listing", "unix", "\r\n".join([
    "total 12",
    "drwxr-xr-x   2 wx  wx       4096 Jun 15 11:58 table",
    "-rw-r--r--   1 wx  wx     123456 Jun 15 12:00 RN01.ZIP",
    "-rw-r--r--   1 wx  wx       8192 Dec 31  2000 old file.zip",
    "lrwxrwxrwx   1 wx  wx         11 Jan  1 00:00 latest -> RN01.ZIP",
    "-rw-r--r--   1 wx  wx          0 Feb 29  2004 .hidden",
    "-rw-r--r--   1 wx  wx         10 Jul  4 9:05 sub\\name",
    "",
]))
put("listing", "nogroup", "-rw-r--r-- 1 4 Mar 7 23:59 a.inf\n-rw------- 9999999999 Aug 31 1999 big\n")
put("listing", "long", "-rw-r--r-- 1 u g 1 Oct 10 10:10 " + "n" * 300 + "\n")

# --- inforecord: the 80-byte record and its neighbours


def info(name=b"RN01.DAT", text=b"Radar", date=20010615, time=120000, version=1, regio=0):
    b = bytearray(80)
    struct.pack_into("<iiii", b, 0, version, date, time, regio)
    b[28:28 + len(name[:16])] = name[:16]
    b[44:44 + len(text[:36])] = text[:36]
    return bytes(b)


put("inforecord", "valid", info())
put("inforecord", "short", info()[:79])
put("inforecord", "long", info() + b"trailing bytes")
put("inforecord", "fullname", info(name=b"ABCDEFGHIJKLMNOP", text=b"T" * 36))
put("inforecord", "dotdot", info(name=b".."))
put("inforecord", "slash", info(name=b"..\\..\\x.dat"))
put("inforecord", "baddate", info(date=20010230, time=246000))

# --- station: a type byte, then the station records


def station(st, date, time, value=1):
    r = struct.pack("<iii", st, date, time)
    return r + struct.pack("<i", value) * 56


put("station", "fcst", b"\x00" + station(6260, 20010615, 60000) + station(6260, 20010615, 120000) +
    station(6270, 20010615, 60000))
put("station", "obs", b"\x03" + station(6260, 20010615, 50000, 32766) + station(6260, 20010615, 50000))
put("station", "merge", b"\x04" + station(6260, 20010615, 60000) + b"tail")
put("station", "baddtg", b"\x01" + station(1, 20011340, 999999) + station(-1, -1, -1, -1))

# --- unzip: archives


def archive(entries, compression=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2001, 6, 15, 12, 0, 0)), data)
    return buf.getvalue()


put("unzip", "plain", archive([("RN01.INF", info()), ("RN01.DAT", b"radar" * 20)]))
put("unzip", "paths", archive([("sub/dir/a.inf", b"a"), ("../outside/keep.inf", b"b"), ("/abs/c", b"c"),
                              ("d\\e\\f.txt", b"f"), ("dir/", b""), ("..", b"x"), ("x/.", b"y")]))
put("unzip", "case", archive([("Name.TXT", b"one"), ("name.txt", b"two"), ("noext", b"3")],
                             zipfile.ZIP_STORED))
bad = bytearray(archive([("crc.txt", b"checksum" * 8)], zipfile.ZIP_STORED))
bad[40] ^= 0xFF  # a byte of the stored data
put("unzip", "badcrc", bytes(bad))
put("unzip", "empty", archive([]))
