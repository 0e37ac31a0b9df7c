// SPDX-License-Identifier: BSD-2-Clause
#include "support/concat.h"

#include "support/alloc.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace zarn {
namespace {

// The sentinel attribute asks for at least one variable argument; an empty
// list, whose first element is the terminator, is still a valid call.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsentinel"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#endif
std::uint64_t empty_total_length() {
    return concat_total_length(nullptr);
}
char* empty_concat_into(char* destination) {
    return concat_into(destination, nullptr);
}
char* empty_concat_strings() {
    return concat_strings(nullptr);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

TEST(ConcatTest, TotalLength) {
    EXPECT_EQ(empty_total_length(), 0u);
    EXPECT_EQ(concat_total_length("", nullptr), 0u);
    EXPECT_EQ(concat_total_length("ab", "", "cde", nullptr), 5u);
    const std::string long_piece(5000, 'q');
    EXPECT_EQ(concat_total_length(long_piece.c_str(), "x", long_piece.c_str(), nullptr), 10001u);
}

TEST(ConcatTest, StringsJoinedIntoNewBlock) {
    char* empty = empty_concat_strings();
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);

    char* one = concat_strings("alone", nullptr);
    EXPECT_STREQ(one, "alone");
    std::free(one);

    char* joined = concat_strings("/usr/", "", "lib/", "zarn", "/", nullptr);
    EXPECT_STREQ(joined, "/usr/lib/zarn/");
    std::free(joined);
}

// Guard bytes around the destination show any write outside the exact
// concat_total_length + 1 bytes.
TEST(ConcatTest, IntoWritesExactlyLengthPlusOne) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    char* destination = buffer + 1;
    EXPECT_EQ(concat_into(destination, "ab", "", "cd", nullptr), destination);
    EXPECT_STREQ(destination, "abcd");
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(buffer[6], '#');

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(empty_concat_into(destination), destination);
    EXPECT_EQ(destination[0], '\0');
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(buffer[2], '#');
}

TEST(ConcatTest, IntoSharedUsesTheSharedBuffer) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    concat_shared_buffer = buffer;
    char* result = concat_into_shared("x", "yz", nullptr);
    concat_shared_buffer = nullptr; // other tests expect the initial state
    EXPECT_EQ(result, buffer);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(buffer[4], '#');
}

TEST(ConcatTest, AndFreeAcceptsNullOld) {
    char* result = concat_and_free(nullptr, "a", "b", nullptr);
    EXPECT_STREQ(result, "ab");
    std::free(result);
}

// The old string is read as the first piece and freed only after the copy;
// under the sanitizer an early free shows as a use after free, and a missing
// one as a leak.
TEST(ConcatTest, AndFreeWithOldAlsoInTheList) {
    char* old = strdup_or_die("front");
    char* result = concat_and_free(old, old, "-", "back", nullptr);
    EXPECT_STREQ(result, "front-back");
    std::free(result);

    char* growing = strdup_or_die("a");
    for (int i = 0; i < 5; ++i)
        growing = concat_and_free(growing, growing, growing, nullptr);
    EXPECT_EQ(std::string(growing), std::string(32, 'a'));
    std::free(growing);
}

} // namespace
} // namespace zarn
