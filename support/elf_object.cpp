// SPDX-License-Identifier: BSD-2-Clause
#include "support/elf_object.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

const char elf_function_missing[] = "its dynamic symbol table defines no function";

namespace {

// The structures of one ELF class; ELF32_ST_* and ELF64_ST_* are the same
// bit fields.
template <class header, class program, class section, class symbol> struct elf_types {
    using ehdr = header;
    using phdr = program;
    using shdr = section;
    using sym = symbol;
};
using elf32 = elf_types<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym>;
using elf64 = elf_types<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym>;

const char cannot_read[] = "cannot read it";

// The file as the checks see it: where it is open and how long it is, and
// the first failure of a read.
struct elf_file {
    int fd;
    std::uint64_t size;
    int* error_number;
};

bool inside(const elf_file& file, std::uint64_t offset, std::uint64_t length) {
    return offset <= file.size && length <= file.size - offset;
}

// Reads size bytes at offset, which lie inside the file; false when that
// fails or the file has become shorter meanwhile.
bool read_at(const elf_file& file, std::uint64_t offset, void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(file.fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *file.error_number = got < 0 ? errno : 0;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A table is read a block at a time: thousands of entries are a few reads,
// not one each.
constexpr std::size_t block_bytes = 32 * 1024;

// Hands each of the count entries at offset, which lie inside the file, to
// visit, in order, until it returns true. False when a read fails.
template <class entry, class visitor>
bool visit_entries(const elf_file& file, std::uint64_t offset, std::uint64_t count, visitor visit) {
    entry block[block_bytes / sizeof(entry)];
    for (std::uint64_t at = 0; at < count;) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - at, std::size(block)));
        if (!read_at(file, offset + at * sizeof(entry), block, size * sizeof(entry)))
            return false;
        for (std::size_t i = 0; i < size; ++i)
            if (visit(block[i]))
                return true;
        at += size;
    }
    return true;
}

// Counts are refused above these before they are multiplied by an entry's
// size, so that no product wraps.
static_assert(elf_max_sections <= UINT64_MAX / sizeof(Elf64_Shdr));
static_assert(elf_max_symbols <= UINT64_MAX / sizeof(Elf64_Sym));

