#!/usr/bin/env bash
# Installs the package into a clean Debian 12 root, made by mmdebstrap from the machine's own apt
# sources, and checks inside it what a user does first: apt-get install pulls the dependencies,
# dravix renders the example with a built-in preset, lv2ls lists the plug-in, the VST3 answers a
# host's first calls, man shows the pages; then apt-get remove leaves none of the package's files.
# The root is made in a temporary folder and removed afterwards. Needs root (chroot).
#   check-clean-root.sh DEB
# Inside the root it runs itself as: check-clean-root.sh --inside DEB
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

# Answers as a VST3 host's first calls do: the module's entry, its factory, the audio effect's
# class by name, the module's exit. Nothing from the build tree: the interfaces are laid out here.
vst3_probe='
import ctypes, sys
module = ctypes.CDLL(sys.argv[1])
module.ModuleEntry.restype = ctypes.c_bool
module.ModuleEntry.argtypes = [ctypes.c_void_p]
module.ModuleExit.restype = ctypes.c_bool
module.GetPluginFactory.restype = ctypes.c_void_p
if not module.ModuleEntry(module._handle):
    sys.exit("ModuleEntry failed")
factory = module.GetPluginFactory()
if not factory:
    sys.exit("GetPluginFactory gave no factory")
# IPluginFactory: queryInterface, addRef, release, getFactoryInfo, countClasses, getClassInfo, ...
table = ctypes.cast(factory, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))).contents
class ClassInfo(ctypes.Structure):
    _fields_ = [("cid", ctypes.c_char * 16), ("cardinality", ctypes.c_int32),
                ("category", ctypes.c_char * 32), ("name", ctypes.c_char * 64)]
count = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)(table[4])(factory)
class_info = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ClassInfo))(table[5])
classes = []
for i in range(count):
    info = ClassInfo()
    if class_info(factory, i, ctypes.byref(info)) == 0:
        classes.append((info.category.decode(), info.name.decode()))
ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)(table[2])(factory)
module.ModuleExit()
if ("Audio Module Class", "KEL Dravix") not in classes:
    sys.exit("the factory offers no KEL Dravix audio module: %r" % classes)
print("VST3: the factory offers %r" % classes)
'

inside() {
    local deb="$1"
    export DEBIAN_FRONTEND=noninteractive
    cd /tmp
    ! dpkg -s libsndfile1 > /dev/null 2>&1 || fail "the clean root already has libsndfile1"
    apt-get install -y -q "$deb" > apt-install.log 2>&1 || { cat apt-install.log >&2; fail "apt-get install of the package failed"; }
    dpkg -s libsndfile1 > /dev/null 2>&1 || fail "installing the package did not pull libsndfile1"
    echo "installed $(dpkg-query -W -f='${Package} ${Version}' dravix) and $(grep -c '^Setting up' apt-install.log) packages in all"

    [ "$(command -v dravix)" = /usr/bin/dravix ] || fail "dravix is not /usr/bin/dravix"
    dravix render noisy-voice.wav out.wav --preset noisy-room || fail "dravix render of the example failed"
    dravix measure out.wav || fail "dravix measure of the output failed"

    apt-get install -y -q --no-install-recommends lilv-utils man-db python3 > apt-tools.log 2>&1 \
        || { cat apt-tools.log >&2; fail "the checking tools did not install"; }
    lv2ls | grep -qx 'urn:quorvel:dravix' || fail "lv2ls does not list urn:quorvel:dravix"
    echo "lv2ls lists urn:quorvel:dravix"
    python3 -c "$vst3_probe" "/usr/lib/vst3/KEL Dravix.vst3/Contents/x86_64-linux/KEL Dravix.so" || fail "the VST3 does not load"
    for page in dravix kel-dravix dravix-peer; do
        MANWIDTH=80 man "$page" 2> man.log | grep -q "^NAME" || { cat man.log >&2; fail "man $page shows no page"; }
    done
    MANWIDTH=80 man dravix | grep -qE '^ +render$' || fail "man dravix has no render section"
    echo "man shows dravix(1), kel-dravix(1) and dravix-peer(1)"

    # What the package put there: its files, and the folders no other package shares.
    local owned=()
    while read -r path; do
        [ -f "$path" ] || [ -L "$path" ] && owned+=("$path")
    done < <(dpkg -L dravix)
    owned+=("/usr/lib/vst3/KEL Dravix.vst3" "/usr/lib/lv2/KEL Dravix.lv2" "/usr/share/doc/dravix"
            "/usr/share/vst3/presets/Quorvel Audio")
    apt-get remove -y -q dravix > apt-remove.log 2>&1 || { cat apt-remove.log >&2; fail "apt-get remove failed"; }
    for path in "${owned[@]}"; do
        [ ! -e "$path" ] || fail "apt-get remove left $path"
    done
    [ "$(dpkg-query -W -f='${db:Status-Status}' dravix 2> /dev/null || echo not-installed)" = not-installed ] \
        || fail "dpkg still holds dravix after apt-get remove"
    echo "apt-get remove left none of the package's ${#owned[@]} files and folders"
}

if [ "${1:-}" = "--inside" ]; then
    inside "$2"
    exit
fi

[ $# -eq 1 ] || { echo "usage: check-clean-root.sh DEB" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || fail "making a root with mmdebstrap and entering it takes root"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deb="$(realpath "$1")"
sources=""
for candidate in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    [ -s "$candidate" ] && { sources="$candidate"; break; }
done
[ -n "$sources" ] || fail "no Debian apt sources on this machine to make the root from"
command -v mmdebstrap > /dev/null || fail "mmdebstrap is not installed"

start=$(date +%s)
# The null format makes the root in a temporary folder, runs the hooks in it and removes it.
mmdebstrap --quiet --mode=root --variant=apt --format=null \
    --customize-hook="copy-in '$deb' '$root/examples/noisy-voice.wav' '$root/packaging/check-clean-root.sh' /tmp" \
    --customize-hook="chroot \"\$1\" bash /tmp/check-clean-root.sh --inside '/tmp/$(basename "$deb")'" \
    bookworm /dev/null "$sources"
echo "clean root: every check passed in $(($(date +%s) - start)) s"
