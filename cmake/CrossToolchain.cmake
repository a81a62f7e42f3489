# Toolchain for an ARM board: Debian's cross compilers (crossbuild-essential-<arch>) against a Debian root of the
# target architecture that holds the project's libraries (scripts/cross-build prepares it), with the programs run
# under qemu-user, the root as their library path. Give -DQLX_CROSS_ARCH=arm64|armhf -DQLX_CROSS_ROOT=<root>.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QLX_CROSS_ARCH QLX_CROSS_ROOT)
if(QLX_CROSS_ARCH STREQUAL "arm64")
    set(CMAKE_SYSTEM_PROCESSOR aarch64)
    set(QLX_CROSS_TRIPLET aarch64-linux-gnu)
    set(QLX_CROSS_QEMU qemu-aarch64)
elseif(QLX_CROSS_ARCH STREQUAL "armhf")
    set(CMAKE_SYSTEM_PROCESSOR arm)
    set(QLX_CROSS_TRIPLET arm-linux-gnueabihf)
    set(QLX_CROSS_QEMU qemu-arm)
else()
    message(FATAL_ERROR "QLX_CROSS_ARCH must be arm64 or armhf, not '${QLX_CROSS_ARCH}'")
endif()
if(NOT IS_DIRECTORY "${QLX_CROSS_ROOT}/usr/lib/${QLX_CROSS_TRIPLET}")
    message(FATAL_ERROR "QLX_CROSS_ROOT '${QLX_CROSS_ROOT}' is not a ${QLX_CROSS_ARCH} root")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QLX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QLX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QLX_CROSS_TRIPLET})
set(CMAKE_SYSROOT ${QLX_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH ${QLX_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the root's .pc files only and prefixes their paths with it.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${QLX_CROSS_ROOT}/usr/lib/${QLX_CROSS_TRIPLET}/pkgconfig:${QLX_CROSS_ROOT}/usr/lib/pkgconfig:${QLX_CROSS_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QLX_CROSS_ROOT}")

# Test discovery and ctest run the target's programs under user-mode emulation, their libraries from the root.
find_program(QLX_CROSS_QEMU_PATH ${QLX_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QLX_CROSS_QEMU_PATH} -L ${QLX_CROSS_ROOT})
