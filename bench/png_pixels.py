#!/usr/bin/env python3
"""Renders streams with two builds and compares the decoded pixels of every sheet.

Usage: bench/png_pixels.py [--fuzz-seeds] OLD_KESTROVE NEW_KESTROVE STREAM_OR_DIR ...

Each stream is rendered at scales 1 to 3, anti-aliased and one-bit, with `--output-dir`; every
PNG is decoded here (zlib, every chunk CRC, the five PNG filters) and the two builds' sheets
must have the same size, bit depth and rows. A stream that fails must fail with the same
message and exit code in both. Prints one line per difference and a count; exits 1 on any.
--fuzz-seeds: the files are the render fuzzer's inputs (fuzz/corpus/render), whose first two
bytes pick the profile and options: the rest is the stream (rendered on the default profile).
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def decode(path):
    """(width, height, bit depth, rows) of a greyscale PNG the renderer writes."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, header = 8, bytearray(), None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
        if kind == b"IEND":
            break
    width, height, depth, colour = header[:4]
    if colour != 0:
        raise ValueError("not greyscale")
    raw = zlib.decompress(bytes(idat))
    stride = (width * depth + 7) // 8
    if len(raw) != height * (stride + 1):
        raise ValueError("wrong amount of image data")
    bpp = max(1, depth // 8)
    rows, above = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        if kind == 1:
            for i in range(bpp, stride):
                cur[i] = (cur[i] + cur[i - bpp]) & 0xFF
        elif kind == 2 and not any(cur):
            cur = bytearray(above)  # a row equal to the one above, the common case
        elif kind == 2:
            cur = bytearray((a + b) & 0xFF for a, b in zip(cur, above))
        elif kind == 3:
            for i in range(stride):
                left = cur[i - bpp] if i >= bpp else 0
                cur[i] = (cur[i] + (left + above[i]) // 2) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = cur[i - bpp] if i >= bpp else 0
                b, c = above[i], above[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        elif kind != 0:
            raise ValueError(f"filter {kind}")
        if depth < 8 and width * depth % 8:
            cur[-1] &= (0xFF << (8 - width * depth % 8)) & 0xFF
        rows.append(bytes(cur))
        above = cur
    return width, height, depth, rows


def render(binary, source, scale, aa, out_dir):
    args = [binary, "render", "--non-interactive", "--scale", str(scale)] + ([] if aa else ["--no-antialias"])
    proc = subprocess.run(args + ["--output-dir", out_dir, source], capture_output=True)
    sheets = sorted(f for f in os.listdir(out_dir) if f.endswith(".png"))
    return proc.returncode, proc.stderr.decode(errors="replace"), [os.path.join(out_dir, f) for f in sheets]


def main():
    args = sys.argv[1:]
    seeds = bool(args) and args[0] == "--fuzz-seeds"
    args = args[1:] if seeds else args
    if len(args) < 3:
        sys.exit(__doc__)
    old, new = args[0], args[1]
    sources = []
    for arg in args[2:]:
        if os.path.isdir(arg):
            sources += sorted(os.path.join(arg, f) for f in os.listdir(arg) if os.path.isfile(os.path.join(arg, f)))
        else:
            sources.append(arg)
    differences = compared = 0
    work = tempfile.TemporaryDirectory()
    if seeds:
        streams = []
        for i, seed in enumerate(sources):
            streams.append(os.path.join(work.name, f"{i}-{os.path.basename(seed)}"))
            with open(seed, "rb") as f, open(streams[-1], "wb") as out:
                out.write(f.read()[2:])
        sources = streams
    for source in sources:
        for scale in (1, 2, 3):
            for aa in (True, False):
                with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
                    ra = render(old, source, scale, aa, a)
                    rb = render(new, source, scale, aa, b)
                    where = f"{source} scale {scale} {'AA' if aa else 'one-bit'}"
                    if ra[0] != rb[0] or (ra[0] != 0 and ra[1] != rb[1]) or len(ra[2]) != len(rb[2]):
                        print(f"{where}: exit {ra[0]} / {rb[0]}, {len(ra[2])} / {len(rb[2])} sheets, {ra[1]!r} / {rb[1]!r}")
                        differences += 1
                        continue
                    for pa, pb in zip(ra[2], rb[2]):
                        compared += 1
                        try:
                            same = decode(pa) == decode(pb)
                        except ValueError as e:
                            same = False
                            print(f"{where} {os.path.basename(pb)}: {e}")
                        if not same:
                            print(f"{where} {os.path.basename(pb)}: pixels differ")
                            differences += 1
    print(f"{compared} sheets compared, {differences} differences")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
