// SPDX-License-Identifier: BSD-2-Clause
#include "support/alloc.h"

#include "tests/test_util.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace zarn {
namespace {

// A huge request makes malloc fail at once, without touching memory. Under
// AddressSanitizer such a request aborts in the allocator instead, unless the
// sanitizer was told to hand back null.
bool allocator_can_fail() {
#ifdef ZARN_TEST_ASAN
    // An unset ASAN_OPTIONS counts as no, and the option is looked for as a substring because it
    // may stand anywhere among others in the variable.
    const char* options = std::getenv("ASAN_OPTIONS");
    return options != nullptr && std::strstr(options, "allocator_may_return_null=1") != nullptr;
#else
    return true;
#endif
}

// A macro and not a function, since GTEST_SKIP returns from the function it stands in: from a
// helper it would leave only the helper, and the test would go on to the huge request.
#define REQUIRE_FAILING_ALLOCATOR()                                                                \
    do {                                                                                           \
        if (!allocator_can_fail())                                                                 \
            GTEST_SKIP() << "AddressSanitizer aborts on huge requests; run with "                  \
                            "ASAN_OPTIONS=allocator_may_return_null=1";                            \
    } while (0)

// The reports below spell this value out as 9223372036854775807, so a change here must be made
// there too.
constexpr std::uint64_t huge = UINT64_MAX / 2;
void* kept_block = nullptr;

TEST(AllocTest, ZeroSizeGivesUsableByte) {
    auto* block = static_cast<unsigned char*>(alloc_or_die(0));
    ASSERT_NE(block, nullptr);
    block[0] = 0xa5; // the sanitizer build catches a block smaller than 1 byte
    EXPECT_EQ(block[0], 0xa5);
    std::free(block);
}

TEST(AllocTest, CallocWithZeroCountOrSizeGivesOneZeroedByte) {
    const struct { std::uint64_t count, size; } cases[] = {{0, 8}, {8, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << ", size " << c.size);
        auto* block = static_cast<unsigned char*>(calloc_or_die(c.count, c.size));
        ASSERT_NE(block, nullptr);
        // Only the first byte may be looked at, because a product of zero promises no more than
        // one.
        EXPECT_EQ(block[0], 0);
        std::free(block);
    }
}

TEST(AllocTest, CallocZeroFillsWholeBlock) {
    auto* block = static_cast<unsigned char*>(calloc_or_die(100, 3));
    ASSERT_NE(block, nullptr);
    // The bound is the product, 100 * 3. The assertion in the loop stops at the first byte that is
    // not zero, so a bad block gives one failure and not up to 300.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;
    std::free(block);
}

TEST(AllocTest, ReallocToZeroKeepsOneByteBlock) {
    auto* block = static_cast<char*>(alloc_or_die(16));
    std::memcpy(block, "keep this", 10);
    // realloc(p, 0) may free p and return null; the block must survive instead.
    auto* shrunk = static_cast<char*>(realloc_or_die(block, 0));
    ASSERT_NE(shrunk, nullptr);
    // One byte is all that is left of the text, so it is compared alone; a string comparison would
    // read past the block.
    EXPECT_EQ(shrunk[0], 'k');
    std::free(shrunk);
}

TEST(AllocTest, ReallocOfNullAllocates) {
    auto* block = static_cast<char*>(realloc_or_die(nullptr, 16));
    ASSERT_NE(block, nullptr);
    // Filling all 16 bytes lets the sanitizer build catch a block that is too short.
    std::memset(block, 'x', 16);
    std::free(block);
}

TEST(AllocTest, ReallocGrowingKeepsContent) {
    auto* block = static_cast<char*>(alloc_or_die(4));
    std::memcpy(block, "abc", 4);
    // The result replaces the old pointer, which is no longer valid once the block has moved.
    block = static_cast<char*>(realloc_or_die(block, 1 << 20));
    EXPECT_STREQ(block, "abc");
    block[(1 << 20) - 1] = 'z';
    std::free(block);
}

TEST(AllocTest, StrdupCopiesWithTerminator) {
    const char* cases[] = {"", "a", "some longer text with spaces"};
    for (const char* text : cases) {
        char* copy = strdup_or_die(text);
        // This compares addresses, not text: the copy must be a block of its own, or the free
        // below would be handed a string literal.
        ASSERT_NE(copy, text);
        EXPECT_STREQ(copy, text);
        std::free(copy);
    }
}

// The report is matched exactly, apart from the warning line that
// AddressSanitizer writes when it hands back null for a huge request.
class report_matcher : public ::testing::MatcherInterface<const std::string&> {
  public:
    explicit report_matcher(std::string expected) : expected_(std::move(expected)) {}
    bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
        return without_sanitizer_lines(text) == expected_;
    }
    void DescribeTo(std::ostream* os) const override {
        *os << "is the report " << ::testing::PrintToString(expected_);
    }

  private:
    // A line is dropped only if it both begins with "==" and mentions "Sanitizer". The rest is
    // kept byte for byte, so the empty line that opens a report still counts in the comparison.
    static std::string without_sanitizer_lines(const std::string& text) {
        std::string kept;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // The end lies one past the line feed, so a kept line keeps its own. For "\nout" the
            // first line is the single byte 0 to 1, and the second, with no line feed, runs to the
            // end of the text.
            end = end == std::string::npos ? text.size() : end + 1;
            std::string_view line(text.data() + start, end - start);
            if (line.substr(0, 2) != "==" || line.find("Sanitizer") == std::string_view::npos)
                kept.append(line);
            start = end;
        }
        return kept;
    }
    std::string expected_;
};

::testing::Matcher<const std::string&> is_report(std::string expected) {
    // The matcher returned takes ownership of the new object, so nothing here frees it.
    return ::testing::MakeMatcher(new report_matcher(std::move(expected)));
}

