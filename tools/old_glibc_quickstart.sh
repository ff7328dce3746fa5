#!/usr/bin/env bash
# Shows that a manylinux wheel installs and runs on an older system than this
# one: makes a Debian userland with debootstrap (its own glibc and python3),
# installs the wheel there with that system's own pip, and runs the
# quickstart (software box, client, monitor) inside it.
#
#   tools/old_glibc_quickstart.sh WHEEL [RELEASE] [ARCH]
#
# RELEASE: a Debian release whose glibc predates 2.32: bullseye (2.31, the
# default) or buster (2.28). ARCH: amd64 (default) or arm64 for the aarch64
# wheel, which runs under Debian's qemu-user-static, registered with a
# binfmt_misc of its own in a user namespace (Linux 6.7 or later): this
# machine's own binfmt settings are left alone.
# The userland stays in build/old-glibc/RELEASE-ARCH for the next run.
# Needs root and debootstrap (apt-get install debootstrap).
set -euo pipefail
cd "$(dirname "$0")/.."

wheel=$(realpath "$1")
release=${2:-bullseye}
arch=${3:-amd64}
root=$(pwd)/build/old-glibc/$release-$arch
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
emulator=

if [ "$arch" != amd64 ]; then
    qemu_dir=$(pwd)/build/old-glibc/qemu
    emulator=$qemu_dir/usr/bin/qemu-aarch64-static
    if [ ! -x "$emulator" ]; then
        # Unpacked, not installed: no maintainer script registers anything system-wide.
        rm -rf "$qemu_dir" && mkdir -p "$qemu_dir"
        (cd "$qemu_dir" && apt-get download -q qemu-user-static >/dev/null 2>&1 && dpkg-deb -x qemu-user-static_*.deb .)
    fi
fi

if [ ! -x "$root/usr/bin/python3" ]; then
    rm -rf "$root" && mkdir -p "$root"
    echo "== debootstrap $release ($arch) from $mirror"
    if [ -z "$emulator" ]; then
        debootstrap --variant=minbase --include=python3,python3-pip "$release" "$root" "$mirror" \
            >"$root.log" 2>&1 || { tail -20 "$root.log"; echo "debootstrap failed: $root.log"; exit 1; }
    else
        # The second stage would configure packages under emulation; running
        # Python needs only their files, so every package is unpacked instead.
        debootstrap --foreign --variant=minbase --arch="$arch" --include=python3,python3-pip \
            "$release" "$root" "$mirror" >"$root.log" 2>&1 ||
            { tail -20 "$root.log"; echo "debootstrap failed: $root.log"; exit 1; }
        for package in "$root"/var/cache/apt/archives/*.deb; do
            dpkg-deb -x "$package" "$root"
        done
    fi
fi

rm -rf "$root/opt/release" "$root/opt/site"
mkdir -p "$root/opt/release"
cp "$wheel" examples/quickstart.py "$root/opt/release/"

echo "== inside $release ($arch)"
# Namespaces of its own: /proc, /dev and the emulator's binfmt_misc are
# mounted for the chroot and vanish with it, leaving this machine as it was.
# The environment is the userland's own (no pip settings of this machine leak in).
aarch64_elf='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
aarch64_mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
unshare --user --map-root-user --mount --pid --fork sh -c '
    set -e
    if [ -n "$3" ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        printf "%s" ":qemu-aarch64:M::$4:$5:$3:F" >/proc/sys/fs/binfmt_misc/register
    fi
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    exec chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 /bin/sh -ec "
        cd /opt/release
        ldd --version | head -n 1
        python3 -c \"import platform; print(platform.python_version(), platform.machine())\"
        python3 -m pip --version
        python3 -m pip install --no-index --no-deps --target /opt/site $(basename "$2")
        PYTHONPATH=/opt/site python3 -c \"import tavro_net; print(tavro_net.__file__)\"
        PYTHONPATH=/opt/site timeout 300 python3 quickstart.py /tmp/display.png
    "' sh "$root" "$wheel" "$emulator" "$aarch64_elf" "$aarch64_mask"
echo "== the quickstart ran on $release ($arch)"
