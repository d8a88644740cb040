#!/bin/sh
# Installs the package on a brand-new Debian 12 root made with debootstrap and checks it
# there the way a user would meet it, then removes it and checks that nothing is left.
# Needs root, debootstrap and the network to Debian's archive (make package-check).
#
#   check-fresh-root.sh DEB
set -eu

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: check-fresh-root.sh DEB" >&2
    exit 2
fi
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(mktemp -d /var/tmp/plumo-fresh-root.XXXXXX)
chmod 0755 "$root"   # apt's unprivileged download user must be able to enter it

cleanup() {
    for m in dev/pts dev proc; do
        if mountpoint -q "$root/$m"; then umount "$root/$m"; fi
    done
    rm -rf "$root"
}
trap cleanup EXIT INT TERM

echo "Making a Debian 12 root in $root"
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"

# Everything below runs inside the new root; a failed check stops it.
chroot "$root" /bin/sh -eu -c '
    deb=/tmp/'"$(basename "$deb")"'
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    before=$(dpkg-query -W -f="\${Status}\n" | grep -c "install ok installed")
    start=$(date +%s)
    apt-get install -y "$deb" >/tmp/install.log 2>&1 || { cat /tmp/install.log; exit 1; }
    after=$(dpkg-query -W -f="\${Status}\n" | grep -c "install ok installed")
    echo "apt-get install: $((after - before)) packages installed in $(( $(date +%s) - start )) s"
    grep -E "^Need to get|^After this operation" /tmp/install.log

    if plumo-render --help | grep -q -- "--version"; then
        plumo-render --version
    else
        echo "plumo-render has no --version; its --help works:"
        plumo-render --help | head -1
    fi
    plumo-render --demo /tmp/demo.wav --seconds 2
    missing=$(ldd /usr/bin/plumo /usr/bin/plumo-render /usr/lib/lv2/Plumo.lv2/*.so \
                  /usr/lib/vst3/Plumo.vst3/Contents/*/*.so | grep -c "not found" || true)
    [ "$missing" = 0 ] || { echo "libraries not found: $missing"; exit 1; }

    apt-get install -y -q man-db lilv-utils desktop-file-utils >/dev/null 2>&1
    man -w plumo-render
    man -w plumo
    lv2ls | grep -x "https://zintu.audio/plugins/plumo"
    desktop-file-validate /usr/share/applications/audio.zintu.plumo.desktop
    echo "desktop entry valid"

    dpkg -L plumo >/tmp/plumo-files
    apt-get remove -y plumo >/dev/null 2>&1
    left=0
    while read -r f; do
        if [ -e "$f" ] && [ ! -d "$f" ]; then echo "left behind: $f"; left=$((left + 1)); fi
    done </tmp/plumo-files
    for d in /usr/lib/vst3/Plumo.vst3 /usr/lib/lv2/Plumo.lv2 /usr/share/doc/plumo; do
        if [ -e "$d" ]; then echo "left behind: $d"; left=$((left + 1)); fi
    done
    echo "apt-get remove plumo: $left of $(wc -l </tmp/plumo-files) paths left behind"
    [ "$left" = 0 ]
'
echo "The package passed every check on a fresh Debian 12 root."
