// SPDX-License-Identifier: BSD-2-Clause
#include "support/elf_header.h"

#include "tests/test_util.h"

#include <cerrno>
#include <chrono>
#include <elf.h>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zarn {
namespace {

using test::scoped_temp_dir;

// The first bytes of an ELF file: magic, class, byte order, version, then
// e_type and e_machine in that byte order, padded with zeros to size.
std::string header(int elf_class, int byte_order, int type, int machine, std::size_t size = 64) {
    // Built with at least 20 bytes so that the writes up to index 19 stay in bounds even when a
    // shorter header is asked for; the resize at the end then cuts it. With size 3 only 0x7f, 'E'
    // and 'L' remain.
    std::string bytes(size < 20 ? 20 : size, '\0');
    bytes[0] = 0x7f;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[4] = static_cast<char>(elf_class);
    bytes[5] = static_cast<char>(byte_order);
    bytes[6] = 1;
    // Every byte order but 2 is laid out little-endian, so the invalid orders 0 and 3 still give a
    // header whose other fields are well formed.
    const bool little = byte_order != 2;
    // The type takes bytes 16 and 17, the machine 18 and 19. Machine 0x1234 is stored as 0x34 0x12
    // when little-endian and as 0x12 0x34 when big-endian.
    bytes[little ? 16 : 17] = static_cast<char>(type & 0xff);
    bytes[little ? 17 : 16] = static_cast<char>(type >> 8);
    bytes[little ? 18 : 19] = static_cast<char>(machine & 0xff);
    bytes[little ? 19 : 18] = static_cast<char>(machine >> 8);
    bytes.resize(size);
    return bytes;
}

struct decode_case {
    const char* what;
    std::string bytes;
    const char* reason; // null: decoded as identity
    elf_identity identity;
};

// The values are the ELF standard's own numbers, written out here rather than
// taken from the header under test.
TEST(DecodeElfIdentity, ReadsEachFieldInItsByteOrder) {
    // Machine 0x1234 has two different bytes, so reading it in the wrong order would give 0x3412.
    // The short rows fix which check wins: four bytes hold the whole magic and are "too short",
    // three do not and are "not an ELF file". The text row is longer than 20 bytes, so its magic
    // is what rejects it, not its length.
    const decode_case cases[] = {
        {"x86-64 shared object", header(2, 1, 3, 62), nullptr, {2, 1, 3, 62}},
        {"riscv64 executable", header(2, 1, 2, 243), nullptr, {2, 1, 2, 243}},
        {"big-endian 32-bit", header(1, 2, 3, 8), nullptr, {1, 2, 3, 8}},
        {"machine above 255, big-endian", header(1, 2, 3, 0x1234), nullptr, {1, 2, 3, 0x1234}},
        {"machine above 255, little-endian", header(2, 1, 3, 0x1234), nullptr, {2, 1, 3, 0x1234}},
        {"just the bytes up to e_machine", header(2, 1, 3, 62, 20), nullptr, {2, 1, 3, 62}},
        {"one byte short", header(2, 1, 3, 62, 19), "too short for an ELF header", {}},
        {"magic alone", header(2, 1, 3, 62, 4), "too short for an ELF header", {}},
        {"part of the magic", header(2, 1, 3, 62, 3), "not an ELF file", {}},
        {"empty", "", "not an ELF file", {}},
        {"text", "#!/bin/sh\nexit 0\n#################", "not an ELF file", {}},
        {"class 0", header(0, 1, 3, 62), "unknown ELF class", {}},
        {"class 3", header(3, 1, 3, 62), "unknown ELF class", {}},
        {"byte order 0", header(2, 0, 3, 62), "unknown ELF byte order", {}},
        {"byte order 3", header(2, 3, 3, 62), "unknown ELF byte order", {}},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.what);
        // No row expects -1, so a field the decoder leaves unwritten on success fails the
        // comparisons below.
        elf_identity seen = {-1, -1, -1, -1};
        const char* reason = decode_elf_identity(
            reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &seen);
        // EXPECT_STREQ takes two null pointers as equal and null against text as different, so
        // this one line covers both success and failure.
        EXPECT_STREQ(reason, c.reason);
        if (c.reason == nullptr) {
            EXPECT_EQ(seen.elf_class, c.identity.elf_class);
            EXPECT_EQ(seen.byte_order, c.identity.byte_order);
            EXPECT_EQ(seen.type, c.identity.type);
            EXPECT_EQ(seen.machine, c.identity.machine);
        }
    }
}

struct read_outcome {
    const char* reason;
    int error_number;
    elf_identity seen;
};

// read_elf_identity on path, in a thread of its own, so that a read held up
// by a FIFO without a writer fails the test after a deadline of its own
// rather than hanging it. Past the deadline a writer opens and closes the
// FIFO (a reader blocked in open lets it), which ends whatever waits on it.
read_outcome read_with_deadline(const std::string& path) {
    std::promise<read_outcome> promise;
    std::future<read_outcome> done = promise.get_future();
    std::thread reader([&path, &promise] {
        read_outcome outcome = {nullptr, -1, {}};
        outcome.reason = read_elf_identity(path.c_str(), &outcome.seen, &outcome.error_number);
        promise.set_value(outcome);
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "still reading after 10 s: held up by a FIFO without a writer";
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                close(writer);
        }
    }
    reader.join();
    return done.get();
}

