# SPDX-License-Identifier: BSD-2-Clause
# How the three programs are linked: static or not (ZARN_STATIC_PROGRAMS),
# position-independent or not (ZARN_PIE). Sets CMAKE_POSITION_INDEPENDENT_CODE
# for every target made after it, and zarn_program_link_options and
# ZARN_PROGRAMS_STATIC / ZARN_PROGRAMS_PIE, what the build really makes.

# The sanitizers' runtimes need dynamic linking.
set(ZARN_PROGRAMS_STATIC OFF)
if(ZARN_STATIC_PROGRAMS AND NOT (ZARN_SANITIZE OR ZARN_BUILD_FUZZERS))
  set(ZARN_PROGRAMS_STATIC ON)
endif()
set(ZARN_PROGRAMS_PIE ${ZARN_PIE})

# A static PIE needs the C library's start file for one (glibc's rcrt1.o,
# there only when glibc was built with --enable-static-pie; Debian's riscv64
# cross libc has none).
if(ZARN_PROGRAMS_STATIC AND ZARN_PROGRAMS_PIE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("#include <string>
    int main(int argc, char** argv) { return std::string(argv[argc - 1]).size() > 1; }"
    ZARN_STATIC_PIE_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT ZARN_STATIC_PIE_LINKS)
    message(NOTICE "zarn: the toolchain links no static PIE (its C library has no start file for one, "
      "such as glibc's rcrt1.o): the static programs are not position-independent. "
      "-DZARN_PIE=OFF asks for that outright; -DZARN_STATIC_PROGRAMS=OFF makes dynamic PIEs")
    set(ZARN_PROGRAMS_PIE OFF)
  endif()
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ${ZARN_PROGRAMS_PIE})

if(ZARN_PROGRAMS_STATIC AND ZARN_PROGRAMS_PIE)
  # -static-pie links the C++ runtime statically by itself, and must do it
  # alone: with -static-libstdc++ beside it, g++ and clang++ put
  # "-Bstatic -lstdc++ -Bdynamic" on the link line, the linker takes the
  # shared libc.so.6 after the -Bdynamic, and the program, a PIE that needs
  # libc.so.6 but has no dynamic loader, jumps to address 0 at its start.
  set(zarn_program_link_options -static-pie)
elseif(ZARN_PROGRAMS_STATIC)
  # Without the dynamic loader a start costs what a static C program's does.
  set(zarn_program_link_options -static -static-libstdc++ -static-libgcc)
else()
  # A shared C++ runtime would double the start-up cost of a program this
  # small.
  set(zarn_program_link_options -static-libstdc++ -static-libgcc)
  if(ZARN_PROGRAMS_PIE)
    list(APPEND zarn_program_link_options -pie)
  else()
    list(APPEND zarn_program_link_options -no-pie)
  endif()
endif()
