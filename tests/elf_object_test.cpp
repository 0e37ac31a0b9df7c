// SPDX-License-Identifier: BSD-2-Clause
#include "support/elf_object.h"

#include "tests/test_util.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <unistd.h>

namespace zarn {
namespace {

using test::scoped_temp_dir;

// The structures of one ELF class.
template <class header, class program, class section, class symbol, unsigned char class_value>
struct elf_types {
    using ehdr = header;
    using phdr = program;
    using shdr = section;
    using sym = symbol;
    // The class byte travels with the types, so a file built from them declares in e_ident the
    // same class its structures have.
    static constexpr unsigned char elf_class = class_value;
};
using elf32 = elf_types<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym, ELFCLASS32>;
using elf64 = elf_types<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym, ELFCLASS64>;

// The smallest shared object the check passes, in this machine's byte order:
// the ELF header, program headers (a dynamic section and a note), section
// headers (none, the dynamic symbol table, its names) and the two tables,
// one symbol "onload" defined as a global function; the section headers
// last, as linkers put them. Each case changes one
// field of it.
template <class elf> struct tiny_object {
    // The members stand in file order, the ELF header at offset 0 as the format demands. The empty
    // braces zero every field the constructor leaves alone, which also gives the null symbol and
    // the null section that entry 0 of each table has to be.
    typename elf::ehdr header{};
    typename elf::phdr programs[2]{};
    typename elf::sym symbols[2]{};
    // Offset 0 is the empty name, "onload" fills 1 to 6 and its terminator is at 7. The array is
    // far longer than that so that a test can put a long name at offset 8 and leave the first one
    // in place.
    char names[128] = "\0onload";
    typename elf::shdr sections[3]{};

    // Fills in an object the check accepts, so that a case changing one thing can put the answer
    // down to that change.
    tiny_object() {
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = elf::elf_class;
        header.e_ident[EI_DATA] =
            __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_version = EV_CURRENT;
        header.e_ehsize = sizeof header;
        // Offsets inside this struct serve as file offsets, because bytes() writes the struct from
        // its start. For 64-bit the program headers are at 64, the symbols at 176, the names at
        // 224 and the section headers at 352, with the end at 544.
        header.e_phoff = offsetof(tiny_object, programs);
        header.e_phentsize = sizeof programs[0];
        header.e_phnum = 2;
        header.e_shoff = offsetof(tiny_object, sections);
        header.e_shentsize = sizeof sections[0];
        header.e_shnum = 3;
        // The dynamic section borrows the symbols' bytes. Its contents are no real dynamic
        // entries; the cases depend only on the entry being there and its range lying within the
        // file.
        programs[0].p_type = PT_DYNAMIC;
        programs[0].p_offset = offsetof(tiny_object, symbols);
        programs[0].p_filesz = sizeof symbols;
        // A second entry lets one case turn it into PT_INTERP while the dynamic section stays, so
        // that the interpreter alone is what gets refused. Its offset and size remain zero.
        programs[1].p_type = PT_NOTE;
        sections[1].sh_type = SHT_DYNSYM;
        sections[1].sh_offset = offsetof(tiny_object, symbols);
        sections[1].sh_size = sizeof symbols;
        sections[1].sh_entsize = sizeof symbols[0];
        // For a symbol table sh_link is the index of the section that holds its names, here
        // sections[2].
        sections[1].sh_link = 2;
        sections[2].sh_type = SHT_STRTAB;
        sections[2].sh_offset = offsetof(tiny_object, names);
        sections[2].sh_size = sizeof names;
        symbols[1].st_name = 1;
        // The binding is in the high four bits and the type in the low four: 1 << 4 | 2 gives 0x12
        // for a global function.
        symbols[1].st_info = static_cast<unsigned char>(STB_GLOBAL << 4 | STT_FUNC);
        // An index other than SHN_UNDEF, which is 0, marks the symbol as defined.
        symbols[1].st_shndx = 1;
    }

    // Copies the object as it lies in memory, so numbers are in the machine's own byte order, as
    // EI_DATA says. Inserting a member moves the ones after it, and the offsetof expressions
    // follow.
    std::string bytes() const {
        return std::string(reinterpret_cast<const char*>(this), sizeof *this);
    }
};

// check_shared_object on a file of these bytes.
const char* check_bytes(const scoped_temp_dir& temp, const std::string& bytes, int* error_number,
                        const char* function = "onload") {
    // Calls with the same temp share this one file name, so each has to finish before the next
    // begins.
    const std::string path = temp.file("object.so");
    test::write_file(path, bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and this function
    // has one to return.
    EXPECT_GE(fd, 0);
    const char* reason = check_shared_object(fd, function, error_number);
    close(fd);
    return reason;
}

struct object_case {
    const char* what;
    std::string bytes;
    const char* reason; // null: loadable
};

// Builds the table for one ELF class. Sizes and offsets are written with sizeof and offsetof, so
// the same text serves both classes although their structures differ in size.
template <class elf> std::vector<object_case> object_cases() {
    using object = tiny_object<elf>;
    // Each call starts from a new object, so no change carries over into another case. The lambda
    // takes a reference and alters the object before its bytes are copied.
    const auto changed = [](auto change) {
        object o;
        change(o);
        return o.bytes();
    };
    const std::string whole = object().bytes();
    // These replace the 0x12 of onload's st_info. A weak or indirect function is expected to count
    // as exported; a local one, or a global symbol that is data, is not.
    const unsigned char local_function = STB_LOCAL << 4 | STT_FUNC;
    const unsigned char global_object = STB_GLOBAL << 4 | STT_OBJECT;
    const unsigned char weak_function = STB_WEAK << 4 | STT_FUNC;
    const unsigned char indirect_function = STB_GLOBAL << 4 | STT_GNU_IFUNC;
    const char* const more_sections = "it claims more sections than any real object has";
    // One change can spoil several parts, and the expected reason is then that of the part
    // examined first. The 64-bit file cut inside the symbols is 180 bytes long: its program
    // headers end at 176 and survive, while the dynamic section and the section headers are both
    // lost, and the dynamic section is the one named.
    std::vector<object_case> cases = {
        {"complete", whole, nullptr},
        {"weak onload", changed([&](object& o) { o.symbols[1].st_info = weak_function; }), nullptr},
        {"indirect onload", changed([&](object& o) { o.symbols[1].st_info = indirect_function; }),
         nullptr},
        {"section count in the first section header", changed([](object& o) {
             // In ELF, an e_shnum of 0 with section headers present means that the count is in
             // sh_size of the first one, for files with too many sections for the 16-bit field.
             o.header.e_shnum = 0;
             o.sections[0].sh_size = 3;
         }),
         nullptr},
        {"cut inside the ELF header", whole.substr(0, sizeof(typename elf::ehdr) - 1),
         "too short for an ELF header"},
        {"cut inside the program headers", whole.substr(0, offsetof(object, programs) + 10),
         "its program headers lie outside the file"},
        {"cut inside the section headers", whole.substr(0, offsetof(object, sections) + 10),
         "its section headers lie outside the file"},
        {"cut inside the symbols", whole.substr(0, offsetof(object, symbols) + 4),
         "its dynamic section lies outside the file"},
        {"no program headers", changed([](object& o) { o.header.e_phnum = 0; }),
         "it has no program headers"},
        {"program header entries too small", changed([](object& o) { --o.header.e_phentsize; }),
         "its program headers have entries of an unknown size"},
        {"program headers past the end", changed([](object& o) { o.header.e_phoff = sizeof o; }),
         "its program headers lie outside the file"},
        {"program headers at an offset that wraps",
         changed([](object& o) { o.header.e_phoff = static_cast<decltype(o.header.e_phoff)>(-8); }),
         "its program headers lie outside the file"},
        {"a program interpreter", changed([](object& o) { o.programs[1].p_type = PT_INTERP; }),
         "it names a program interpreter, as a program does"},
        {"no dynamic section", changed([](object& o) { o.programs[0].p_type = PT_NOTE; }),
         "it has no dynamic section"},
        {"dynamic section past the end",
         changed([](object& o) { o.programs[0].p_filesz = sizeof o - o.programs[0].p_offset + 1; }),
         "its dynamic section lies outside the file"},
        {"no section headers", changed([](object& o) { o.header.e_shoff = 0; }),
         "it has no section headers"},
        {"section header entries too large", changed([](object& o) { ++o.header.e_shentsize; }),
         "its section headers have entries of an unknown size"},
        {"more sections than the file holds", changed([](object& o) { o.header.e_shnum = 4; }),
         "its section headers lie outside the file"},
        {"section count in the first header, which lies past the end", changed([](object& o) {
             o.header.e_shnum = 0;
             // The first header would begin exactly at the end of the file, so not even the count
             // can be read.
             o.header.e_shoff = sizeof o;
         }),
         "its section headers lie outside the file"},
        {"section count in the first header, which the end cuts", changed([](object& o) {
             o.header.e_shnum = 0;
             // One byte later than the last place where a whole header fits. For 64-bit that is
             // 544 - 64 + 1 = 481, so the header would end at 545, one past the end.
             o.header.e_shoff = sizeof o - sizeof o.sections[0] + 1;
         }),
         "its section headers lie outside the file"},
        {"section count in the first header, at the bound", changed([](object& o) {
             o.header.e_shnum = 0;
             // The bound itself is still an allowed count, so the expected complaint is about the
             // file, which holds just three headers.
             o.sections[0].sh_size = elf_max_sections;
         }),
         "its section headers lie outside the file"},
        {"section count in the first header, beyond the bound", changed([](object& o) {
             o.header.e_shnum = 0;
             // One more than the bound, and the reason changes to the count itself although the
             // headers would not fit either: the count is judged before the range.
             o.sections[0].sh_size = elf_max_sections + 1;
         }),
         more_sections},
        {"section count in the first header, too large", changed([](object& o) {
             o.header.e_shnum = 0;
             // All bits set, the largest count the field can hold; decltype picks the field's
             // width, which differs between the classes.
             o.sections[0].sh_size = static_cast<decltype(o.sections[0].sh_size)>(-1);
         }),
         more_sections},
        {"only a static symbol table",
         changed([](object& o) { o.sections[1].sh_type = SHT_SYMTAB; }),
         "it has no dynamic symbol table"},
        {"symbol entries of another size", changed([](object& o) { ++o.sections[1].sh_entsize; }),
         "its dynamic symbol table has entries of an unknown size"},
        {"symbols past the end", changed([](object& o) { o.sections[1].sh_size += sizeof o; }),
         "its dynamic symbol table lies outside the file"},
        {"symbol count at the bound",
         changed([](object& o) { o.sections[1].sh_size = elf_max_symbols * sizeof o.symbols[0]; }),
         "its dynamic symbol table lies outside the file"},
        {"symbol count beyond the bound", changed([](object& o) {
             // One symbol more than in the case above, which expects the range to be named. Here
             // too the bound on the count has to come before the comparison with the file's size.
             o.sections[1].sh_size = (elf_max_symbols + 1) * sizeof o.symbols[0];
         }),
         "its dynamic symbol table claims more symbols than any real object has"},
        {"a one-entry symbol table, onload just after it",
         changed([](object& o) { o.sections[1].sh_size = sizeof o.symbols[0]; }),
         elf_function_missing},
        {"names linked to no section", changed([](object& o) { o.sections[1].sh_link = 3; }),
         "its dynamic symbols have no names"},
        {"names linked to a section of another kind",
         changed([](object& o) { o.sections[2].sh_type = SHT_PROGBITS; }),
         "its dynamic symbols have no names"},
        {"names past the end", changed([](object& o) { o.sections[2].sh_size = sizeof o; }),
         "its dynamic symbols' names lie outside the file"},
        {"onload undefined", changed([](object& o) { o.symbols[1].st_shndx = SHN_UNDEF; }),
         elf_function_missing},
        {"onload local", changed([&](object& o) { o.symbols[1].st_info = local_function; }),
         elf_function_missing},
        {"onload a data object", changed([&](object& o) { o.symbols[1].st_info = global_object; }),
         elf_function_missing},
        {"onloadx", changed([](object& o) { o.names[7] = 'x'; }), elf_function_missing},
        {"onloa", changed([](object& o) { o.names[6] = '\0'; }), elf_function_missing},
        {"name at the end of the names",
         changed([](object& o) { o.symbols[1].st_name = sizeof o.names - 1; }),
         elf_function_missing},
        {"name past the end of the names",
         changed([](object& o) { o.symbols[1].st_name = 0x7fff; }), elf_function_missing},
        {"another byte order", changed([](object& o) {
             // Flips whatever order the constructor chose, so the case holds on machines of either
             // byte order.
             o.header.e_ident[EI_DATA] =
                 o.header.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
         }),
         "not in this machine's byte order"},
        {"unknown class", changed([](object& o) { o.header.e_ident[EI_CLASS] = 3; }),
         "unknown ELF class"},
        {"identification cut short", whole.substr(0, 8), "too short for an ELF header"},
    };
    // A count whose product with the entry size wraps to the three headers
    // there are: taken, the sections would be looked through as if it fit.
    if constexpr (std::is_same_v<elf, elf64>)
        cases.push_back({"section count in the first header, wrapping when multiplied",
                         changed([](object& o) {
                             o.header.e_shnum = 0;
                             // With 64-byte headers, (2^58 + 3) * 64 is 2^64 + 192, which leaves
                             // 192 in 64 bits, the size of three headers. A 32-bit sh_size could
                             // not hold such a count, hence the case for one class alone.
                             o.sections[0].sh_size = (std::uint64_t{1} << 58) + 3;
                         }),
                         more_sections});
    return cases;
}

// Runs every case of one class through a file on disk; the trace names the class and the case when
// an expectation fails.
template <class elf> void expect_object_cases(const char* class_name) {
    scoped_temp_dir temp;
    for (const object_case& c : object_cases<elf>()) {
        SCOPED_TRACE(std::string(class_name) + ": " + c.what);
        // Starts at -1 so that the 0 expected below has to be written by the check. A malformed
        // file is no system error, so 0 is expected with a reason as well as without.
        int error_number = -1;
        EXPECT_STREQ(check_bytes(temp, c.bytes, &error_number), c.reason);
        EXPECT_EQ(error_number, 0);
    }
}

TEST(CheckSharedObject, EachMissingPartNamed64) {
    expect_object_cases<elf64>("64-bit");
}

// The same table in the other class: the check has to go by the file's class byte and not by the
// pointer size of the program running it.
TEST(CheckSharedObject, EachMissingPartNamed32) {
    expect_object_cases<elf32>("32-bit");
}

// A name is compared whole, however long: at the size of the pieces it is
// read in, across them, and to its terminator.
TEST(CheckSharedObject, LongNamesAreComparedWhole) {
    struct name_case {
        std::size_t length; // of the looked-up name, all 'f' but for the case's change
        std::string in_table;
        const char* reason;
    };
    // Without a second argument changed_at is npos, which is never below the length, so the name
    // stays all 'f'.
    const auto name = [](std::size_t length, std::size_t changed_at = std::string::npos) {
        std::string text(length, 'f');
        if (changed_at < length)
            text[changed_at] = 'g';
        return text;
    };
    // The lengths lie on both sides of 64, and the changed letter is at the start, beyond 64 and
    // at the very end. The last two rows differ in length alone: a table name that goes on after
    // the looked-up one ends, and one that ends a letter early, must both fail to match.
    const name_case cases[] = {
        {63, name(63), nullptr},
        {64, name(64), nullptr},
        {100, name(100), nullptr},
        {100, name(100, 99), elf_function_missing},
        {100, name(100, 70), elf_function_missing},
        {100, name(100, 0), elf_function_missing},
        {64, name(65), elf_function_missing},
        {100, name(99), elf_function_missing},
    };
    scoped_temp_dir temp;
    for (const name_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " against " + c.in_table);
        tiny_object<elf64> o;
        // The names start at 8, and the strict comparison keeps a byte for the terminator: 8 + 100
        // = 108 is below 128.
        ASSERT_LT(8 + c.in_table.size(), sizeof o.names);
        // Offset 8 is the first byte after the terminator of "onload". The extra byte copied is
        // the new name's own terminator.
        std::memcpy(o.names + 8, c.in_table.c_str(), c.in_table.size() + 1);
        o.symbols[1].st_name = 8;
        int error_number = -1;
        // The temporary string made by name() lives to the end of this statement, so the pointer
        // stays valid throughout the check.
        EXPECT_STREQ(check_bytes(temp, o.bytes(), &error_number, name(c.length).c_str()), c.reason);
        EXPECT_EQ(error_number, 0);
    }
}

// What the build's own compiler and linker make: a plugin, a program with
// an interpreter, and a static PIE, which has a dynamic section and a
// dynamic symbol table but exports nothing; and LLVM's gold plugin, a real
// one, where it is installed (its machine is not this function's concern).
TEST(CheckSharedObject, FilesTheLinkerMade) {
    const char* const llvm_gold = "/usr/lib/llvm-14/lib/LLVMgold.so";
    struct file_case {
        const char* path;
        const char* reason;
    };
    // The static PIE has no interpreter to be refused for, so it passes the structural checks and
    // fails only at the lookup of the function.
    const file_case cases[] = {
        {ZARN_FIXTURE_PLUGIN_PATH, nullptr},
        {ZARN_FIXTURE_PIE_PATH, "it names a program interpreter, as a program does"},
        {ZARN_FIXTURE_STATIC_PIE_PATH, elf_function_missing},
        {llvm_gold, nullptr},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.path);
        // Only this file may be absent. The fixtures come from the build, and one that cannot be
        // opened fails the test below.
        if (c.path == std::string(llvm_gold) && !test::file_exists(llvm_gold))
            continue; // Debian: llvm-14
        const int fd = open(c.path, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int error_number = -1;
        EXPECT_STREQ(check_shared_object(fd, "onload", &error_number), c.reason);
        EXPECT_EQ(error_number, 0);
        // A prefix of the exported name must not match, so the plugin accepted above is now
        // refused; the other files keep their reason. Using the same descriptor again also
        // requires that the check not depend on where an earlier one left the file position.
        EXPECT_STREQ(check_shared_object(fd, "onloa", &error_number),
                     c.reason == nullptr ? elf_function_missing : c.reason);
        close(fd);
    }
}

// Failures of the system calls, unlike malformed files, are reported with one general reason, and
// the error number tells the cause.
TEST(CheckSharedObject, AFailedReadIsTold) {
    const int fd = open("/", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int error_number = 0;
    // A directory: fstat gives a size, the first read fails.
    EXPECT_STREQ(check_shared_object(fd, "onload", &error_number), "cannot read it");
    close(fd);
    // No descriptor is ever -1, so the first system call on it fails with EBADF, which has to
    // reach the caller through error_number.
    EXPECT_EQ(check_shared_object(-1, "onload", &error_number), std::string("cannot read it"));
    EXPECT_EQ(error_number, EBADF);
}

} // namespace
} // namespace zarn
