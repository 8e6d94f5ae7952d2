#!/bin/sh
# Whole-process cost of `kestrove render` of the typical 80 mm receipt against `kestrove
# --version` (start-up alone), in the Release build (build/bench). Uses hyperfine when present,
# else a loop timed with date +%s%N.
#
#   bench/whole_process.sh [RUNS]        (default 50)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
runs=${1:-50}
if [ ! -x "$build/kestrove" ] || [ ! -x "$build/bench/receipt_bench" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j4 --target kestrove receipt_bench
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KESTROVE_WRITE_RECEIPT="$work/receipt.bin" "$build/bench/receipt_bench"
export DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR="$work/config" KESTROVE_TELEMETRY_ENDPOINT=http://127.0.0.1:9/ BROWSER=none
bin="$build/kestrove"
version="$bin --version"
render="$bin render --non-interactive -o $work/out.png $work/receipt.bin"
render_mono3="$bin render --non-interactive --scale 3 --no-antialias -o $work/out3.png $work/receipt.bin"
$render && [ -s "$work/out.png" ] || { echo "render failed" >&2; exit 1; }

if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --warmup 5 --runs "$runs" --export-markdown "$work/table.md" "$version" "$render" "$render_mono3" >&2
    cat "$work/table.md"
else
    time_ms() {
        start=$(date +%s%N)
        i=0
        while [ $i -lt "$runs" ]; do $1 >/dev/null; i=$((i + 1)); done
        end=$(date +%s%N)
        echo "$(( (end - start) / runs / 1000 )) us  $1"
    }
    time_ms "$version"
    time_ms "$render"
    time_ms "$render_mono3"
fi
# Peak resident memory of one render (kilobytes), from the kernel's accounting.
if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "peak RSS %M KiB: render" $render
    /usr/bin/time -f "peak RSS %M KiB: --version" $version >/dev/null
fi
