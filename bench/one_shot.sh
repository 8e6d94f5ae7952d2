#!/bin/sh
# One-shot commands against the floor: a minimal C++ program (bench/process_floor.cpp) built
# like kestrove but with libstdc++ shared, then `--version`, `profiles list`, `render` of the typical 80 mm receipt at
# scale 1 and at serve's settings (scale 3, anti-aliasing), a text receipt in large GS ! sizes,
# the sample streams text-size.bin and receipt-with-logo.bin (../shared/data/samples, or
# KESTROVE_SHARED_DIR; their rows are skipped, with the reason, when they are absent), `print`
# of the receipt to a loopback listener, and 45 x ESC d 255 of blank feed at scale 3 (time and
# peak RSS). Release build in build/bench, hyperfine. Ends with the table of targets.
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
samples="${KESTROVE_SHARED_DIR:-$root/../shared}/data/samples/escpos-php"
if [ -f "$samples/text-size.bin" ] && [ -f "$samples/receipt-with-logo.bin" ]; then
    have_samples=1
else
    have_samples=
    echo "skipping the sample stream rows: $samples/text-size.bin and receipt-with-logo.bin are not here" >&2
fi
# 45 x ESC d 255: the tallest blank sheet a stream asks for (576 x 344,250 dots).
i=0
while [ $i -lt 45 ]; do printf '\033d\377'; i=$((i + 1)); done >"$work/feeds.bin"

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
feeds="$bin render --non-interactive --scale 3 -o $work/f.png $work/feeds.bin"
set -- "$floor" "$version" "$profiles" "$render1" "$render3" "$textsize" "$print"
if [ -n "$have_samples" ]; then
    sample_text="$bin render --non-interactive -o $work/st.png $samples/text-size.bin"
    sample_logo3="$bin render --non-interactive --scale 3 -o $work/sl3.png $samples/receipt-with-logo.bin"
    sample_logo="$bin render --non-interactive -o $work/sl.png $samples/receipt-with-logo.bin"
    set -- "$@" "$sample_text" "$sample_logo3" "$sample_logo"
fi
shift
for c in "$@" "$feeds"; do
    $c >/dev/null 2>&1 || { echo "failed: $c" >&2; exit 1; }
done
echo "load: $(cat /proc/loadavg)" >&2
hyperfine -N --warmup 20 --runs "$runs" --export-markdown "$work/table.md" --export-json "$work/all.json" \
    "$floor" "$@" >&2
# The blank feed takes longer: fewer runs, and its peak RSS from one run of its own.
hyperfine -N --warmup 2 --runs 10 --export-json "$work/feeds.json" "$feeds" >&2
feeds_rss=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)' $feeds)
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
# The targets: whole-process medians as multiples of the floor's, and the blank feed's time and
# peak RSS.
python3 - "$work/all.json" "$work/feeds.json" "$feeds_rss" "$have_samples" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
feeds = json.load(open(sys.argv[2]))["results"][0]
rss, have_samples = int(sys.argv[3]), sys.argv[4] == "1"
floor = r[0]["median"]
rows = [("`render text-size.bin` (defaults)", " render --non-interactive", "text-size.bin", 4.0),
        ("`render receipt-with-logo.bin --scale 3`", " render --non-interactive --scale 3", "receipt-with-logo.bin", 8.0),
        ("`render receipt-with-logo.bin` (defaults)", " render --non-interactive", "receipt-with-logo.bin", 3.0),
        ("`profiles list`", " profiles list", None, 2.0)]
print()
print(f"| target row | median | x floor ({floor * 1e3:.2f} ms) | target | |")
print("|---|---:|---:|---|---|")
for label, command, sample, target in rows:
    found = None
    for x in r:
        c = x["command"]
        if sample is None and c.endswith(command):
            found = x
        elif sample is not None and c.endswith("/" + sample) and c.split(" -o ")[0].endswith(command):
            found = x
    if found is None:
        print(f"| {label} | - | - | at most {target:g}x | skipped: the sample streams are not here |")
        continue
    times = found["median"] / floor
    print(f"| {label} | {found['median'] * 1e3:.2f} ms | {times:.2f}x | at most {target:g}x | {'met' if times <= target else 'missed'} |")
t = feeds["median"]
ok = t <= 1.0 and rss <= 200e6
print(f"| 45 x `ESC d 255` at `--scale 3` | {t * 1e3:.0f} ms, peak RSS {rss / 1e6:.1f} MB | - | at most 1 s, 200 MB | {'met' if ok else 'missed'} |")
PY
echo "load: $(cat /proc/loadavg)" >&2
