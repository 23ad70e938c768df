# What the cross toolchain files share: Debian's cross compilers for the
# triplet QUORVEL_CROSS_TRIPLET, its sysroot /usr/<triplet>, and qemu-user
# (QUORVEL_CROSS_QEMU) to run the tests, needed only when they are built.  The tests that need the LV2 host
# library are left out (there is no lilv for the target here); GoogleTest is
# built from Debian's sources in /usr/src/googletest.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QUORVEL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_CROSS_TRIPLET}-g++)

set(QUORVEL_CROSS_SYSROOT /usr/${QUORVEL_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${QUORVEL_CROSS_SYSROOT})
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
# Without qemu-user the plug-in builds all the same (a MOD tarball needs
# none); the tests then refuse to configure, naming the package.
find_program(QUORVEL_QEMU ${QUORVEL_CROSS_QEMU})
if(QUORVEL_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_QEMU} -L ${QUORVEL_CROSS_SYSROOT}
        -E LD_LIBRARY_PATH=${QUORVEL_CROSS_SYSROOT}/lib)
endif()
