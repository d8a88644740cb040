#!/bin/sh
# Builds the Debian package from a finished build with dpkg's own tools, and prints the
# package's path.
#
#   make-deb.sh BUILD_DIR OUT_DIR
#
# The files are the tree that `cmake --install` makes with the prefix /usr (the same tree
# that `make install` copies into the user's folders); this adds what Debian wants around
# it: stripped binaries, compressed manual pages, the copyright file and the changelog, the
# control file with the dependencies dpkg-shlibdeps finds, and the checksums.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: make-deb.sh BUILD_DIR OUT_DIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
packaging="$build/packaging"
version=$(cat "$packaging/version")
arch=$(dpkg --print-architecture)
work="$packaging/deb"
root="$work/debian/plumo"

rm -rf "$work"
mkdir -p "$root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

is_elf() {
    [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]
}

# Debug information and the compiler's notes stay out of the package, as dh_strip does it.
elves=""
for f in $(find "$root" -type f | sort); do
    if is_elf "$f"; then
        strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
        elves="$elves ${f#"$work"/}"
    fi
done

doc="$root/usr/share/doc/plumo"
mkdir -p "$doc"
cp "$here/debian/copyright" "$doc/copyright"
# The version has no Debian revision, so this is a native package, whose changelog is
# changelog.gz (changelog.Debian.gz is for packages of other people's releases).
cp "$packaging/debian/changelog" "$doc/changelog"
gzip -9n "$doc/changelog" "$root"/usr/share/man/man1/*.1

# Whatever modes the build and the umask left: programs 755, everything else 644.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*

cp "$packaging/debian/control" "$packaging/debian/changelog" "$work/debian/"
cd "$work"

# The framework opens the X libraries of the window at run time instead of linking them, so
# no binary names them; an empty library linked to exactly those sonames lets
# dpkg-shlibdeps find their packages too. It lies in the package's tree only while
# dpkg-shlibdeps reads it. (JACK is opened the same way, but it is optional:
# without it the standalone uses ALSA, so it is only suggested.)
mkdir -p "$root/DEBIAN"
opened="$root/opened-at-run-time.so"
cc -shared -o "$opened" -x c /dev/null -Wl,--no-as-needed \
    -l:libX11.so.6 -l:libXext.so.6 -l:libXcursor.so.1 -l:libXinerama.so.1 -l:libXrender.so.1 -l:libXrandr.so.2

# Warnings about libraries whose symbols a binary does not use are left out: the empty
# library above uses none by design.
dpkg-shlibdeps --warnings=1 -Tdebian/plumo.substvars $elves debian/plumo/opened-at-run-time.so
rm "$opened"
echo "misc:Depends=" >> debian/plumo.substvars

dpkg-gencontrol -pplumo -v"$version" -Tdebian/plumo.substvars -P"$root"
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -STimestamp)
export SOURCE_DATE_EPOCH
deb="$out/plumo_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "$deb"
