// SPDX-License-Identifier: BSD-2-Clause
// What an ELF file's header says about where it can be loaded: its class,
// byte order, machine and type, read from a file or from the running
// program's own header, and compared as a dynamic loader compares them.
#pragma once

#include <cstddef>

namespace zarn {

struct elf_identity {
    int elf_class;  // ELFCLASS32 or ELFCLASS64
    int byte_order; // ELFDATA2LSB or ELFDATA2MSB
    int type;       // ET_DYN for a shared object
    int machine;    // EM_*
};

// The bytes decode_elf_identity needs: the identification up to e_machine.
extern const std::size_t elf_identity_size;

// Null with *identity filled in, or a static reason: "too short for an ELF
// header", "not an ELF file", "unknown ELF class", "unknown ELF byte order".
const char* decode_elf_identity(const unsigned char* bytes, std::size_t size,
                                elf_identity* identity);

// The same for the file at path, which is opened without blocking (a FIFO
// is not waited for) and read only if it is a regular file. A failed
// system call gives "cannot read it" with its errno in *error_number; a file
// of another kind gives "not a regular file". *error_number is 0 otherwise.
const char* read_elf_identity(const char* path, elf_identity* identity, int* error_number);

// The two halves of read_elf_identity, for a caller that reads more of the
// file: path opened as it opens it (a descriptor, or -1 with errno in
// *error_number), and the identity read from the start of that descriptor.
int open_elf_file(const char* path, int* error_number);
const char* read_open_elf_identity(int fd, elf_identity* identity, int* error_number);

// The running program's header as it lies in memory (the linker's
// __ehdr_start). False when the program was linked without it.
bool running_elf_identity(elf_identity* identity);

// The first reason a program of identity self cannot load object, in the
// order class, byte order, machine, type; none when it can.
enum class elf_mismatch { none, elf_class, byte_order, machine, type };
elf_mismatch compare_for_loading(const elf_identity& object, const elf_identity& self);

// "32-bit" or "64-bit"; "little-endian" or "big-endian".
const char* elf_class_name(int elf_class);
const char* elf_byte_order_name(int byte_order);
// The architecture's usual name for the machines programs are commonly
// built for ("x86-64", "RISC-V"), null for others.
const char* elf_machine_name(int machine);

} // namespace zarn
