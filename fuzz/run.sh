#!/usr/bin/env bash
# Builds and runs every fuzz target.
#
#   fuzz/run.sh short   # seconds per target: the CI share
#   fuzz/run.sh long    # ten minutes per libFuzzer target, twenty for atheris on the call frame
#
# libFuzzer targets need clang and its runtime (Debian: apt-get install clang
# libclang-rt-14-dev); the call-frame fuzzer needs the installed module, and
# atheris for the long run (pip install atheris). Corpora and any crash inputs
# are kept under $TAVRO_FUZZ_DIR; a crash input replays with
# $TAVRO_FUZZ_DIR/build/fuzz_<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-short}
work=${TAVRO_FUZZ_DIR:-$PWD/build/fuzz}  # per checkout: a CMake cache belongs to one source tree
case $mode in
    short) seconds=10 frame=(--inputs 5000 --seed "${TAVRO_FUZZ_SEED:-$RANDOM}") ;;
    long) seconds=600 frame=(--atheris -max_total_time=1200 -max_len=256 "$work/corpus/frame") ;;
    *) echo "usage: $0 short|long" >&2; exit 2 ;;
esac

command -v clang++ > /dev/null || { echo "clang++ not found: apt-get install clang libclang-rt-14-dev" >&2; exit 1; }
cmake -S fuzz -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$work/build" > /dev/null

for target in mac ipv4 report keyboard; do
    mkdir -p "$work/corpus/$target" "$work/crashes"
    echo "+ fuzz_$target for $seconds s"
    "$work/build/fuzz_$target" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 \
        -artifact_prefix="$work/crashes/$target-" "$work/corpus/$target" 2> "$work/$target.log" \
        || { tail -40 "$work/$target.log" >&2; exit 1; }
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$target.log" | tr '\n' ' '
    echo
done

mkdir -p "$work/corpus/frame"
echo "+ call frame ${frame[*]}"
python fuzz/frame/run.py "${frame[@]}"
