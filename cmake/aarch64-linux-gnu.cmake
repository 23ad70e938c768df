# Cross build for 64-bit ARM Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu); the tests run under qemu-user (qemu-aarch64).
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The tests that need the LV2 host library are left out (there is no arm64
# lilv here); GoogleTest is built from Debian's sources in /usr/src/googletest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(QUORVEL_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${QUORVEL_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The LV2 headers are the only pkg-config package of the cross build, and they
# are architecture-independent: the host's lv2.pc names /usr/include, which the
# cross compiler searches last, after its own system headers.

# -L makes qemu load the ARM dynamic loader from the sysroot, and
# LD_LIBRARY_PATH its libraries: the loader also searches the multiarch
# directories (/usr/lib/aarch64-linux-gnu), which the sysroot lacks, so qemu
# takes the machine's; once dpkg has the arm64 architecture (the package's
# cross build) they hold another build of the C library, which does not mix
# with the sysroot's loader (the tests hang in their first threads).
find_program(QUORVEL_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_QEMU_AARCH64} -L ${QUORVEL_AARCH64_SYSROOT}
    -E LD_LIBRARY_PATH=${QUORVEL_AARCH64_SYSROOT}/lib)
