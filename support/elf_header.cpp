// SPDX-License-Identifier: BSD-2-Clause
#include "support/elf_header.h"

#include <cerrno>
#include <cstddef>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The running program's ELF header, where the linker maps it (GNU ld and
// lld define it); weak, so that a program linked without it still links.
extern "C" const unsigned char __ehdr_start[] __attribute__((weak, visibility("hidden")));

namespace zarn {

namespace {

// e_type and e_machine lie at the same place in both classes.
static_assert(offsetof(Elf32_Ehdr, e_type) == offsetof(Elf64_Ehdr, e_type));
static_assert(offsetof(Elf32_Ehdr, e_machine) == offsetof(Elf64_Ehdr, e_machine));

// Builds the value from single bytes in the file's own order, so neither the host's byte order nor
// alignment matters. The bytes 3e 00 under ELFDATA2LSB and 00 3e under ELFDATA2MSB both give 0x3e,
// EM_X86_64. Any order but ELFDATA2LSB is taken as big-endian, so the order must be validated
// first.
int half_word(const unsigned char* bytes, int byte_order) {
    return byte_order == ELFDATA2LSB ? bytes[0] | bytes[1] << 8 : bytes[0] << 8 | bytes[1];
}

// Reads four bytes unconditionally; the caller first checks that at least SELFMAG are there.
bool has_magic(const unsigned char* bytes) {
    return bytes[EI_MAG0] == ELFMAG0 && bytes[EI_MAG1] == ELFMAG1 && bytes[EI_MAG2] == ELFMAG2 &&
           bytes[EI_MAG3] == ELFMAG3;
}

// Reads up to size bytes from the start of fd; the number read, or -1.
ssize_t read_front(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // End of file is no error: the short count goes back, and decode_elf_identity turns it
        // into a reason.
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

const char cannot_read[] = "cannot read it";

} // namespace

// Returns null on success, else a static string that is not to be freed. error_number is nonzero
// only when a system call failed, and identity is written only on success. Reading begins at the
// descriptor's current offset and moves it; fd stays open.
const char* read_open_elf_identity(int fd, elf_identity* identity, int* error_number) {
    *error_number = 0;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error_number = errno;
        return cannot_read;
    }
    // Tested before the read, since reading a pipe or a device could block or consume its data.
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    unsigned char bytes[sizeof(Elf64_Ehdr)];
    const ssize_t got = read_front(fd, bytes, elf_identity_size);
    if (got < 0) {
        *error_number = errno;
        return cannot_read;
    }
    return decode_elf_identity(bytes, static_cast<std::size_t>(got), identity);
}

// e_ident takes 16 bytes, e_type and e_machine two each: 20 bytes, enough for either class.
const std::size_t elf_identity_size = offsetof(Elf32_Ehdr, e_machine) + sizeof(Elf32_Half);

const char* decode_elf_identity(const unsigned char* bytes, std::size_t size,
                                elf_identity* identity) {
    // The magic is judged before the full length, so a 10-byte text is "not an ELF file", while 10
    // bytes that start with the magic are "too short for an ELF header".
    if (size < SELFMAG || !has_magic(bytes))
        return "not an ELF file";
    if (size < elf_identity_size)
        return "too short for an ELF header";
    const int elf_class = bytes[EI_CLASS];
    const int byte_order = bytes[EI_DATA];
    if (elf_class != ELFCLASS32 && elf_class != ELFCLASS64)
        return "unknown ELF class";
    if (byte_order != ELFDATA2LSB && byte_order != ELFDATA2MSB)
        return "unknown ELF byte order";
    *identity = {elf_class, byte_order, half_word(bytes + offsetof(Elf32_Ehdr, e_type), byte_order),
                 half_word(bytes + offsetof(Elf32_Ehdr, e_machine), byte_order)};
    return nullptr;
}

int open_elf_file(const char* path, int* error_number) {
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of executed
    // programs.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    *error_number = fd < 0 ? errno : 0;
    return fd;
}

const char* read_elf_identity(const char* path, elf_identity* identity, int* error_number) {
    const int fd = open_elf_file(path, error_number);
    if (fd < 0)
        return cannot_read;
    const char* reason = read_open_elf_identity(fd, identity, error_number);
    close(fd);
    return reason;
}

bool running_elf_identity(elf_identity* identity) {
    // The weak symbol's address is null when the linker did not define it.
    const unsigned char* header = __ehdr_start;
    return header != nullptr && decode_elf_identity(header, elf_identity_size, identity) == nullptr;
}

// The first difference wins: a 32-bit Arm object against a 64-bit x86-64 program gives elf_class,
// not machine. The type is held against ET_DYN rather than self.type, which plays no part.
elf_mismatch compare_for_loading(const elf_identity& object, const elf_identity& self) {
    if (object.elf_class != self.elf_class)
        return elf_mismatch::elf_class;
    if (object.byte_order != self.byte_order)
        return elf_mismatch::byte_order;
    if (object.machine != self.machine)
        return elf_mismatch::machine;
    if (object.type != ET_DYN)
        return elf_mismatch::type;
    return elf_mismatch::none;
}

// Every value but ELFCLASS32 is named 64-bit, which suits only a class that decode_elf_identity
// has accepted.
const char* elf_class_name(int elf_class) {
    return elf_class == ELFCLASS32 ? "32-bit" : "64-bit";
}

const char* elf_byte_order_name(int byte_order) {
    return byte_order == ELFDATA2LSB ? "little-endian" : "big-endian";
}

// Null for a machine outside the table, so the caller needs a fallback such as the number.
const char* elf_machine_name(int machine) {
    struct machine_name {
        int machine;
        const char* name;
    };
    static constexpr machine_name names[] = {
        {EM_386, "i386"},         {EM_X86_64, "x86-64"}, {EM_ARM, "Arm"},
        {EM_AARCH64, "AArch64"},  {EM_RISCV, "RISC-V"},  {EM_PPC, "PowerPC"},
        {EM_PPC64, "PowerPC64"},  {EM_S390, "S/390"},    {EM_MIPS, "MIPS"},
        {EM_SPARCV9, "SPARC V9"},
    };
    for (const machine_name& entry : names)
        if (entry.machine == machine)
            return entry.name;
    return nullptr;
}

} // namespace zarn
