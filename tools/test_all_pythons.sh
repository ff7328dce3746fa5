#!/usr/bin/env bash
# Installs one abi3 wheel with its test extra into a fresh virtual environment
# of every CPython from 3.8 on that this machine has (pyenv's versions, or
# python3.N on PATH without pyenv) and runs tests there.
#
#   tools/test_all_pythons.sh [--wheel WHEEL] [--jobs N] [--sweep | pytest arguments]
#
# Without --sweep, every interpreter runs the pytest arguments (default: the
# whole suite). With --sweep (what CI runs), the oldest and the newest
# interpreter run the whole suite and the others the tests that depend on the
# interpreter the wheel meets (SWEEP_TESTS below). --jobs N runs N interpreters
# at a time: the suite spends most of its time waiting on sockets and timers,
# not on the CPU.
#
# WHEEL: the wheel users get, the manylinux one that tools/build_wheels.sh
# leaves in dist/ (CI passes it). Without --wheel, builds the sdist and, from
# it, the native wheel once. Each environment checks the wheel's symbols with
# tools/check_abi.py (LIEF comes with the test extra).
#
# Prints one line per interpreter; full logs go to build/all-pythons/.
# Exits non-zero if any interpreter fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# What differs from one CPython to the next is what the extension and the
# package meet of the interpreter, so the middle interpreters run: the build,
# packaging, ABI and stub tests (loading, the exported and imported symbols,
# stubtest, the generated API page; not the C++ core's own build, which no
# interpreter touches); of the extension's tests, module state and argument
# conversion through __index__ and the call frame, the exception types and
# messages, the client's calls and buffers, and the monitor's thread, which
# takes and drops the interpreter lock and must end cleanly however the
# interpreter exits or forks; and of tavro, every public module imported in a
# fresh interpreter and one typing session from end to end. The rest is pure
# Python on the same code paths, which the oldest and newest cover.
SWEEP_TESTS=(
    tests/build --ignore=tests/build/test_native_core.py
    tests/net/test_module.py tests/net/test_binding_kinds.py tests/net/test_call_frame.py tests/net/test_faults.py
    tests/net/test_connect.py tests/net/test_mouse.py tests/net/test_keyboard.py tests/net/test_display.py
    tests/net/test_encryption.py tests/net/test_monitor.py tests/net/test_monitor_exit.py tests/net/test_threads.py
    tests/net/test_fork.py
    tests/tavro/test_public_surface.py tests/tavro/keyboard/test_tavro_typing.py
)

wheel=
jobs=1
sweep=
while [ $# -gt 0 ]; do
    case $1 in
        --wheel) wheel=$(realpath "$2"); shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --sweep) sweep=1; shift ;;
        *) break ;;
    esac
done
pytest_arguments=("$@")
[ ${#pytest_arguments[@]} -gt 0 ] || pytest_arguments=(tests)
if [ -n "$sweep" ] && [ $# -gt 0 ]; then
    echo "--sweep chooses the tests itself; give no pytest arguments" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
logs=build/all-pythons
rm -rf "$logs" && mkdir -p "$logs"

interpreters() {
    if command -v pyenv >/dev/null; then
        for prefix in "$(pyenv root)"/versions/3.*; do
            echo "$prefix/bin/python3"
        done
    else
        for minor in $(seq 8 20); do
            command -v "python3.$minor" || true
        done
    fi
}

if [ -z "$wheel" ]; then
    # A venv of its own for the build front end, so the caller's environment is untouched.
    python3 -m venv "$work/builder"
    { "$work/builder/bin/pip" install -q build && "$work/builder/bin/python" -m build --outdir "$work/dist" .; } \
        >"$logs/build.log" 2>&1 ||
        { tail -30 "$logs/build.log"; echo "build failed: $logs/build.log"; exit 1; }
    wheel=$(echo "$work"/dist/*-abi3-*.whl)
    echo "built $(basename "$wheel") and $(basename "$work"/dist/*.tar.gz)"
fi
echo "testing $(basename "$wheel")"

# "version python" for every interpreter from 3.8, oldest first.
pythons=()
while read -r python; do
    version=$("$python" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])')
    "$python" -c 'import sys; sys.exit(sys.version_info < (3, 8))' || continue  # older than the wheel's floor
    pythons+=("$version $python")
done < <(interpreters)
mapfile -t pythons < <(printf '%s\n' "${pythons[@]}" | sort -V)
[ ${#pythons[@]} -gt 0 ] || { echo "no CPython from 3.8 found" >&2; exit 1; }

# One interpreter: a fresh venv, the wheel with its test extra, its symbols, the tests.
test_one() {
    local version=$1 python=$2 env="$work/venv-$1" log="$logs/$1.log" started=$SECONDS outcome
    shift 2
    if "$python" -m venv "$env" >"$log" 2>&1 &&
        "$env/bin/pip" install -q "$wheel[test]" >>"$log" 2>&1 &&
        "$env/bin/python" tools/check_abi.py "$wheel" >>"$log" 2>&1 &&
        "$env/bin/python" -m pytest -p faulthandler -o faulthandler_timeout=60 --timeout=120 -p no:cacheprovider \
            "$@" >>"$log" 2>&1; then
        outcome=passed
    else
        outcome=FAILED
    fi
    local what="the whole suite"
    [ "$*" = tests ] || what="selected tests"
    printf '%-8s %-7s %4d s  %s: %s\n' "$version" "$outcome" $((SECONDS - started)) "$what" "$(tail -n 1 "$log")"
    # CI keeps only what is printed, not build/: name what failed here.
    [ "$outcome" = passed ] || grep -E '^(FAILED|ERROR) ' "$log" | sed 's/^/         /' || true
    rm -rf "$env"
    [ "$outcome" = passed ]
}

# With --sweep the two whole-suite runs start first, and the shorter ones fill in beside them.
last=$((${#pythons[@]} - 1))
order=("${!pythons[@]}")
[ -z "$sweep" ] || [ "$last" -lt 2 ] || order=(0 "$last" $(seq 1 $((last - 1))))

failed=0
running=0
for index in "${order[@]}"; do
    read -r version python <<<"${pythons[$index]}"
    if [ -n "$sweep" ] && [ "$index" -ne 0 ] && [ "$index" -ne "$last" ]; then
        arguments=("${SWEEP_TESTS[@]}")
    else
        arguments=("${pytest_arguments[@]}")
    fi
    test_one "$version" "$python" "${arguments[@]}" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit "$failed"
