# Cross build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu),
# used by scripts/checks/cross_arch.sh to check that kvarel-render renders the committed
# checksum songs to the same bytes there as on x86-64:
#
#   cmake -S . -B build/cross-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DCMAKE_BUILD_TYPE=Release -DKVAREL_SDL=OFF -DKVAREL_TESTS=OFF -DKVAREL_BENCH=OFF
#   cmake --build build/cross-aarch64 --target kvarel-render
#
# Programs of the build that run at build time (kvarel_mkdisk, which packs the built-in
# disk) are ARM programs too: CMake runs them through the emulator below, with the
# cross sysroot as their library root. The finished program runs the same way:
#   qemu-aarch64 -L /usr/aarch64-linux-gnu build/cross-aarch64/tools/kvarel-render ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KVAREL_CROSS_TRIPLE aarch64-linux-gnu)
set(KVAREL_CROSS_SYSROOT /usr/${KVAREL_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${KVAREL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KVAREL_CROSS_TRIPLE}-g++)

# Headers and libraries come from the cross sysroot only; build-time programs (cmake's
# own, ccache) from the host.
set(CMAKE_FIND_ROOT_PATH ${KVAREL_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${KVAREL_CROSS_SYSROOT})
