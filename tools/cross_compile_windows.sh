#!/usr/bin/env bash
# Shows that the Python-free core is portable:
#   1. no file under src/ but the POSIX platform files include a POSIX-only header;
#   2. the core (CMake target tavro_core) cross-compiles for 64-bit Windows with
#      Debian's mingw-w64, and tools/platform_check.cpp links against it;
#   3. the platform check passes on this machine, and under Wine too when Wine
#      is installed (Debian's wine64), where it runs the Winsock implementation;
#   4. under Wine too, the platform check linked against the core of the
#      win_amd64 wheel: the same objects, from Zig's toolchain, that
#      tavro_net.pyd holds; and the wheel's tavro_net.pyd loads, every DLL and
#      name it imports found, beside a stand-in python3.dll
#      (tools/wheels/load_check.c). tools/build_wheels.sh makes both; this
#      script runs that build for Windows alone when they are missing.
#
#   tools/cross_compile_windows.sh
#
# Needs: cmake, g++, and g++-mingw-w64-x86-64 (apt-get install g++-mingw-w64-x86-64).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

echo "== POSIX headers outside src/platform/posix_*.cpp"
posix_headers='<(unistd|fcntl|netdb|poll|pthread|dlfcn|signal|termios)\.h>|<(sys|arpa|netinet)/'
if grep -rnE "#\s*include\s*$posix_headers" src --include='*.cpp' --include='*.hpp' | grep -v '^src/platform/posix_[a-z]*\.cpp:'; then
    echo "the files above must not include POSIX headers: the platform layer is the place for them"
    exit 1
fi
echo "none"

# Configures build/$1 with the given cmake arguments and builds the core there.
build_core() {
    local dir="build/$1"
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >"$dir.log" 2>&1 &&
        cmake --build "$dir" --target tavro_core -j 2 >>"$dir.log" 2>&1 ||
        { tail -30 "$dir.log"; echo "build failed: $dir.log"; return 1; }
}

# Links the platform check against the core of build/$1: compiler, output, libraries.
link_check() {
    local dir="build/$1" compiler=$2 program=$3
    shift 3
    "$compiler" -std=c++20 -O2 -Wall -Wextra -Isrc tools/platform_check.cpp "$dir/libtavro_core.a" "$@" \
        -o "$dir/$program"
}

mkdir -p build
echo "== Windows (x86_64-w64-mingw32, posix threads)"
build_core windows -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64-x86_64.cmake"
# A static runtime, so the program runs without mingw's DLLs beside it.
link_check windows x86_64-w64-mingw32-g++-posix platform_check.exe -lws2_32 -lbcrypt -static
echo "built build/windows/libtavro_core.a and build/windows/platform_check.exe"

echo "== platform check on this machine"
build_core host
link_check host "${CXX:-c++}" platform_check -pthread
build/host/platform_check

wine=$(command -v wine || command -v wine64 || ls /usr/lib/wine/wine64 2>/dev/null || true)
if [ -n "$wine" ]; then
    echo "== platform check under Wine"
    # A throwaway prefix outside the work tree: its drive Z: links to / and
    # would send anything that walks the tree (an sdist build) through the disk.
    WINEPREFIX=$(mktemp -d)
    export WINEPREFIX WINEDEBUG=-all
    wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
    trap '"$wineserver" -k 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
    timeout 300 "$wine" build/windows/platform_check.exe

    zig_build=build/wheels/x86_64-windows-gnu
    if [ ! -f "$zig_build/platform_check.exe" ] || [ ! -f "$zig_build/load/load_check.exe" ]; then
        echo "== building the win_amd64 wheel, for its platform check"
        tools/build_wheels.sh --only win_amd64 --out build/wheels/dist-win_amd64 >build/wheels-windows.log 2>&1 ||
            { tail -30 build/wheels-windows.log; exit 1; }
    fi
    echo "== platform check under Wine, the wheel's core (Zig)"
    timeout 300 "$wine" "$zig_build/platform_check.exe"
    echo "== the wheel's tavro_net.pyd loads under Wine"
    (cd "$zig_build/load" && timeout 120 "$wine" load_check.exe tavro_net.pyd)
else
    echo "== Wine is not installed: the Windows build was linked but not run"
fi
