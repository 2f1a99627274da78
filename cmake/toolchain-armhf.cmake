# Cross build for the device's own ABI: 32-bit ARM, Thumb-2 code, hard-float
# with NEON, with Debian's arm-linux-gnueabihf cross compiler.
#
# Libraries of the target (libpng, GoogleTest) come from Debian's :armhf
# multiarch packages, which put them with the target's own loader and C and
# C++ libraries under /lib/arm-linux-gnueabihf and /usr/lib/arm-linux-gnueabihf.
# Test programs run under qemu-arm against those libraries: the emulator's
# sysroot is the multiarch root "/", so the loader and the C library always
# come from one package (the cross compiler's copy of them in
# /usr/arm-linux-gnueabihf is used for linking only). scripts/setup-deps.sh
# installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(ORVANE_TARGET_FLAGS "-march=armv7-a -mthumb -mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${ORVANE_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ORVANE_TARGET_FLAGS}")

# Target libraries and packages only from the target's directories; build
# tools from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Every target program CMake and CTest run (tests, their discovery, the
# example client) runs under qemu-arm with the target's sysroot, and finds in
# its environment:
# - QEMU_LD_PREFIX, the sysroot, for the ARM programs it starts itself: with
#   binfmt_misc the kernel hands them to qemu-arm, which reads it there;
# - ORVANE_EMULATOR, the emulator, which runs such a program where no
#   binfmt_misc entry does (tests exec themselves through it then).
set(ORVANE_TARGET_SYSROOT "/" CACHE PATH "Root of the target's loader and libraries for the emulator")
find_program(ORVANE_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${ORVANE_QEMU_ARM};-L;${ORVANE_TARGET_SYSROOT}"
  "-E;QEMU_LD_PREFIX=${ORVANE_TARGET_SYSROOT};-E;ORVANE_EMULATOR=${ORVANE_QEMU_ARM}")
