#!/usr/bin/env bash
# Shows that a manylinux wheel installs and runs on an older system than this
# one: makes a Debian userland with debootstrap (its own glibc and python3),
# installs the wheel there with that system's own pip, and runs the
# quickstart (software box, client, monitor) inside it.
#
#   tools/old_glibc_quickstart.sh WHEEL [RELEASE] [ARCH]
#
# RELEASE: a Debian release whose glibc predates 2.32: bullseye (2.31, the
# default) or buster (2.28). ARCH: amd64 (default) or arm64, which runs
# under qemu-user (Debian's qemu-user-static and binfmt support, which the
# kernel must allow). The userland stays in build/old-glibc/RELEASE-ARCH for
# the next run. Needs root and debootstrap (apt-get install debootstrap).
set -euo pipefail
cd "$(dirname "$0")/.."

wheel=$(realpath "$1")
release=${2:-bullseye}
arch=${3:-amd64}
root=build/old-glibc/$release-$arch
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ ! -x "$root/usr/bin/python3" ]; then
    rm -rf "$root" && mkdir -p "$root"
    echo "== debootstrap $release ($arch) from $mirror"
    debootstrap --variant=minbase --arch="$arch" --include=python3,python3-pip \
        "$release" "$root" "$mirror" >"$root.log" 2>&1 ||
        { tail -20 "$root.log"; echo "debootstrap failed: $root.log"; exit 1; }
fi

mkdir -p "$root/opt/release"
rm -rf "$root/opt/release"/* "$root/opt/site"
cp "$wheel" "$root/opt/release/"
cp examples/quickstart.py "$root/opt/release/"

echo "== inside $release ($arch)"
# A mount namespace of its own: /proc and /dev are mounted for the chroot and
# vanish with it, leaving this machine's mounts as they were. The environment
# is the userland's own, not this machine's (no pip settings leak in).
unshare --mount --fork sh -c '
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
    chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 /bin/sh -ec "
        cd /opt/release
        ldd --version | head -n 1
        python3 --version
        python3 -m pip --version
        python3 -m pip install --no-index --no-deps --target /opt/site $(basename "$2")
        PYTHONPATH=/opt/site python3 -c \"import tavro_net, sys; print(tavro_net.__file__)\"
        PYTHONPATH=/opt/site timeout 120 python3 quickstart.py /tmp/display.png
    "' sh "$root" "$wheel"
echo "== the quickstart ran on $release ($arch)"
