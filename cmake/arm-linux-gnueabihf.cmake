# Cross build for 32-bit ARM Linux (armhf) with Debian's cross compilers
# (g++-arm-linux-gnueabihf); the tests run under qemu-user (qemu-arm).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# The target is Debian's armhf baseline, the compiler's own default: ARMv7,
# VFPv3-D16, hard-float calling convention, no NEON.  So no -march or -mfpu
# here: a board without NEON must load the library, and check_library.sh
# holds the library's ARM attributes to that.
#
# The tests that need the LV2 host library are left out (there is no armhf
# lilv here); GoogleTest is built from Debian's sources in /usr/src/googletest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(QUORVEL_ARMHF_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${QUORVEL_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The LV2 headers are the only pkg-config package of the cross build, and they
# are architecture-independent: the host's lv2.pc names /usr/include, which the
# cross compiler searches last, after its own system headers.

# -L makes qemu load the ARM dynamic loader and libraries from the sysroot.
# The loader also searches the multiarch directory (/lib/<triplet>), which
# the sysroot lacks, so qemu falls back to the build machine's: where dpkg has
# a foreign architecture, that holds another build of the C library, and the
# two do not mix (a crash in the first pthread_create).  LD_LIBRARY_PATH, set
# for the emulated program alone, puts the sysroot's libraries first.
find_program(QUORVEL_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_QEMU_ARM} -L ${QUORVEL_ARMHF_SYSROOT}
    -E LD_LIBRARY_PATH=${QUORVEL_ARMHF_SYSROOT}/lib)