// Writes straight to the descriptor, so the marker does not depend on a later flush. The longest
// int takes 11 characters, 18 with the text around it, so the buffer cannot be too small. A failed
// write ends the child with 99, which no test here expects.
void write_hook_marker(int status) {
    char text[32];
    int length = std::snprintf(text, sizeof text, "hook(%d)\n", status);
    if (write(STDERR_FILENO, text, static_cast<std::size_t>(length)) < 0)
        _exit(99);
}

// Each failing request runs in a death-test child, so the module variables
// set here never reach the other tests.
struct oom_case {
    const char* name;
    std::function<void()> request;
    const char* report; // the exact text on standard error
};

TEST(AllocDeathTest, ExhaustionReportsSizeAndExitsWithOne) {
    REQUIRE_FAILING_ALLOCATOR();
    const oom_case cases[] = {
        {"alloc", [] { alloc_or_die(huge); },
         "\nout of memory allocating 9223372036854775807 bytes\n"},
        {"realloc of a block",
         [] {
             // Kept in a global so the leak checker sees the failed block as reachable.
             kept_block = alloc_or_die(8);
             realloc_or_die(kept_block, huge);
         },
         "\nout of memory allocating 9223372036854775807 bytes\n"},
        {"realloc of null", [] { realloc_or_die(nullptr, huge); },
         "\nout of memory allocating 9223372036854775807 bytes\n"},
        {"calloc", [] { calloc_or_die(huge, 1); },
         "\nout of memory allocating 9223372036854775807 bytes\n"},
        // (2^32 + 1) * 2^32 wraps to 2^32 in 64 bits; the report shows the wrapped product.
        {"calloc overflowing",
         [] { calloc_or_die((std::uint64_t{1} << 32) + 1, std::uint64_t{1} << 32); },
         "\nout of memory allocating 4294967296 bytes\n"},
        {"direct report", [] { report_out_of_memory(0); }, "\nout of memory allocating 0 bytes\n"},
    };
    for (const oom_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request runs in the child alone, while the parent checks status and standard error.
        // A request that returned would fail the case, since the child must exit by itself.
        EXPECT_EXIT(c.request(), ::testing::ExitedWithCode(1), is_report(c.report));
    }
}

TEST(AllocDeathTest, ReportCarriesProgramName) {
    REQUIRE_FAILING_ALLOCATOR();
    EXPECT_EXIT(
        {
            set_alloc_program_name("prog");
            alloc_or_die(huge);
        },
        ::testing::ExitedWithCode(1),
        is_report("\nprog: out of memory allocating 9223372036854775807 bytes\n"));
}

TEST(AllocDeathTest, HookRunsAfterReportWithStatusOne) {
    REQUIRE_FAILING_ALLOCATOR();
    // Twice the huge count is 2^64 - 2, which still fits in 64 bits, so the report shows the true
    // product. The exact match also fixes the order: report first, then hook.
    EXPECT_EXIT(
        {
            exit_cleanup_hook = write_hook_marker;
            calloc_or_die(huge, 2);
        },
        ::testing::ExitedWithCode(1),
        is_report("\nout of memory allocating 18446744073709551614 bytes\nhook(1)\n"));
}

TEST(AllocDeathTest, FatalExitCallsHookWithStatus) {
    EXPECT_EXIT(
        {
            exit_cleanup_hook = write_hook_marker;
            fatal_exit(7);
        },
        ::testing::ExitedWithCode(7), ::testing::Eq(std::string("hook(7)\n")));
    // The hook set above lived in that child only, so this one exits without a marker and standard
    // error must be empty.
    EXPECT_EXIT(fatal_exit(3), ::testing::ExitedWithCode(3), ::testing::Eq(std::string()));
}

TEST(AllocDeathTest, FatalExitFlushesStreams) {
    test::scoped_temp_dir dir;
    const std::string path = dir.file("pending");
    // A plain exit flushes what is still buffered; _exit would lose it.
    EXPECT_EXIT(
        {
            std::FILE* stream = fopen_stream(path.c_str(), "w");
            if (stream == nullptr)
                _exit(98);
            std::fputs("buffered text", stream);
            fatal_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The stream was never closed, so the text can be here only if the exit flushed it.
    EXPECT_EQ(test::read_file(path), "buffered text");
}

TEST(AllocTest, StreamWrappersPassResultsThrough) {
    test::scoped_temp_dir dir;
    // Cleared first, so that the ENOENT checked below must come from this call.
    errno = 0;
    EXPECT_EQ(fopen_stream(dir.file("missing/file").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    std::FILE* stream = fopen_stream(dir.file("first").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    // On success the same stream object comes back, now on the second file, so it is closed once,
    // through either name.
    std::FILE* again = freopen_stream(dir.file("second").c_str(), "w", stream);
    ASSERT_EQ(again, stream);
    std::fputs("into second", again);
    std::fclose(again);
    EXPECT_EQ(test::read_file(dir.file("first")), "");
    EXPECT_EQ(test::read_file(dir.file("second")), "into second");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The stream takes over the write end, and its fclose both flushes the text and closes the
    // descriptor; only the read end is left to close by hand.
    std::FILE* writer = fdopen_stream(fds[1], "w");
    ASSERT_NE(writer, nullptr);
    std::fputs("piped", writer);
    std::fclose(writer);
    char buffer[16] = {};
    // Five bytes fit in the pipe, so the writer does not block though nobody is reading yet.
    // Reading at most 15 into the zeroed buffer leaves a terminator for the string comparison.
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer - 1), 5);
    EXPECT_STREQ(buffer, "piped");
    close(fds[0]);
}

} // namespace
} // namespace zarn