// Files of every kind a plugin's name may turn out to be; a FIFO without a
// writer must not hold the reader up.
TEST(ReadElfIdentity, OnlyRegularFilesAreRead) {
    scoped_temp_dir temp;
    test::write_file(temp.file("object.so"), header(2, 2, 3, 21));
    test::write_file(temp.file("text.so"), "not really a shared object\n");
    test::write_file(temp.file("short.so"), header(2, 1, 3, 62, 12));
    test::make_dirs(temp.file("dir.so"));
    ASSERT_EQ(mkfifo(temp.file("fifo.so").c_str(), 0644), 0);
    struct read_case {
        const char* name;
        const char* reason;
        int error_number;
    };
    const read_case cases[] = {
        {"object.so", nullptr, 0},
        {"text.so", "not an ELF file", 0},
        {"short.so", "too short for an ELF header", 0},
        {"dir.so", "not a regular file", 0},
        {"fifo.so", "not a regular file", 0},
        {"missing.so", "cannot read it", ENOENT},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        const read_outcome outcome = read_with_deadline(temp.file(c.name));
        EXPECT_STREQ(outcome.reason, c.reason);
        EXPECT_EQ(outcome.error_number, c.error_number);
        if (c.reason == nullptr) {
            EXPECT_EQ(outcome.seen.elf_class, 2);
            EXPECT_EQ(outcome.seen.byte_order, 2);
            EXPECT_EQ(outcome.seen.type, 3);
            EXPECT_EQ(outcome.seen.machine, 21);
        }
    }
}

// The header in memory is the one of this test program's file, and says
// what the compiler made it for.
TEST(RunningElfIdentity, IsThatOfThisProgramsFile) {
    elf_identity running = {}, file = {};
    ASSERT_TRUE(running_elf_identity(&running));
    int error_number = 0;
    // A wrong path gives a reason here, and the ASSERT stops the test before the empty identity is
    // compared.
    ASSERT_STREQ(read_elf_identity(ZARN_BINARY_DIR "/tests/elf_header_test", &file, &error_number),
                 nullptr);
    EXPECT_EQ(running.elf_class, file.elf_class);
    EXPECT_EQ(running.byte_order, file.byte_order);
    EXPECT_EQ(running.machine, file.machine);
    // Compared with the file rather than a fixed number, because the type depends on whether the
    // program was linked as position independent (3) or not (2).
    EXPECT_EQ(running.type, file.type);
    EXPECT_EQ(running.elf_class, sizeof(void*) == 8 ? 2 : 1);
    EXPECT_EQ(running.byte_order, __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 2);
}

TEST(CompareForLoading, FirstDifferenceInTheLoadersOrder) {
    // The object's type is not matched against this one: type 3 is accepted below, while type 2,
    // the same as here, is a mismatch.
    const elf_identity self = {2, 1, 2, 62}; // an executable loads shared objects
    struct compare_case {
        elf_identity object;
        elf_mismatch expected;
    };
    // Rows that differ in several fields fix the order: class, byte order, machine, type. {1, 2,
    // 2, 243} is wrong in all four and must report the class; {2, 1, 2, 243} is wrong in the last
    // two and must report the machine.
    const compare_case cases[] = {
        {{2, 1, 3, 62}, elf_mismatch::none},        {{1, 1, 3, 62}, elf_mismatch::elf_class},
        {{1, 2, 2, 243}, elf_mismatch::elf_class},  {{2, 2, 3, 62}, elf_mismatch::byte_order},
        {{2, 2, 2, 243}, elf_mismatch::byte_order}, {{2, 1, 3, 243}, elf_mismatch::machine},
        {{2, 1, 2, 243}, elf_mismatch::machine},    {{2, 1, 2, 62}, elf_mismatch::type},
        {{2, 1, 1, 62}, elf_mismatch::type},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.object.elf_class << " " << c.object.byte_order << " "
                                          << c.object.type << " " << c.object.machine);
        EXPECT_EQ(compare_for_loading(c.object, self), c.expected);
    }
}

// Numbers from the ELF standard's machine table.
TEST(ElfMachineName, KnownMachinesByTheirUsualNames) {
    EXPECT_STREQ(elf_machine_name(62), "x86-64");
    EXPECT_STREQ(elf_machine_name(243), "RISC-V");
    EXPECT_STREQ(elf_machine_name(183), "AArch64");
    // A number without a name gives null, not a placeholder text, so a caller has to check before
    // printing it.
    EXPECT_EQ(elf_machine_name(0), nullptr);
    EXPECT_EQ(elf_machine_name(0x7fff), nullptr);
}

} // namespace
} // namespace zarn
