# Everything comes from Debian's packages: JUCE's modules and the libraries below.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
