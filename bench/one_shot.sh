#!/bin/sh
# One-shot commands against the floor: a minimal C++ program (bench/process_floor.cpp) built
# like kestrove, then `--version`, `profiles list`, `render` of the typical 80 mm receipt at
# scale 1 and at serve's settings (scale 3, anti-aliasing), a text receipt in large GS ! sizes,
# and `print` of the receipt to a loopback listener. Release build in build/bench, hyperfine.
#
#   bench/one_shot.sh [RUNS]        (default 200)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
runs=${1:-200}
command -v hyperfine >/dev/null 2>&1 || { echo "one_shot.sh needs hyperfine" >&2; exit 1; }
if [ ! -x "$build/kestrove" ] || [ ! -x "$build/bench/receipt_bench" ] || [ ! -x "$build/bench/process_floor" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j4 --target kestrove receipt_bench process_floor
fi
work=$(mktemp -d)
listener=
cleanup() {
    [ -n "$listener" ] && kill "$listener" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
KESTROVE_WRITE_RECEIPT="$work/receipt.bin" "$build/bench/receipt_bench"

# Text in every GS ! size: width and height 1..8 together, then each alone.
{
    printf '\033@'
    for n in 0 1 2 3 4 5 6 7; do
        printf "\035!\\$(printf '%03o' $((n * 17)))Size %dx%d\n" $((n + 1)) $((n + 1))
    done
    for n in 1 3 5 7; do
        printf "\035!\\$(printf '%03o' $((n * 16)))Wide %d\n" $((n + 1))
        printf "\035!\\$(printf '%03o' "$n")Tall %d\n" $((n + 1))
    done
    printf '\035!\000The quick brown fox jumps over the lazy dog\n\035V\102\000'
} >"$work/text-size.bin"

# A loopback printer that takes every connection and reads it to the end.
python3 - "$work/port" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    c, _ = s.accept()
    while c.recv(65536):
        pass
    c.close()
PY
listener=$!
while [ ! -s "$work/port" ]; do
    kill -0 "$listener" 2>/dev/null || { echo "listener failed" >&2; exit 1; }
    sleep 0.05
done
port=$(cat "$work/port")

export DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR="$work/config" KESTROVE_TELEMETRY_ENDPOINT=http://127.0.0.1:9/ BROWSER=none
bin="$build/kestrove"
floor="$build/bench/process_floor"
version="$bin --version"
profiles="$bin profiles list"
render1="$bin render --non-interactive --scale 1 -o $work/r1.png $work/receipt.bin"
render3="$bin render --non-interactive --scale 3 -o $work/r3.png $work/receipt.bin"
textsize="$bin render --non-interactive --scale 1 -o $work/t.png $work/text-size.bin"
print="$bin print --non-interactive --network 127.0.0.1:$port $work/receipt.bin"
for c in "$render1" "$render3" "$textsize" "$print"; do
    $c >/dev/null 2>&1 || { echo "failed: $c" >&2; exit 1; }
done
echo "load: $(cat /proc/loadavg)" >&2
hyperfine -N --warmup 20 --runs "$runs" --export-markdown "$work/table.md" --export-json "$work/all.json" \
    "$floor" "$version" "$profiles" "$render1" "$render3" "$textsize" "$print" >&2
cat "$work/table.md"
# Ratios to the floor in the same run: mean, median, minimum and CPU time (user + system; the
# least disturbed by a busy machine).
python3 - "$work/all.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
f = r[0]
cpu = lambda x: x["user"] + x["system"]
print(f"floor: mean {f['mean'] * 1e3:.2f} ms, median {f['median'] * 1e3:.2f} ms, min {f['min'] * 1e3:.2f} ms, cpu {cpu(f) * 1e3:.2f} ms")
for x in r[1:]:
    print(f"{x['mean'] / f['mean']:5.2f}x mean {x['median'] / f['median']:5.2f}x median {x['min'] / f['min']:5.2f}x min "
          f"{cpu(x) / cpu(f):5.2f}x cpu  ({x['median'] * 1e3:.2f} ms median, {cpu(x) * 1e3:.2f} ms cpu)  "
          f"{x['command'].split(' -o ')[0].split(' --network ')[0]}")
PY
echo "load: $(cat /proc/loadavg)" >&2
