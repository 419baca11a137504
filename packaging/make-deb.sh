#!/usr/bin/env bash
# Makes dravix_VERSION_ARCH.deb from a built tree: installs it as /usr into a staging folder,
# strips the binaries, adds what Debian expects (compressed manual pages, copyright, changelog,
# AppStream metadata, checksums) and takes Depends from the binaries with dpkg-shlibdeps.
# Prints the package's path. The version is the project's, from the build.
#   make-deb.sh BUILD OUTDIR
# DEBFULLNAME and DEBEMAIL, as Debian's tools read them, name the maintainer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 2 ] || { echo "usage: make-deb.sh BUILD OUTDIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
out="$(cd "$2" && pwd)"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "make-deb.sh: $build is not a configured build" >&2; exit 1; }
arch="$(dpkg --print-architecture)"
maintainer="${DEBFULLNAME:-Quorvel Audio} <${DEBEMAIL:-dravix@quorvel.invalid}>"
# The date the package's changelog and metadata carry: the last commit's, so that the same source
# gives the same package.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"

# Everything is made beside the package's place and renamed into it when complete.
work="$(mktemp -d "$out/.dravix-deb.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/root"
DESTDIR="$stage" cmake --install "$build" --prefix /usr > /dev/null

elf_files() { find "$stage" -type f \( -path '*/usr/bin/*' -o -name '*.so' \) | sort; }
while read -r f; do
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
done < <(elf_files)

doc="$stage/usr/share/doc/dravix"
mkdir -p "$doc" "$stage/usr/share/metainfo"
cp "$root/packaging/debian/copyright" "$doc/copyright"
date_rfc="$(date -u -d "@$SOURCE_DATE_EPOCH" -R)"
sed -e "s/@VERSION@/$version/g" -e "s/@MAINTAINER@/$maintainer/" -e "s/@DATE@/$date_rfc/" \
    "$root/packaging/debian/changelog.in" | gzip -9n > "$doc/changelog.gz"
sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@DRAVIX_RELEASE_DATE@/$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)/" \
    "$root/packaging/desktop/audio.quorvel.dravix.metainfo.xml.in" > "$stage/usr/share/metainfo/audio.quorvel.dravix.metainfo.xml"
gzip -9n "$stage"/usr/share/man/man1/*.1

# Files readable by all and written by root alone; only the programs are executable (a plug-in is
# loaded, not run).
chmod -R u=rwX,go=rX "$stage"
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage"/usr/bin/*

# dpkg-shlibdeps reads the control file of a source tree; a minimal one stands in for it.
mkdir -p "$work/debian" "$stage/DEBIAN"
printf 'Source: dravix\n\nPackage: dravix\nArchitecture: any\n' > "$work/debian/control"
depends="$(cd "$work" && elf_files | sed "s|^$work/||" | xargs -d '\n' dpkg-shlibdeps -O 2> "$work/shlibdeps.log" \
    | sed -n 's/^shlibs:Depends=//p')" || { cat "$work/shlibdeps.log" >&2; exit 1; }
[ -n "$depends" ] || { cat "$work/shlibdeps.log" >&2; echo "make-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

installed_size="$(du -sk --apparent-size "$stage/usr" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@MAINTAINER@/$maintainer/" \
    -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
    "$root/packaging/debian/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

deb="dravix_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$work/$deb" > /dev/null
mv "$work/$deb" "$out/$deb"
echo "$out/$deb"
