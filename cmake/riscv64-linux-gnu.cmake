# SPDX-License-Identifier: BSD-2-Clause
# Cross build for riscv64 Linux with clang and Debian's riscv64 binutils:
#   cmake -S . -B build/riscv64 -G Ninja --toolchain cmake/riscv64-linux-gnu.cmake
# clang finds the cross C library, crt files and libstdc++ that Debian's
# libc6-dev-riscv64-cross, libgcc-12-dev-riscv64-cross and
# libstdc++-12-dev-riscv64-cross put under /usr/riscv64-linux-gnu by itself.
# Programs built this way run under qemu-riscv64 (qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(zarn_cross_triple riscv64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${zarn_cross_triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${zarn_cross_triple})
# GNU ld of the cross binutils; clang picks riscv64-linux-gnu-ld.bfd.
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=bfd)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=bfd)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=bfd)
# LLVM 14's LTO does not take the float ABI from the bitcode on riscv64 and
# makes soft-float code, which GNU ld will not link with the lp64d C library.
# Only for IPO links: without a plugin loaded the option is an error.
set(CMAKE_C_LINK_OPTIONS_IPO -Wl,-plugin-opt=-target-abi=lp64d)
set(CMAKE_CXX_LINK_OPTIONS_IPO -Wl,-plugin-opt=-target-abi=lp64d)

# A toolchain file that includes this one may set any of these first, for
# example the archiver to zarn-ar.
foreach(tool ar ranlib nm readelf objcopy objdump strip)
  string(TOUPPER ${tool} variable)
  if(CMAKE_${variable})
    continue()
  endif()
  find_program(CMAKE_${variable} ${zarn_cross_triple}-${tool})
  if(NOT CMAKE_${variable})
    message(FATAL_ERROR "${zarn_cross_triple}-${tool} is missing: apt-get install -y binutils-${zarn_cross_triple}")
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${zarn_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Runs the programs of this build (tests, try_run) on the build machine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L /usr/${zarn_cross_triple})
endif()
