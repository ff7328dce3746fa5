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
# go into a virtual environment of their own in the user's cache, one per set
# of pins. Zig's global cache beside it holds the C and C++ libraries that Zig
# built for each target, and recognises them only for the same Zig install:
# with both there, a fresh clone (CI's) builds only this project's own code.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavro_net
tools=$cache/wheel-tools-$(sha256sum tools/wheels/requirements.txt | cut -c1-16)
if ! "$tools/bin/python" -c '' 2>/dev/null || [ ! -e "$tools/complete" ]; then
    rm -rf "$tools"
    python3 -m venv "$tools"
    "$tools/bin/pip" install -q -r tools/wheels/requirements.txt
    touch "$tools/complete"  # an install cut short is made again
fi
ZIG_GLOBAL_CACHE_DIR=${ZIG_GLOBAL_CACHE_DIR:-$cache/zig} PATH="$tools/bin:$PATH" exec "$tools/bin/python" tools/wheels/build.py "$@"
