#!/bin/sh
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a bounded time, at most
# FUZZ_CORES (default 6) at once, nice'd. New inputs go to build/fuzz/corpus/TARGET (the committed
# seeds in fuzz/corpus/TARGET are read, never written); crashes to build/fuzz/artifacts/TARGET/.
# A target with a dictionary fuzz/TARGET.dict is given it.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]      (default 60 seconds, every target)
#   FUZZ_BUILD_ONLY=1 fuzz/run.sh                     (build, run nothing)
#   FUZZ_FORK=3 fuzz/run.sh 600 render                (one target on 3 cores, fork mode)
#   FUZZ_RUNS=10000000 fuzz/run.sh 900                (stop a target after that many inputs)
#
# Each log ends with libFuzzer's "Done N runs in T second(s)": N is the number of inputs run.
# Exits non-zero when any target reports a finding.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"render http_request hex_text inventory profile_pack case_manifest value_parsers"}
cores=${FUZZ_CORES:-6}
[ "$cores" -gt 6 ] && cores=6

# A warning in our own code fails the build (a folder configured without that is configured again).
if [ ! -f "$build/build.ninja" ] || ! grep -qx 'KESTROVE_WERROR:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DKESTROVE_FUZZ=ON \
        -DKESTROVE_BUILD_TESTS=OFF -DKESTROVE_BUILD_BENCH=OFF -DKESTROVE_SANITIZE=OFF -DKESTROVE_WERROR=ON
fi
names=""
for t in $targets; do names="$names ${t}_fuzz"; done
# shellcheck disable=SC2086
nice cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-4}" --target $names
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

mkdir -p "$build/logs"
for t in $targets; do mkdir -p "$build/corpus/$t" "$build/artifacts/$t"; done
# One fuzzer per core; -rss_limit_mb and -timeout turn a blow-up or a hang into a finding.
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$cores" -I{} sh -c '
    t={}
    extra=""
    [ "$3" -gt 1 ] && extra="-fork=$3"
    [ "$4" -gt 0 ] && extra="$extra -runs=$4"
    [ -f "$2/fuzz/{}.dict" ] && extra="$extra -dict=$2/fuzz/{}.dict"
    nice -n 10 "$0/{}_fuzz" -max_total_time="$1" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$0/artifacts/{}/" $extra \
        "$0/corpus/{}" "$2/fuzz/corpus/{}" >"$0/logs/{}.log" 2>&1
    rc=$?
    echo "{}: exit $rc $(grep -E "^Done [0-9]+ runs" "$0/logs/{}.log" || grep -E "^#[0-9]+" "$0/logs/{}.log" | tail -1)"
    # A finding fails the run (xargs then exits non-zero); its log ends with the report.
    [ $rc -eq 0 ] || { tail -n 40 "$0/logs/{}.log"; exit 1; }
' "$build" "$seconds" "$root" "${FUZZ_FORK:-1}" "${FUZZ_RUNS:-0}"
