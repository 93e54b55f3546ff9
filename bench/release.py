#!/usr/bin/env python3
"""Two releases of a game folder like an operator's, for bench/release.sh.

release.py OLD NEW ARCHIVE_MIB... writes the previous release into OLD and the next into NEW:
326 files of mixed sizes (XML, text and JSON files that nginx's gzip compresses, scripts and
binaries it does not, two files of a few MiB, and one archive per ARCHIVE_MIB). NEW differs
from OLD in 20 files (8 text files rewritten, sizes changed; 12 binaries rewritten, same size)
and in 5 regions of 8 KiB inside the first archive. Prints the changed files' paths, the
archive's included, one a line. The same arguments always give the same bytes.
"""
import math
import os
import random
import sys

WORDS = ("sword shield potion ember frost gale quest guild merchant harbor village tower "
         "dragon wolf raven oak iron silver gold cloth leather stone river mountain").split()


def text_body(rnd, size, kind):
    lines = []
    total = 0
    i = 0
    while total < size:
        w = rnd.choice(WORDS)
        if kind == "xml":
            line = '  <item id="%d" name="%s_%d" value="%d" weight="%.2f"/>\n' % (
                i, w, rnd.randint(0, 999), rnd.randint(0, 100000), rnd.random() * 50)
        elif kind == "json":
            line = '  {"id": %d, "name": "%s", "level": %d, "rate": %.3f},\n' % (
                i, w, rnd.randint(1, 60), rnd.random())
        elif kind == "lua":
            line = 'local %s_%d = { hp = %d, mp = %d } -- %s\n' % (
                w, i, rnd.randint(1, 9999), rnd.randint(1, 999), rnd.choice(WORDS))
        else:
            line = "%s %s %s %d\n" % (w, rnd.choice(WORDS), rnd.choice(WORDS), rnd.randint(0, 10 ** 6))
        lines.append(line)
        total += len(line)
        i += 1
    body = "".join(lines)
    if kind == "xml":
        body = '<?xml version="1.0" encoding="utf-8"?>\n<items>\n' + body + "</items>\n"
    return body.encode()[: max(size, 64)]


def write(root, path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def main():
    old, new = sys.argv[1], sys.argv[2]
    archives = [int(a) for a in sys.argv[3:]] or [120, 60]
    rnd = random.Random(28)
    files = []  # (path, size, kind)
    for i in range(40):
        files.append(("Data/xml/table%02d.xml" % i, int(math.exp(rnd.uniform(math.log(2048), math.log(300 << 10)))), "xml"))
    for i in range(20):
        files.append(("Data/text/strings%02d.txt" % i, rnd.randint(1 << 10, 200 << 10), "txt"))
    for i in range(10):
        files.append(("UI/layout%02d.json" % i, rnd.randint(1 << 10, 64 << 10), "json"))
    for i in range(10):
        files.append(("Scripts/quest%02d.lua" % i, rnd.randint(1 << 10, 64 << 10), "lua"))
    kinds = ("dds", "ogg", "dat", "mdl")
    for i in range(240):
        files.append(("Data/%s/res%03d.%s" % (kinds[i % 4], i, kinds[i % 4]),
                      int(math.exp(rnd.uniform(math.log(1024), math.log(1 << 20)))), "bin"))
    files.append(("Data/video/intro.bik", 3 << 20, "bin"))
    files.append(("Data/video/credits.bik", 5 << 20, "bin"))
    files.append(("Game.exe", 2 << 20, "bin"))
    files.append(("Config/settings.ini", 900, "ini"))

    texts = [f for f in files if f[2] != "bin" and f[2] != "ini"]
    bins = [f for f in files if f[2] == "bin"]
    changed = set(p for p, _, _ in rnd.sample(texts, 8)) | set(p for p, _, _ in rnd.sample(bins, 12))

    for path, size, kind in files:
        if kind == "bin":
            data = rnd.randbytes(size)
        elif kind == "ini":
            data = b"[Video]\nWidth=1024\nHeight=768\n" + b"; " * ((size - 30) // 2)
        else:
            data = text_body(rnd, size, kind)
        write(old, path, data)
        if path in changed:
            if kind == "bin":
                data = rnd.randbytes(size)
            else:
                data = text_body(rnd, int(size * rnd.uniform(0.9, 1.1)), kind)
        write(new, path, data)

    for n, mib in enumerate(archives):
        path = "Data/%s.pak" % ("world", "sound", "music", "extra")[n % 4]
        data = bytearray(rnd.randbytes(mib << 20))
        write(old, path, data)
        if n == 0:
            # Five textures of 8 KiB changed since, anywhere in the archive.
            for r in range(5):
                at = rnd.randrange(r * len(data) // 5, (r + 1) * len(data) // 5 - 8192)
                data[at:at + 8192] = rnd.randbytes(8192)
            changed.add(path)
        write(new, path, data)

    for path in sorted(changed):
        print(path)


if __name__ == "__main__":
    main()
