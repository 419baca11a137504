# Everything comes from Debian's packages: JUCE's modules and the libraries below.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
if(WIN32)
    # Debian's JUCE leaves out the image and compression libraries it bundles, and Debian ships
    # none of the libraries below for MinGW but zlib: cmake/windows/libraries.sh cross-builds
    # them into DRAVIX_WINDOWS_PREFIX, whose pkg-config files these searches read.
    set(DRAVIX_WINDOWS_PREFIX "$ENV{HOME}/.cache/dravix-windows/prefix" CACHE PATH "The cross-built libraries for Windows")
    set(ENV{PKG_CONFIG_LIBDIR} "${DRAVIX_WINDOWS_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
    # That prefix is outside MinGW's root, where the toolchain otherwise looks for libraries.
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
    pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
    pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
    pkg_check_modules(IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
    return()
endif()
pkg_check_modules(CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
