#!/usr/bin/env python3
"""Time, peak memory and PNG size of `kestrove render` over every input class and setting.

Usage: bench/png_classes.py [--rounds N] [--only CLASS,...] [--settings 1aa,3bit,...] [--repeat N] NAME=KESTROVE ...

Makes its own inputs (a receipt, text, a dithered photo, an ordered-dither gradient, random
pictures, solid pictures, blank paper), renders each with every build at scales 1 to 3, anti-
aliased and one-bit, the builds taking turns in each round, and prints a Markdown table: the
median CPU time, the largest peak resident set and the PNG bytes of each build, and the last
build's against the first's. A render that fails stops the run. `--repeat N` renders each input N
times over in one stream (a receipt N receipts, each its own sheet; the others one sheet N times
as long), so that a render of a few ms can be told from the noise of a shared machine.
"""
import argparse
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile


def gs_v0(width_bytes, rows):
    """GS v 0 of `rows` (each width_bytes bytes of packed dots, 1 = ink)."""
    height = len(rows)
    out = bytearray([0x1D, ord("v"), ord("0"), 0, width_bytes & 0xFF, width_bytes >> 8, height & 0xFF, height >> 8])
    for row in rows:
        out += row
    return bytes(out)


def pack(bits):
    """Packs a row of 0/1 values, eight to a byte, most significant first."""
    out = bytearray((len(bits) + 7) // 8)
    for x, b in enumerate(bits):
        if b:
            out[x >> 3] |= 0x80 >> (x & 7)
    return bytes(out)


def logo_rows(width_bytes, height):
    """The receipt benchmark's logo: rings and a band."""
    w = width_bytes * 8
    rows = []
    for y in range(height):
        bits = []
        for x in range(w):
            dx, dy = x - w // 2, y % 120 - 60
            r2 = int(dx * dx / 16) + dy * dy
            bits.append((r2 // 64) % 3 == 0 or (50 < y % 120 < 70 and x % 7 < 3))
        rows.append(pack(bits))
    return rows


def receipt():
    s = bytearray(b"\x1b@\x1ba\x01")
    s += gs_v0(72, logo_rows(72, 120))
    s += b"\x1d!\x11\x1bE\x01KESTROVE COFFEE\n\x1d!\x00\x1bE\x0012 Harbour Street, Port Ellen\n"
    s += b"\x1b!\x01VAT 123 4567 89   Till 3   Op 17\n\x1b!\x00\x1ba\x00"
    for i in range(28):
        if i % 7 == 3:
            s += b"\x1b!\x01"
        s += f"{1 + i % 3} x Item {100 + i} flat white{'     ' if i % 2 else '  '}{3 + i % 7}.{10 + i}\n".encode()
        if i % 7 == 3:
            s += b"\x1b!\x00"
    s += b"\x1bt\x02Caf\x82\x83\x84\x85 \x90\x91\x92\x93\x94\n\x1bt\x00"
    s += b"\x1b-\x01Subtotal                 98.70\n\x1b-\x00\x1d!\x01Tax 20%    19.74\n"
    s += b"\x1d!\x11\x1bE\x01TOTAL 118.44\n\x1d!\x00\x1bE\x00"
    for i in range(5):
        s += f"Card ****{1000 + i * 37}  auth {44410 + i}\n".encode()
    s += b"\x1ba\x01\x1dhP\x1dw\x02\x1dH\x02\x1dkC\x0c400638133393\n"
    url = b"https://kestrove.example/r/2026-12-19/000123"
    n = len(url) + 3
    s += b"\x1d(k\x04\x001A2\x00\x1d(k\x03\x001C\x06\x1d(k\x03\x001E1"
    s += b"\x1d(k" + bytes([n & 0xFF, n >> 8]) + b"1P0" + url + b"\x1d(k\x03\x001Q0"
    s += b"\nThank you for your visit!\n\n\n\x1dVB\x00"
    return bytes(s)


def text():
    """2,000 lines of prose-like text in fonts A and B, some double size, bold and underlined."""
    rng = random.Random(7)
    words = "the of and to in is was for on with as by at from that this be are or an which coffee oat " \
            "flat white receipt total card item price tax change 12.50 3.20 0.99 #4411 VAT".split()
    s = bytearray(b"\x1b@")
    for i in range(2000):
        style = i % 10
        if style == 0:
            s += b"\x1d!\x11"
        elif style == 3:
            s += b"\x1b!\x01"
        elif style == 6:
            s += b"\x1bE\x01\x1b-\x01"
        line = ""
        while len(line) < 38:
            line += rng.choice(words) + " "
        s += line[:42 if style == 3 else 24 if style == 0 else 42].rstrip().encode() + b"\n"
        s += b"\x1d!\x00\x1b!\x00\x1bE\x00\x1b-\x00"
    return bytes(s)


def photo_rows(width, height):
    """A photo-like picture: a smooth function of position, Floyd-Steinberg dithered."""
    def grey(x, y):
        u, v = x / width, y / height
        g = 0.5 + 0.25 * math.sin(6.0 * u + 2.0 * math.sin(3.0 * v)) + 0.2 * math.cos(9.0 * v - 4.0 * u * u)
        r = math.hypot(u - 0.62, v - 0.35)
        g -= 0.35 * math.exp(-r * r * 40.0)
        return min(1.0, max(0.0, g))

    err = [[0.0] * (width + 2) for _ in range(2)]
    rows = []
    for y in range(height):
        cur, nxt = err[y & 1], err[(y + 1) & 1]
        for i in range(width + 2):
            nxt[i] = 0.0
        bits = []
        for x in range(width):
            value = grey(x, y) + cur[x + 1]
            ink = value < 0.5
            e = value - (0.0 if ink else 1.0)
            bits.append(ink)
            cur[x + 2] += e * 7 / 16
            nxt[x] += e * 3 / 16
            nxt[x + 1] += e * 5 / 16
            nxt[x + 2] += e * 1 / 16
        rows.append(pack(bits))
    return rows


BAYER8 = [[0, 32, 8, 40, 2, 34, 10, 42], [48, 16, 56, 24, 50, 18, 58, 26], [12, 44, 4, 36, 14, 46, 6, 38],
          [60, 28, 52, 20, 62, 30, 54, 22], [3, 35, 11, 43, 1, 33, 9, 41], [51, 19, 59, 27, 49, 17, 57, 25],
          [15, 47, 7, 39, 13, 45, 5, 37], [63, 31, 55, 23, 61, 29, 53, 21]]


def gradient_rows(width, height):
    """A two-way gradient, 8 x 8 ordered dither."""
    rows = []
    for y in range(height):
        bits = []
        for x in range(width):
            level = int(64 * (0.7 * x / width + 0.3 * y / height))
            bits.append(BAYER8[y % 8][x % 8] < level)
        rows.append(pack(bits))
    return rows


def photo():
    return b"\x1b@" + gs_v0(72, photo_rows(576, 1200))


def gradient():
    return b"\x1b@" + gs_v0(72, gradient_rows(576, 1200))


def random_pictures():
    """4 MiB of random dots in GS v 0 pictures of 8,192 rows."""
    rng = random.Random(11)
    s = bytearray(b"\x1b@")
    left = 4 * 1024 * 1024
    while left >= 72:
        rows = min(8192, left // 72)
        s += gs_v0(72, [rng.randbytes(72) for _ in range(rows)])
        left -= rows * 72
    return bytes(s)


def solid():
    """All-black pictures: the paper's width, then half of it centred, 8,000 rows each."""
    return b"\x1b@" + gs_v0(72, [b"\xff" * 72] * 8000) + b"\x1ba\x01" + gs_v0(36, [b"\xff" * 36] * 8000)


def blank():
    """45 x ESC d 255: the paper fed with nothing on it."""
    return b"\x1b@" + b"\x1bd\xff" * 45


CLASSES = {
    "receipt": receipt,
    "text": text,
    "photo": photo,
    "gradient": gradient,
    "random": random_pictures,
    "solid": solid,
    "blank": blank,
}
SETTINGS = [(scale, aa) for scale in (1, 2, 3) for aa in (True, False)]


def run(binary, source, out, scale, aa):
    """One render: CPU seconds (user and system; steadier than wall time on a shared machine), peak
    resident bytes, PNG bytes (of every sheet, when `out` is a directory)."""
    args = [binary, "render", "--non-interactive", "--scale", str(scale)] + ([] if aa else ["--no-antialias"])
    many = os.path.isdir(out)
    if many:
        shutil.rmtree(out)
    args += ["--output-dir" if many else "-o", out, source]
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    cpu = usage.ru_utime + usage.ru_stime
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{binary} failed on {source} (scale {scale}, aa {aa}): {err.strip()}")
    if many:
        return cpu, usage.ru_maxrss * 1024, sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out) if f.endswith(".png"))
    return cpu, usage.ru_maxrss * 1024, os.path.getsize(out)


def human_bytes(n):
    for unit, size in (("MB", 1e6), ("kB", 1e3)):
        if n >= size * 10:
            return f"{n / size:,.1f} {unit}" if n < size * 100 else f"{n / size:,.0f} {unit}"
    return f"{n:,} B"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="", help="classes, comma-separated")
    parser.add_argument("--settings", default="", help="settings, comma-separated: 1aa, 1bit, 2aa, ...")
    parser.add_argument("--repeat", type=int, default=1, help="each input this many times over")
    parser.add_argument("builds", nargs="+", metavar="NAME=KESTROVE")
    opts = parser.parse_args()
    builds = [b.split("=", 1) for b in opts.builds]
    classes = [c for c in CLASSES if not opts.only or c in opts.only.split(",")]
    with tempfile.TemporaryDirectory() as tmp:
        print("| class | input | setting | " + " | ".join(
            f"{n} time | {n} peak | {n} PNG" for n, _ in builds) + " | time | PNG |")
        print("|---" * (4 + 3 * len(builds) + 1) + "|")
        for name in classes:
            source = os.path.join(tmp, name + ".bin")
            data = CLASSES[name]()
            if opts.repeat > 1:
                # The reset at the start of each copy is kept: the receipt ends with a cut.
                data = data * opts.repeat
            with open(source, "wb") as f:
                f.write(data)
            for scale, aa in SETTINGS:
                if opts.settings and f"{scale}{'aa' if aa else 'bit'}" not in opts.settings.split(","):
                    continue
                times = {n: [] for n, _ in builds}
                peak = {n: 0 for n, _ in builds}
                size = {}
                for _ in range(opts.rounds):
                    for n, binary in builds:
                        out = os.path.join(tmp, "out.png")
                        if name == "receipt" and opts.repeat > 1:
                            out = os.path.join(tmp, "sheets")
                            os.makedirs(out, exist_ok=True)
                        cpu, rss, png = run(binary, source, out, scale, aa)
                        times[n].append(cpu)
                        peak[n] = max(peak[n], rss)
                        # ISA-L's matches can depend on where its input lies in memory: the
                        # same pixels, a few bytes more or less. The largest is reported.
                        size[n] = max(size.get(n, 0), png)
                first, last = builds[0][0], builds[-1][0]
                t = {n: statistics.median(v) for n, v in times.items()}
                cells = [f"{t[n] * 1000:,.0f} ms | {peak[n] / 1e6:,.0f} MB | {human_bytes(size[n])}" for n, _ in builds]
                setting = f"{scale}, {'AA' if aa else '1-bit'}"
                print(f"| {name} | {human_bytes(len(data))} | {setting} | " + " | ".join(cells) +
                      f" | {100 * (t[last] / t[first] - 1):+.0f} % | {100 * (size[last] / size[first] - 1):+.1f} % |",
                      flush=True)


if __name__ == "__main__":
    main()
