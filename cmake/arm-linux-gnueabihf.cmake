# Cross build for 32-bit ARM Linux (armhf) with Debian's cross compilers
# (g++-arm-linux-gnueabihf); the tests run under qemu-user (qemu-arm).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# The target is Debian's armhf baseline, the compiler's own default: ARMv7,
# VFPv3-D16, hard-float calling convention, no NEON.  So no -march or -mfpu
# here: a board without NEON must load the library, and check_library.sh
# holds the library's ARM attributes to that.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUORVEL_CROSS_TRIPLET arm-linux-gnueabihf)
set(QUORVEL_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
