# Windows x86-64 with clang, the Linux build's compiler (the DSP's vector code is written for it),
# on Debian's MinGW-w64: its headers, C runtime, GCC's libstdc++ with POSIX threads, and its
# linker. Programs built for Windows run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Clang looks for MinGW's GCC under a version it can read ("12"), where Debian names it
# "12-posix": a folder of links lays it out so, beside the MinGW headers and libraries.
if(DEFINED ENV{DRAVIX_WINDOWS_CACHE})
    set(dravix_mingw_root "$ENV{DRAVIX_WINDOWS_CACHE}/mingw-root")
else()
    set(dravix_mingw_root "$ENV{HOME}/.cache/dravix-windows/mingw-root")
endif()
file(GLOB dravix_mingw_gcc LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
if(NOT dravix_mingw_gcc)
    message(FATAL_ERROR "MinGW-w64's GCC with POSIX threads is missing (g++-mingw-w64-x86-64-posix)")
endif()
list(GET dravix_mingw_gcc 0 dravix_mingw_gcc)
get_filename_component(dravix_mingw_version "${dravix_mingw_gcc}" NAME)
string(REPLACE "-posix" "" dravix_mingw_version "${dravix_mingw_version}")
if(NOT EXISTS "${dravix_mingw_root}/lib/gcc/x86_64-w64-mingw32/${dravix_mingw_version}")
    file(MAKE_DIRECTORY "${dravix_mingw_root}/lib/gcc/x86_64-w64-mingw32")
    file(CREATE_LINK /usr/x86_64-w64-mingw32 "${dravix_mingw_root}/x86_64-w64-mingw32" SYMBOLIC)
    file(CREATE_LINK "${dravix_mingw_gcc}" "${dravix_mingw_root}/lib/gcc/x86_64-w64-mingw32/${dravix_mingw_version}" SYMBOLIC)
endif()
# The target goes in the C flags as well: libpng makes its configuration header by running the
# compiler itself with those flags, and without the target clang would preprocess for Linux.
set(CMAKE_C_FLAGS_INIT "--target=x86_64-w64-mingw32 --sysroot=${dravix_mingw_root}")
set(CMAKE_CXX_FLAGS_INIT "--sysroot=${dravix_mingw_root}")
# GCC's runtime with POSIX threads calls winpthread, which clang's driver links after that runtime
# only when told -pthread.
set(dravix_link "--sysroot=${dravix_mingw_root} -pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${dravix_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${dravix_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${dravix_link}")
