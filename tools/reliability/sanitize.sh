#!/usr/bin/env bash
# Builds tavro_net with AddressSanitizer and UndefinedBehaviorSanitizer into a
# throwaway virtual environment and runs the test suite against that build.
#
#   tools/reliability/sanitize.sh                      # the whole suite
#   tools/reliability/sanitize.sh tests/net/test_mouse.py  # any pytest arguments
#
# The normal install is left alone: the build has its own build directory and
# installs into its own venv (it sees the machine's pytest through
# --system-site-packages). Every sanitizer report, from this process or any
# child it starts, goes to a file under $TAVRO_SANITIZE_DIR; the run fails if
# the tests fail or if any report was written. The call-frame fuzzer then runs
# against the same build ($TAVRO_SANITIZE_FUZZ_INPUTS inputs, 0 to skip).
set -euo pipefail
cd "$(dirname "$0")/../.."

work=${TAVRO_SANITIZE_DIR:-$PWD/build/sanitize}  # per checkout: a CMake cache belongs to one source tree
venv=$work/venv
reports=$work/reports
python=${PYTHON:-python3}

rm -rf "$reports"
mkdir -p "$work" "$reports"
[ -x "$venv/bin/python" ] || "$python" -m venv --system-site-packages "$venv"

echo "+ building the sanitized module into $venv"
"$venv/bin/python" -m pip install --no-build-isolation --no-deps -q \
    -Ccmake.define.TAVRO_SANITIZE=ON -Cbuild-dir="$work/build" .

# pymalloc off so that every object is a malloc block ASan can see; leaks are
# valgrind's job (the interpreter keeps much of its memory until exit).
export LD_PRELOAD
LD_PRELOAD="$(gcc -print-file-name=libasan.so)"
export PYTHONMALLOC=malloc
# use_sigaltstack=0: the interpreter ends a thread that asks for its lock while it finalizes
# with pthread_exit, which unwinds the instrumented frames of a monitor's thread without their
# epilogues; the redzones they leave poisoned then trip ASan's own sigaltstack call as the
# thread is destroyed, a report about ASan's bookkeeping, not the program. The alternate
# signal stack only serves ASan's reports of stack overflows.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:use_sigaltstack=0:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

module=$("$venv/bin/python" -c 'import tavro_net; print(tavro_net.__file__)')
case $module in
    "$venv"/*) ;;
    *) echo "the venv imports $module instead of its own build" >&2; exit 1 ;;
esac
nm -D --undefined-only "$module" | grep __asan_init > /dev/null || { echo "$module is not instrumented" >&2; exit 1; }

# The symbol-table checks do not apply: a sanitized library imports the
# sanitizer runtime's symbols by design.
not_here="not test_library_exports_only_the_initialiser and not test_installed_extension_imports_only_the_stable_abi"
status=0
"$venv/bin/python" -m pytest -p faulthandler -o faulthandler_timeout=60 --timeout=300 -q \
    -p no:cacheprovider -k "$not_here" "${@:-tests}" || status=$?
inputs=${TAVRO_SANITIZE_FUZZ_INPUTS:-3000}
if [ "$inputs" -gt 0 ]; then
    "$venv/bin/python" fuzz/frame/run.py --inputs "$inputs" --seed "${TAVRO_FUZZ_SEED:-$RANDOM}" || status=$?
fi

if compgen -G "$reports/*" > /dev/null; then
    echo "sanitizer reports:" >&2
    for report in "$reports"/*; do echo "== $report" >&2; cat "$report" >&2; done
    exit 1
fi
echo "no sanitizer reports"
exit $status
