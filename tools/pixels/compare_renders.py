#!/usr/bin/env python3
"""Renders the same streams with two kestrove programs and compares what a user gets.

    tools/pixels/compare_renders.py --old OLD_KESTROVE --new NEW_KESTROVE [options] [INPUT ...]

Each INPUT (a file, or a directory whose files are all taken) is rendered with
`render --format binary --output-dir` by both programs on every profile, scale and anti-aliasing
setting asked for. For each render the two must agree on the exit status, the standard-error text
(the error message, the profile line, warnings), the number of sheets and every sheet's decoded
pixels; PNG bytes may differ. Each PNG is decoded strictly (chunk order and CRCs, IHDR, the zlib
stream and its Adler-32, every row's filter) by the decoder below, which needs only Python.

Options:
    --profiles A,B      profiles (default REFERENCE,CT-S651,NT-5890K)
    --scales 1,2,3      render scales (default 1,2,3)
    --antialias both    yes, no or both (default both)
    --strip N           drop the first N bytes of every input file (2 for fuzz/corpus/render,
                        whose first two bytes choose the fuzzer's profile and options)
    --random N          also N random picture streams (GS v 0, stored graphics by GS ( L and
                        GS 8 L, ESC * column images, text, margins, justification, feeds, cuts,
                        and some that end in a faulty or cut-off picture)
    --seed S            seed of the random streams (default 1)
    --jobs J            renders at once (default 4)
    --keep DIR          keep the random streams in DIR (to replay a difference)

Prints one line per difference and a summary; exits 1 when any render differs in anything but
its PNG bytes.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PngError(Exception):
    pass


def _byte_add(a, b, low, high):
    """Adds two rows held as big integers byte by byte, modulo 256 in each byte."""
    return ((a & low) + (b & low)) ^ ((a ^ b) & high)


def _unfilter(kind, raw, prior, n, masks):
    if kind == 0:
        return raw
    low, high, zeros = masks
    if kind == 2:
        if raw == zeros:
            return prior
        a = int.from_bytes(raw, "big")
        b = int.from_bytes(prior, "big")
        return _byte_add(a, b, low, high).to_bytes(n, "big")
    if kind == 1:
        # A prefix sum along the row (one byte per pixel or less: the left neighbour is the
        # byte before), in log2(n) steps over the whole row.
        s = int.from_bytes(raw, "big")
        step = 8
        while step < 8 * n:
            s = _byte_add(s, s >> step, low, high)
            step *= 2
        return s.to_bytes(n, "big")
    out = bytearray(n)
    for i in range(n):
        left = out[i - 1] if i else 0
        up = prior[i]
        if kind == 3:
            out[i] = (raw[i] + ((left + up) >> 1)) & 0xFF
        elif kind == 4:
            up_left = prior[i - 1] if i else 0
            p = left + up - up_left
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
            pred = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
            out[i] = (raw[i] + pred) & 0xFF
        else:
            raise PngError(f"row filter {kind}")
    return bytes(out)


def png_pixels(path):
    """(width, height, bit depth, SHA-256 of the unfiltered rows) of a greyscale PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        raise PngError("no PNG signature")
    at = len(PNG_SIGNATURE)
    header = None
    inflater = zlib.decompressobj()
    pending = b""
    digest = hashlib.sha256()
    rows = 0
    prior = None
    n = 0
    masks = None
    seen_idat = idat_done = False
    ended = False

    def take_rows(final):
        nonlocal pending, rows, prior
        line = n + 1
        count = len(pending) // line
        for k in range(count):
            if rows >= header[1]:
                raise PngError("more rows than IHDR's height")
            kind = pending[k * line]
            raw = pending[k * line + 1:(k + 1) * line]
            row = _unfilter(kind, raw, prior, n, masks)
            digest.update(row)
            prior = row
            rows += 1
        pending = pending[count * line:]
        if final and pending:
            raise PngError("a partial row at the end of the stream")

    while at < len(data):
        if at + 8 > len(data):
            raise PngError("a chunk header is cut off")
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise PngError("a chunk is cut off")
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise PngError(f"bad CRC in {kind!r}")
        at += 12 + length
        if header is None:
            if kind != b"IHDR" or length != 13:
                raise PngError("the first chunk is not IHDR")
            width, height, depth, colour, method, filtering, interlace = struct.unpack(">IIBBBBB", body)
            if colour != 0 or depth not in (1, 8) or method or filtering or interlace:
                raise PngError(f"not a plain greyscale image: {body.hex()}")
            header = (width, height, depth)
            n = (width * depth + 7) // 8
            prior = bytes(n)
            masks = (int.from_bytes(b"\x7f" * n, "big"), int.from_bytes(b"\x80" * n, "big"), bytes(n))
            continue
        if kind == b"IDAT":
            if idat_done:
                raise PngError("IDAT chunks are not consecutive")
            if inflater.eof and body:
                raise PngError("data after the end of the zlib stream")
            seen_idat = True
            pending += inflater.decompress(body)
            take_rows(False)
            continue
        idat_done = seen_idat
        if kind == b"IEND":
            ended = True
            if at != len(data):
                raise PngError("bytes after IEND")
            break
        if kind[0] & 0x20 == 0:
            raise PngError(f"unknown critical chunk {kind!r}")
    if header is None or not ended:
        raise PngError("no IHDR or no IEND")
    if not inflater.eof:
        raise PngError("the zlib stream does not end (or its Adler-32 is wrong)")
    if inflater.unused_data:
        raise PngError("data after the end of the zlib stream")
    pending += inflater.flush()
    take_rows(True)
    if rows != header[1]:
        raise PngError(f"{rows} rows, IHDR says {header[1]}")
    return header[0], header[1], header[2], digest.hexdigest()


