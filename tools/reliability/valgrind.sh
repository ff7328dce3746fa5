#!/usr/bin/env bash
# Runs tests under valgrind's memcheck against the installed tavro_net and
# fails on any invalid read or write, use of uninitialised memory, or
# definitely lost block whose allocation stack passes through the module.
#
#   tools/reliability/valgrind.sh                       # the default subset
#   tools/reliability/valgrind.sh tests/net/test_mouse.py   # any pytest arguments
#
# The interpreter's own blocks still held at exit are not ours and are not
# counted; child processes (the software box) run without valgrind.
set -euo pipefail
cd "$(dirname "$0")/../.."

log=${TAVRO_VALGRIND_LOG:-/tmp/tavro-valgrind.log}
# every family of calls, the monitor, faults and threads; the load runs are too long under valgrind
default_subset=(tests/net/test_call_frame.py tests/net/test_connect.py tests/net/test_mouse.py tests/net/test_keyboard.py
                tests/net/test_masking.py tests/net/test_settings.py tests/net/test_display.py tests/net/test_encryption.py
                tests/net/test_monitor.py tests/net/test_faults.py tests/net/test_threads.py)

# the interpreter itself: `python` may be a wrapper script that valgrind would follow no further
interpreter=$(python -c 'import sys; print(sys.executable)')
status=0
PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --num-callers=40 --log-file="$log" \
    --suppressions=tools/reliability/valgrind.supp \
    "$interpreter" -m pytest -p faulthandler -o faulthandler_timeout=600 --timeout=1200 -q -p no:cacheprovider \
    "${@:-${default_subset[@]}}" || status=$?

python tools/reliability/valgrind_report.py "$log"
exit $status
