#!/usr/bin/env bash
# The release command. From this one Linux x86_64 machine, builds into dist/
# the sdist and the abi3 wheels for manylinux2014 x86_64 and aarch64, 64-bit
# Windows, and macOS on Intel and Apple silicon, and checks each one
# (tools/wheels/build.py says how and what).
#
#   tools/build_wheels.sh [--out DIR] [--only PLATFORM_TAG ...]
#
# Needs a CPython >= 3.8 as python3 (its headers build the extension) and the
# package index for the pinned tools in tools/wheels/requirements.txt, which
# go into a virtual environment of their own under build/wheels/.
set -euo pipefail
cd "$(dirname "$0")/.."

tools=build/wheels/tools-venv
if [ ! -x "$tools/bin/python" ] || ! cmp -s tools/wheels/requirements.txt "$tools/requirements.txt"; then
    rm -rf "$tools"
    python3 -m venv "$tools"
    "$tools/bin/pip" install -q -r tools/wheels/requirements.txt
    cp tools/wheels/requirements.txt "$tools/requirements.txt"
fi
PATH="$PWD/$tools/bin:$PATH" exec "$tools/bin/python" tools/wheels/build.py "$@"
