#!/usr/bin/env bash
# The Debian package made from the build holds every file a user's system needs, where Debian's
# tools and the hosts look for them; carries the version `dravix --version` prints; depends on the
# package of every library its programs and plug-ins load; and passes lintian (no errors), the
# desktop entry and AppStream validators and man.
#   package-contents.sh BUILD
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath "$1")"
folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

deb="$("$root/packaging/make-deb.sh" "$build" "$folder")"
version="$("$build/dravix" --version | awk '{ print $2 }')"
[ "$(basename "$deb")" = "dravix_${version}_$(dpkg --print-architecture).deb" ] || fail "the package is $deb, not of version $version"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version, as dravix --version says"

files="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||')"
expected=(
    usr/bin/dravix usr/bin/dravix-peer usr/bin/kel-dravix
    "usr/lib/vst3/KEL Dravix.vst3/Contents/x86_64-linux/KEL Dravix.so"
    "usr/lib/lv2/KEL Dravix.lv2/libKEL Dravix.so" "usr/lib/lv2/KEL Dravix.lv2/manifest.ttl"
    "usr/lib/lv2/KEL Dravix.lv2/dsp.ttl" "usr/lib/lv2/KEL Dravix.lv2/presets.ttl"
    usr/share/man/man1/dravix.1.gz usr/share/man/man1/dravix-peer.1.gz usr/share/man/man1/kel-dravix.1.gz
    usr/share/bash-completion/completions/dravix
    usr/share/applications/audio.quorvel.dravix.desktop
    usr/share/icons/hicolor/256x256/apps/audio.quorvel.dravix.png
    usr/share/metainfo/audio.quorvel.dravix.metainfo.xml
    usr/share/doc/dravix/copyright usr/share/doc/dravix/changelog.gz
)
for preset in "$root"/resources/presets/*.preset; do
    expected+=("usr/share/vst3/presets/Quorvel Audio/KEL Dravix/$(basename "$preset" .preset).vstpreset")
done
for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$files" || fail "the package lacks /$file"
done

mkdir "$folder/root"
dpkg-deb -x "$deb" "$folder/root"
# Every library a binary names is in a package that Depends names.
depends="$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | awk '{ print $1 }')"
while read -r binary; do
    for library in $(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }'); do
        owners="$(dpkg -S "*/$library" 2> /dev/null | cut -d: -f1 | tr ', ' '\n\n' | sort -u)"
        [ -n "$owners" ] || { fail "no installed package has $library, which ${binary#"$folder"/root} needs"; continue; }
        found=0
        for owner in $owners; do
            grep -qxF "$owner" <<<"$depends" && found=1
        done
        [ $found -eq 1 ] || fail "Depends names none of $(paste -sd ' ' <<<"$owners"), which have $library that ${binary#"$folder"/root} needs"
    done
done < <(find "$folder/root" -type f \( -path '*/usr/bin/*' -o -name '*.so' \))

desktop-file-validate "$folder/root/usr/share/applications/audio.quorvel.dravix.desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$folder/root/usr/share/metainfo/audio.quorvel.dravix.metainfo.xml" > "$folder/appstream.log" \
    || { cat "$folder/appstream.log" >&2; fail "the AppStream metadata does not validate"; }
MANWIDTH=80 man -l "$folder/root/usr/share/man/man1/dravix.1.gz" 2> "$folder/man.log" | grep -q '^COMMANDS' \
    || { cat "$folder/man.log" >&2; fail "man does not show dravix(1)"; }
[ ! -s "$folder/man.log" ] || { cat "$folder/man.log" >&2; fail "man warns about dravix(1)"; }
lintian --fail-on error --no-tag-display-limit "$deb" > "$folder/lintian.log" 2>&1 \
    || { cat "$folder/lintian.log" >&2; fail "lintian finds errors"; }

[ $status -eq 0 ] && echo "package: $(basename "$deb") holds ${#expected[@]} files checked, validates and passes lintian"
exit $status
