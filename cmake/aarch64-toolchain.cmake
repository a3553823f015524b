# Toolchain: Linux on ARM64 via Debian's cross GCC 12, linked statically (a static
# position-independent program: no loader and no libraries needed on the target), and run
# here under qemu's user-mode emulation (cmake/qemu-run).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_target aarch64-linux-gnu)
set(CMAKE_C_COMPILER   ${_target}-gcc-12)
set(CMAKE_CXX_COMPILER ${_target}-g++-12)
set(CMAKE_FIND_ROOT_PATH /usr/${_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")
# Runs the test programs under qemu: add_test(COMMAND target), gtest_discover_tests, try_run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-run)
