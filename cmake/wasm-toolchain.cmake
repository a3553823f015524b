# Toolchain: 32-bit WebAssembly under WASI (wasm32-wasi), with Debian's clang 14, lld 14,
# wasi-libc and the wasm32 builds of libc++ and libc++abi. The program is the module
# matpow.wasm, run by cmake/wasm-run under node and by the web page.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
set(CMAKE_EXECUTABLE_SUFFIX_C .wasm)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)
set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# C++ headers: libc++'s, then wasi-libc's. No C++ exceptions: the wasm32 libc++abi has none
# (see errors/raise.h for how failures reach the outermost handler instead). Mutable globals,
# so that the module can export its stack pointer to the host (see platform/wasm).
set(CMAKE_CXX_FLAGS_INIT
  "-isystem /usr/lib/llvm-14/include/wasm32-wasi/c++/v1 -isystem /usr/include/wasm32-wasi -fno-exceptions -mmutable-globals")
set(CMAKE_C_FLAGS_INIT "-isystem /usr/include/wasm32-wasi -mmutable-globals")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L/usr/lib/wasm32-wasi -L/usr/lib/llvm-14/lib/wasm32-wasi")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lc++ -lc++abi")
# Runs the modules: add_test(COMMAND target), try_run, and `make run PRESET=wasm`.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wasm-run)