template <class elf> struct elf_checker {
    using ehdr = typename elf::ehdr;
    using phdr = typename elf::phdr;
    using shdr = typename elf::shdr;
    using sym = typename elf::sym;

    const elf_file& file;
    ehdr header;

    const char* check_program_headers() const {
        if (header.e_phnum == 0)
            return "it has no program headers";
        if (header.e_phentsize != sizeof(phdr))
            return "its program headers have entries of an unknown size";
        if (!inside(file, header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(phdr)))
            return "its program headers lie outside the file";
        const char* reason = nullptr;
        bool dynamic = false;
        if (!visit_entries<phdr>(file, header.e_phoff, header.e_phnum, [&](const phdr& entry) {
                if (entry.p_type == PT_INTERP)
                    reason = "it names a program interpreter, as a program does";
                else if (entry.p_type == PT_DYNAMIC &&
                         !inside(file, entry.p_offset, entry.p_filesz))
                    reason = "its dynamic section lies outside the file";
                dynamic = dynamic || entry.p_type == PT_DYNAMIC;
                return reason != nullptr;
            }))
            return cannot_read;
        if (reason != nullptr)
            return reason;
        return dynamic ? nullptr : "it has no dynamic section";
    }

    bool read_section(std::uint64_t index, shdr* section) const {
        return read_at(file, header.e_shoff + index * sizeof(shdr), section, sizeof *section);
    }

    // The number of sections; one that does not fit e_shnum stands in the
    // first section header's sh_size.
    const char* section_count(std::uint64_t* count) const {
        if (header.e_shoff == 0)
            return "it has no section headers";
        if (header.e_shentsize != sizeof(shdr))
            return "its section headers have entries of an unknown size";
        *count = header.e_shnum;
        if (*count == 0) {
            shdr first;
            if (!inside(file, header.e_shoff, sizeof first))
                return "its section headers lie outside the file";
            if (!read_section(0, &first))
                return cannot_read;
            *count = first.sh_size;
        }
        if (*count > elf_max_sections)
            return "it claims more sections than any real object has";
        if (!inside(file, header.e_shoff, *count * sizeof(shdr)))
            return "its section headers lie outside the file";
        return nullptr;
    }

    // Whether the symbol's name, at name_at in the string table names,
    // is function followed by its terminator. Compared a piece at a time, so
    // that a name of any length fits.
    const char* has_name(const shdr& names, std::uint64_t name_at, const char* function,
                         bool* same) const {
        const std::size_t length = std::strlen(function) + 1;
        *same = false;
        if (name_at >= names.sh_size || length > names.sh_size - name_at)
            return nullptr;
        char piece[64];
        for (std::size_t done = 0; done < length; done += sizeof piece) {
            const std::size_t size = std::min(sizeof piece, length - done);
            if (!read_at(file, names.sh_offset + name_at + done, piece, size))
                return cannot_read;
            if (std::memcmp(piece, function + done, size) != 0)
                return nullptr;
        }
        *same = true;
        return nullptr;
    }

    static bool defines_function(const sym& symbol) {
        const int binding = ELF64_ST_BIND(symbol.st_info);
        const int type = ELF64_ST_TYPE(symbol.st_info);
        return symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
               (type == STT_FUNC || type == STT_GNU_IFUNC);
    }

    const char* find_function(const shdr& symbols, std::uint64_t count,
                              const char* function) const {
        if (symbols.sh_entsize != sizeof(sym))
            return "its dynamic symbol table has entries of an unknown size";
        if (symbols.sh_size / sizeof(sym) > elf_max_symbols)
            return "its dynamic symbol table claims more symbols than any real object has";
        if (!inside(file, symbols.sh_offset, symbols.sh_size))
            return "its dynamic symbol table lies outside the file";
        shdr names;
        if (symbols.sh_link >= count || !read_section(symbols.sh_link, &names))
            return symbols.sh_link >= count ? "its dynamic symbols have no names" : cannot_read;
        if (names.sh_type != SHT_STRTAB)
            return "its dynamic symbols have no names";
        if (!inside(file, names.sh_offset, names.sh_size))
            return "its dynamic symbols' names lie outside the file";
        const char* reason = elf_function_missing;
        if (!visit_entries<sym>(
                file, symbols.sh_offset, symbols.sh_size / sizeof(sym), [&](const sym& symbol) {
                    if (!defines_function(symbol))
                        return false;
                    bool same = false;
                    if (const char* failed = has_name(names, symbol.st_name, function, &same)) {
                        reason = failed;
                        return true;
                    }
                    if (same)
                        reason = nullptr;
                    return same;
                }))
            return cannot_read;
        return reason;
    }

    const char* check(const char* function) const {
        if (const char* reason = check_program_headers())
            return reason;
        std::uint64_t count = 0;
        if (const char* reason = section_count(&count))
            return reason;
        shdr symbols{};
        bool found = false;
        if (!visit_entries<shdr>(file, header.e_shoff, count, [&](const shdr& section) {
                symbols = section;
                found = section.sh_type == SHT_DYNSYM;
                return found;
            }))
            return cannot_read;
        return found ? find_function(symbols, count, function) : "it has no dynamic symbol table";
    }
};

template <class elf> const char* check_class(const elf_file& file, const char* function) {
    elf_checker<elf> checker{file, {}};
    if (file.size < sizeof checker.header)
        return "too short for an ELF header";
    if (!read_at(file, 0, &checker.header, sizeof checker.header))
        return cannot_read;
    return checker.check(function);
}

} // namespace

const char* check_shared_object(int fd, const char* function, int* error_number) {
    *error_number = 0;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error_number = errno;
        return cannot_read;
    }
    const elf_file file{fd, static_cast<std::uint64_t>(info.st_size), error_number};
    unsigned char ident[EI_NIDENT];
    if (file.size < sizeof ident)
        return "too short for an ELF header";
    if (!read_at(file, 0, ident, sizeof ident))
        return cannot_read;
    const int native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != native)
        return "not in this machine's byte order";
    if (ident[EI_CLASS] == ELFCLASS32)
        return check_class<elf32>(file, function);
    if (ident[EI_CLASS] == ELFCLASS64)
        return check_class<elf64>(file, function);
    return "unknown ELF class";
}

} // namespace zarn
