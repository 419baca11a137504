#!/usr/bin/env bash
# Cross-builds the libraries the Windows plug-in links that Debian ships for Linux alone (fftw3f,
# pugixml, libjpeg-turbo, libpng), static and from Debian's own source packages, into a prefix
# outside the repository that later builds reuse: ${DRAVIX_WINDOWS_CACHE:-~/.cache/dravix-windows}.
# Each library is built once; its stamp names the source version it came from.
#   cmake/windows/libraries.sh            prints the prefix when every library is there
set -euo pipefail
shopt -s inherit_errexit

cache="${DRAVIX_WINDOWS_CACHE:-$HOME/.cache/dravix-windows}"
prefix="$cache/prefix"
host=x86_64-w64-mingw32
toolchain="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/toolchain.cmake"
jobs="$(nproc)"
# fftw's own build uses MinGW's GCC, which keeps 32-byte vectors on a Windows stack it cannot
# align that far; moves that need no alignment keep its AVX code from faulting there. The CMake
# builds use the toolchain file's clang, which aligns the stack.
vector_moves="-Wa,-muse-unaligned-vector-move"
mkdir -p "$cache/sources" "$prefix"

# A list of Debian 12's source packages of our own, handed to apt through its options: the
# machine's apt configuration stays as it is.
apt_dir="$cache/apt"
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Sandbox::User=root")
apt_ready=""
prepare_apt() {
    [ -n "$apt_ready" ] && return 0
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    cat > "$apt_dir/sources.list.d/debian-sources.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get "${apt_options[@]}" update -qq >&2
    apt_ready=1
}

# Unpacks a source package once and prints its folder.
unpack() {
    local package="$1"
    local found
    found="$(find "$cache/sources" -mindepth 1 -maxdepth 1 -type d -name "$package-*" -print -quit)"
    if [ -z "$found" ]; then
        prepare_apt
        (cd "$cache/sources" && apt-get "${apt_options[@]}" source -qq "$package" > "$cache/sources/$package.log" 2>&1) ||
            { echo "dravix: fetching Debian's source of $package failed; apt's output is in $cache/sources/$package.log" >&2; exit 1; }
        found="$(find "$cache/sources" -mindepth 1 -maxdepth 1 -type d -name "$package-*" -print -quit)"
    fi
    echo "$found"
}

built() { [ -f "$prefix/.built-$1" ]; }
stamp() { echo "$2" > "$prefix/.built-$1"; }

# On a machine whose builds take turns, DRAVIX_BUILD_LOCK names the command each configure and
# compile step runs under (`flock FILE`), so that the downloads and unpacking hold no turn.
locked() { ${DRAVIX_BUILD_LOCK:-} "$@"; }

# A failed step says where its output went.
failed() { echo "dravix: cross-building $1 failed; its output is in $cache/build/$1.log" >&2; exit 1; }

cmake_library() {
    local name="$1" source="$2"; shift 2
    local dir="$cache/build/$name"
    rm -rf "$dir"
    { locked cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" &&
      locked cmake --build "$dir" --parallel "$jobs" && cmake --install "$dir"; } > "$cache/build/$name.log" 2>&1 || failed "$name"
    rm -rf "$dir"
}

mkdir -p "$cache/build"

if ! built pugixml; then
    src="$(unpack pugixml)"
    echo "dravix: cross-building $(basename "$src")" >&2
    cmake_library pugixml "$src" -DPUGIXML_BUILD_TESTS=OFF
    stamp pugixml "$(basename "$src")"
fi

if ! built libpng; then
    src="$(unpack libpng1.6)"
    echo "dravix: cross-building $(basename "$src")" >&2
    cmake_library libpng "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
    stamp libpng "$(basename "$src")"
fi

if ! built libjpeg; then
    src="$(unpack libjpeg-turbo)"
    echo "dravix: cross-building $(basename "$src")" >&2
    cmake_library libjpeg "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    # The framework's JPEG loader reads the library's header inside a namespace of its own after
    # <windows.h>, whose rpcndr.h makes the Windows jconfig.h skip its `boolean`: the loader then
    # finds no `boolean` in its namespace. Keep the typedef whatever came first; it names the same
    # type as rpcndr.h's. The loader reads the library's internal header too.
    sed -i 's/^#ifndef __RPCNDR_H__.*$/#if 1/' "$prefix/include/jconfig.h"
    cp "$src/jpegint.h" "$prefix/include/"
    stamp libjpeg "$(basename "$src")"
fi

if ! built fftw3f; then
    src="$(unpack fftw3)"
    echo "dravix: cross-building $(basename "$src") (single precision, SSE2 and AVX)" >&2
    dir="$cache/build/fftw3f"
    rm -rf "$dir" && mkdir -p "$dir"
    # MinGW's C library has no aligned allocation that fftw knows of: it aligns its own.
    { (cd "$dir" && locked "$src/configure" --host=$host CFLAGS="-O3 $vector_moves" --prefix="$prefix" --enable-float \
           --enable-sse2 --enable-avx --with-our-malloc --enable-static --disable-shared --disable-fortran \
           --disable-doc --disable-threads) &&
      locked make -C "$dir" -j "$jobs" && make -C "$dir" install; } > "$cache/build/fftw3f.log" 2>&1 || failed fftw3f
    rm -rf "$dir"
    stamp fftw3f "$(basename "$src")"
fi

echo "$prefix"
