#!/usr/bin/env bash
# Installs one abi3 wheel with its test extra into a fresh virtual environment
# of every CPython from 3.8 on that this machine has (pyenv's versions, or
# python3.N on PATH without pyenv) and runs the test suite there.
#
#   tools/test_all_pythons.sh [--wheel WHEEL] [pytest arguments]    default: the whole suite
#
# WHEEL: the wheel users get, the manylinux one that tools/build_wheels.sh
# leaves in dist/ (CI passes it). Without --wheel, builds the sdist and, from
# it, the native wheel once, and checks that one's symbols.
#
# Prints one line per interpreter; full logs go to build/all-pythons/.
# Exits non-zero if any interpreter fails.
set -euo pipefail
cd "$(dirname "$0")/.."

wheel=
if [ "${1:-}" = --wheel ]; then
    wheel=$(realpath "$2")
    shift 2
fi
pytest_arguments=("$@")
[ ${#pytest_arguments[@]} -gt 0 ] || pytest_arguments=(tests)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
logs=build/all-pythons
rm -rf "$logs" && mkdir -p "$logs"

interpreters() {
    if command -v pyenv >/dev/null; then
        for prefix in "$(pyenv root)"/versions/3.*; do
            echo "$prefix/bin/python3"
        done | sort -V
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
python3 tools/check_abi.py "$wheel"
echo "testing $(basename "$wheel")"

failed=0
for python in $(interpreters); do
    version=$("$python" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])')
    if ! "$python" -c 'import sys; sys.exit(sys.version_info < (3, 8))'; then
        continue  # older than the wheel's floor
    fi
    env="$work/venv-$version"
    log="$logs/$version.log"
    if "$python" -m venv "$env" >"$log" 2>&1 &&
        "$env/bin/pip" install -q "$wheel[test]" >>"$log" 2>&1 &&
        "$env/bin/python" -m pytest -p faulthandler -o faulthandler_timeout=60 --timeout=120 \
            "${pytest_arguments[@]}" >>"$log" 2>&1; then
        outcome=passed
    else
        outcome=FAILED
        failed=1
    fi
    printf '%-8s %-7s %s\n' "$version" "$outcome" "$(tail -n 1 "$log")"
    # CI keeps only what is printed, not build/: name what failed here.
    [ "$outcome" = passed ] || grep -E '^(FAILED|ERROR) ' "$log" | sed 's/^/         /' || true
    rm -rf "$env"
done
exit "$failed"