# ---------------------------------------------------------------- random picture streams

def _picture_bytes(rng, count, row_bytes):
    if count <= 0:
        return b""
    kind = rng.choice(["noise", "black", "blank", "stripes", "dither", "sparse"])
    if kind == "noise":
        return rng.randbytes(count)
    if kind == "black":
        return b"\xff" * count
    if kind == "blank":
        return bytes(count)
    if kind == "stripes":
        period = rng.randint(1, 40)
        rows = count // max(1, row_bytes) + 1
        out = b"".join((b"\xff" if (r // period) % 2 else b"\x00") * row_bytes for r in range(rows))
        return out[:count]
    if kind == "dither":
        # A 4 x 4 ordered dither of a gradient from white at the left to black at the right.
        bayer = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
        width = max(1, row_bytes) * 8
        lines = []
        for y in range(4):
            line = bytearray(max(1, row_bytes))
            for x in range(width):
                if bayer[y][x % 4] < x * 16 // width:
                    line[x // 8] |= 0x80 >> (x % 8)
            lines.append(bytes(line))
        rows = count // max(1, row_bytes) + 1
        return b"".join(lines[r % 4] for r in range(rows))[:count]
    out = bytearray(count)
    for _ in range(max(1, count // 50)):
        out[rng.randrange(count)] = rng.randrange(256)
    return bytes(out)


def _le16(v):
    return bytes([v & 0xFF, v >> 8])


def random_picture_stream(rng):
    out = bytearray(b"\x1b@")
    tall = rng.random() < 0.15
    for _ in range(rng.randint(1, 6)):
        step = rng.random()
        if step < 0.3:
            wb = rng.randint(1, 90)
            h = rng.randint(1, 65535 if tall else 3000)
            h = min(h, 2_500_000 // wb)
            m = rng.choice([0, 1, 2, 3, 48, 49, 50, 51])
            out += b"\x1dv0" + bytes([m]) + _le16(wb) + _le16(h) + _picture_bytes(rng, wb * h, wb)
        elif step < 0.5:
            w = rng.randint(1, 720)
            rb = (w + 7) // 8
            h = min(rng.randint(1, 65535 if tall else 2000), 2_000_000 // rb)
            payload = b"0p0" + bytes([rng.choice([1, 2]), rng.choice([1, 2])]) + b"1" + _le16(w) + _le16(h)
            payload += _picture_bytes(rng, rb * h, rb)
            if len(payload) <= 0xFFFF and rng.random() < 0.5:
                out += b"\x1d(L" + _le16(len(payload)) + payload
            else:
                out += b"\x1d8L" + struct.pack("<I", len(payload)) + payload
            out += b"\x1d(L\x02\x000" + bytes([rng.choice([50, 2])])
        elif step < 0.65:
            m = rng.choice([0, 1, 32, 33])
            per = 3 if m >= 32 else 1
            for _ in range(rng.randint(1, 40)):
                cols = rng.randint(0, 700)
                out += b"\x1b*" + bytes([m]) + _le16(cols) + _picture_bytes(rng, cols * per, per)
                if rng.random() < 0.3:
                    out += b"text"
                out += b"\n"
        elif step < 0.75:
            out += b"\x1bE" + bytes([rng.randint(0, 1)]) + b"Line of text " * rng.randint(1, 5) + b"\n"
        elif step < 0.85:
            out += b"\x1ba" + bytes([rng.randint(0, 2)])
            out += b"\x1dL" + _le16(rng.randint(0, 200)) + b"\x1dW" + _le16(rng.randint(0, 700))
        elif step < 0.92:
            out += rng.choice([b"\x1b3" + bytes([rng.randint(0, 60)]), b"\x1bJ" + bytes([rng.randint(0, 255)]),
                               b"\x1bd" + bytes([rng.randint(0, 20)])])
        else:
            out += b"\x1dV\x00" if rng.random() < 0.5 else b"\x1dVB\x10"
    ending = rng.random()
    if ending < 0.08:
        # A picture cut off before its end.
        wb, h = rng.randint(1, 40), rng.randint(2, 5000)
        out += b"\x1dv0\x00" + _le16(wb) + _le16(h) + _picture_bytes(rng, wb * h - rng.randint(1, wb * h - 1), wb)
    elif ending < 0.12:
        out += b"\x1dv0\x00" + _le16(0) + _le16(rng.randint(0, 10))
    elif ending < 0.16:
        # Stored graphics whose length does not match its dimensions.
        out += b"\x1d(L" + _le16(14) + b"0p0\x01\x011" + _le16(rng.randint(1, 64)) + _le16(2) + b"\xff\xff\xff\xff"
    return bytes(out)


# ---------------------------------------------------------------- rendering and comparing

def render(program, stream, profile, scale, antialias, workdir):
    out = tempfile.mkdtemp(dir=workdir)
    args = [program, "render", stream, "--format", "binary", "--profile", profile, "--scale", str(scale),
            "--output-dir", out, "--non-interactive"]
    if not antialias:
        args.append("--no-antialias")
    done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sheets = []
    manifest = os.path.join(out, "manifest.json")
    if os.path.exists(manifest):
        with open(manifest) as f:
            names = json.load(f)["sheets"]
        for name in names:
            path = os.path.join(out, name)
            try:
                sheets.append(png_pixels(path))
            except PngError as e:
                sheets.append(("undecodable", str(e)))
            size = os.path.getsize(path)
            os.remove(path)
            sheets[-1] = sheets[-1] + (size,)
        os.remove(manifest)
    os.rmdir(out)
    return done.returncode, done.stderr.decode("utf-8", "replace"), sheets


def compare_one(task):
    old, new, stream, label, profile, scale, antialias, workdir = task
    a = render(old, stream, profile, scale, antialias, workdir)
    b = render(new, stream, profile, scale, antialias, workdir)
    setting = f"{label} {profile} scale {scale} {'AA' if antialias else 'one-bit'}"
    problems = []
    if a[0] != b[0]:
        problems.append(f"exit status {a[0]} -> {b[0]}")
    if a[1] != b[1]:
        problems.append(f"standard error {a[1]!r} -> {b[1]!r}")
    if len(a[2]) != len(b[2]):
        problems.append(f"{len(a[2])} sheets -> {len(b[2])}")
    bytes_differ = False
    for i, (x, y) in enumerate(zip(a[2], b[2])):
        if x[:-1] != y[:-1]:
            problems.append(f"sheet {i + 1}: pixels {x[:-1]} -> {y[:-1]}")
        bytes_differ = bytes_differ or x[-1] != y[-1]
    sizes = (sum(s[-1] for s in a[2]), sum(s[-1] for s in b[2]))
    return setting, problems, a[0] != 0, sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--profiles", default="REFERENCE,CT-S651,NT-5890K")
    parser.add_argument("--scales", default="1,2,3")
    parser.add_argument("--antialias", choices=["yes", "no", "both"], default="both")
    parser.add_argument("--strip", type=int, default=0)
    parser.add_argument("--random", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep")
    parser.add_argument("inputs", nargs="*")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="compare-renders-") as workdir:
        streams = []  # (path, label)
        files = []
        for item in args.inputs:
            if os.path.isdir(item):
                for root, _, names in os.walk(item):
                    files += [os.path.join(root, name) for name in sorted(names)]
            else:
                files.append(item)
        for i, path in enumerate(files):
            if args.strip:
                with open(path, "rb") as f:
                    data = f.read()[args.strip:]
                copy = os.path.join(workdir, f"input-{i}.bin")
                with open(copy, "wb") as f:
                    f.write(data)
                streams.append((copy, path))
            else:
                streams.append((path, path))
        keep = args.keep or workdir
        os.makedirs(keep, exist_ok=True)
        rng = random.Random(args.seed)
        for i in range(args.random):
            path = os.path.join(keep, f"random-{args.seed}-{i}.bin")
            with open(path, "wb") as f:
                f.write(random_picture_stream(rng))
            streams.append((path, path if args.keep else f"random stream {i} of seed {args.seed}"))

        settings = {"yes": [True], "no": [False], "both": [True, False]}[args.antialias]
        tasks = [(args.old, args.new, path, label, profile, int(scale), aa, workdir)
                 for path, label in streams for profile in args.profiles.split(",")
                 for scale in args.scales.split(",") for aa in settings]
        differing = failed = 0
        old_bytes = new_bytes = 0
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
            for setting, problems, failing, sizes in pool.map(compare_one, tasks):
                failed += failing
                old_bytes += sizes[0]
                new_bytes += sizes[1]
                if problems:
                    differing += 1
                    print(f"DIFFERS {setting}: " + "; ".join(problems), flush=True)
        print(f"{len(tasks)} renders of {len(streams)} streams: {differing} differ, {failed} failed "
              f"(with the same error in both unless listed); "
              f"PNG bytes old {old_bytes}, new {new_bytes}")
        return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
