// SPDX-License-Identifier: BSD-2-Clause
#include "support/arg_expand.h"

#include "support/alloc.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zarn {
namespace {

using strings = std::vector<std::string>;

// A command line as a caller holds it: strings and an array it owns itself,
// so that any write to them or any free of them shows.
class caller_line {
  public:
    explicit caller_line(strings args) : storage_(std::move(args)), snapshot_(storage_) {
        for (std::string& arg : storage_)
            pointers_.push_back(arg.data());
        pointers_.push_back(nullptr);
        original_ = pointers_;
    }

    char** data() { return pointers_.data(); }
    int count() const { return static_cast<int>(storage_.size()); }
    bool untouched() const { return pointers_ == original_ && storage_ == snapshot_; }

  private:
    strings storage_;
    strings snapshot_;
    std::vector<char*> pointers_;
    std::vector<char*> original_;
};

struct expansion {
    strings args;
    bool replaced = false;
};

// The two forms of the expansion: the one whose strings are blocks of their
// own, and the one that keeps the files' texts.
enum class form { blocks, kept };

expansion expand_in(form how, const strings& args) {
    caller_line line(args);
    expansion result;
    if (how == form::blocks) {
        int argc = line.count();
        char** argv = line.data();
        expand_arg_files(&argc, &argv);
        EXPECT_EQ(argv[argc], nullptr);
        result.replaced = argv != line.data();
        for (int i = 0; i < argc; ++i)
            result.args.emplace_back(argv[i]);
        if (result.replaced)
            free_arg_vector(argv);
    } else {
        constexpr std::size_t front = 3;
        kept_arg_line kept;
        expand_arg_files_kept(line.count(), line.data(), front, kept);
        EXPECT_GE(kept.capacity, front + 2);
        EXPECT_EQ(kept.args(), kept.slots.get() + front);
        EXPECT_EQ(kept.args()[kept.count], nullptr);
        result.replaced = kept.file_read;
        for (int i = 0; i < kept.count; ++i)
            result.args.emplace_back(kept.args()[i]);
    }
    EXPECT_TRUE(line.untouched());
    return result;
}

// What both forms make of the line; they must agree.
expansion expand(const strings& args) {
    expansion blocks = expand_in(form::blocks, args);
    const expansion kept = expand_in(form::kept, args);
    EXPECT_EQ(kept.args, blocks.args) << "the kept form differs";
    EXPECT_EQ(kept.replaced, blocks.replaced) << "the kept form differs";
    return blocks;
}

// Works in a private directory, which is also the current directory, since
// names in @ arguments are taken from there.
class ArgExpandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer) == nullptr)
            throw std::runtime_error("getcwd failed");
        previous_dir_ = buffer;
        if (chdir(dir_.path().c_str()) != 0)
            throw std::runtime_error("chdir failed");
    }
    void TearDown() override {
        if (chdir(previous_dir_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous_dir_;
    }

    void write(const std::string& name, std::string_view text) {
        test::write_file(dir_.file(name), text);
    }

    test::scoped_temp_dir dir_;
    std::string previous_dir_;
};

using ArgExpandDeathTest = ArgExpandTest;

struct expand_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    strings args;
    strings expected;
    bool replaced;
};

TEST_F(ArgExpandTest, Cases) {
    const expand_case cases[] = {
        {"nested files in order, missing file kept",
         {{"a", "1 @b 2"}, {"b", "3"}},
         {"p", "@a", "x", "@nope"},
         {"p", "1", "3", "2", "x", "@nope"},
         true},
        {"empty file removes its argument", {{"e", ""}}, {"p", "@e", "x"}, {"p", "x"}, true},
        {"white space only", {{"w", " \n\t\n"}}, {"p", "@w"}, {"p"}, true},
        {"file at the end", {{"a", "1 2"}}, {"p", "x", "@a"}, {"p", "x", "1", "2"}, true},
        {"same file twice", {{"a", "1"}}, {"p", "@a", "@a"}, {"p", "1", "1"}, true},
        {"quoting applies", {{"q", "'a b' c"}}, {"p", "@q"}, {"p", "a b", "c"}, true},
        {"text ends at NUL",
         {{"z", std::string("a b\0c d", 7)}},
         {"p", "@z"},
         {"p", "a", "b"},
         true},
        {"names are relative to the current directory",
         {{"sub/a", "@b"}, {"sub/b", "from-sub"}, {"b", "from-cwd"}},
         {"p", "@sub/a"},
         {"p", "from-cwd"},
         true},
        // A file of more arguments than the line around it, and one of fewer,
        // with arguments on both sides.
        {"larger file in the middle, naming a smaller one",
         {{"a", "1 2 3 4 @b"}, {"b", "5 6"}},
         {"p", "x", "@a", "y"},
         {"p", "x", "1", "2", "3", "4", "5", "6", "y"},
         true},
        {"the argument after a file's arguments is examined",
         {{"a", "1 2 3"}, {"b", "4"}},
         {"p", "@a", "@b", "z"},
         {"p", "1", "2", "3", "4", "z"},
         true},
        {"a quoted @ from a file names a file too",
         {{"a", "x '@b' y"}, {"b", "2"}},
         {"p", "@a"},
         {"p", "x", "2", "y"},
         true},
        {"missing and empty names kept",
         {},
         {"p", "@nope", "@", "x"},
         {"p", "@nope", "@", "x"},
         false},
        {"element 0 never examined", {{"a", "1"}}, {"@a", "x"}, {"@a", "x"}, false},
        {"a single element", {{"a", "1"}}, {"@a"}, {"@a"}, false},
    };
    for (const expand_case& c : cases) {
        SCOPED_TRACE(c.what);
        test::make_dirs(dir_.file("sub"));
        for (const auto& [name, text] : c.files)
            write(name, text);
        const expansion result = expand(c.args);
        EXPECT_EQ(result.args, c.expected);
        EXPECT_EQ(result.replaced, c.replaced);
    }
}

TEST_F(ArgExpandTest, LargeFileInTheMiddle) {
    std::string text;
    strings expected = {"p", "before"};
    for (int i = 0; i < 500; ++i) {
        expected.push_back("obj" + std::to_string(i) + ".o");
        text += expected.back() + "\n";
    }
    expected.push_back("after");
    write("big", text);
    EXPECT_EQ(expand({"p", "before", "@big", "after"}).args, expected);
}

TEST_F(ArgExpandTest, EmptyCommandLine) {
    char* args[] = {nullptr};
    char** argv = args;
    int argc = 0;
    expand_arg_files(&argc, &argv);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, args);

    // The kept line still has a slot for element 0 behind the front ones.
    kept_arg_line kept;
    expand_arg_files_kept(0, args, 2, kept);
    EXPECT_EQ(kept.count, 0);
    EXPECT_FALSE(kept.file_read);
    EXPECT_GE(kept.capacity, 4u);
    EXPECT_EQ(kept.args()[0], nullptr);
}

TEST_F(ArgExpandTest, UpTo1999MissingFilesAreKept) {
    strings args = {"p"};
    for (int i = 0; i < 1999; ++i)
        args.push_back("@missing" + std::to_string(i));
    const expansion result = expand(args);
    EXPECT_EQ(result.args, args);
    EXPECT_FALSE(result.replaced);
}

// A FIFO or a pipe cannot be measured: it is read until its writer closes
// it, in both forms. The writer writes once, more than a pipe holds at a
// time, and closes, as a shell's process substitution does.
TEST_F(ArgExpandTest, FifoAndPipeAreReadToTheirEnd) {
    std::string text;
    strings want = {"p", "first"};
    for (int i = 0; text.size() < 300000; ++i) {
        want.push_back("arg" + std::to_string(i));
        text += want.back() + (i % 7 == 0 ? "\n" : " ");
    }
    want.push_back("last");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    for (form how : {form::blocks, form::kept}) {
        SCOPED_TRACE(how == form::blocks ? "blocks" : "kept");
        {
            SCOPED_TRACE("FIFO");
            test::one_shot_writer writer(dir_.file("fifo"), text);
            const expansion result = expand_in(how, {"p", "first", "@fifo", "last"});
            EXPECT_TRUE(writer.finish());
            EXPECT_EQ(result.args, want);
            EXPECT_TRUE(result.replaced);
        }
#ifdef __linux__
        // Linux: /dev/fd/N opens the pipe that descriptor N reads from.
        SCOPED_TRACE("pipe");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        test::one_shot_writer writer(ends[1], text);
        const expansion result =
            expand_in(how, {"p", "first", "@/dev/fd/" + std::to_string(ends[0]), "last"});
        close(ends[0]);
        EXPECT_TRUE(writer.finish());
        EXPECT_EQ(result.args, want);
        EXPECT_TRUE(result.replaced);
#endif
    }
}

TEST_F(ArgExpandTest, UnreadableFileIsKept) {
    write("secret", "x");
    ASSERT_EQ(chmod("secret", 0), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // Root reads any file; the child that runs the expansion gives up root
    // first.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        const expansion result = expand({"p", "@secret"});
        const bool kept = result.args == strings{"p", "@secret"} && !result.replaced;
        _exit(kept && !HasFailure() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot give up root";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#ifdef __linux__
// A file that opens and measures but fails to read is kept, not taken as
// empty. Regular files fail so only on a failing disk; a sysfs attribute whose
// value the kernel cannot give (the loopback device has no link speed) has a
// size of 4096 and fails at read with EINVAL.
TEST_F(ArgExpandTest, FileFailingAtReadIsKept) {
    const char* const attribute = "/sys/class/net/lo/speed";
    std::FILE* probe = std::fopen(attribute, "r");
    if (probe == nullptr)
        GTEST_SKIP() << attribute << " cannot be opened: no sysfs here";
    char byte;
    const bool read_fails = std::fseek(probe, 0, SEEK_END) == 0 && std::ftell(probe) > 0 &&
                            std::fseek(probe, 0, SEEK_SET) == 0 &&
                            std::fread(&byte, 1, 1, probe) == 0 && std::ferror(probe);
    std::fclose(probe);
    ASSERT_TRUE(read_fails) << attribute << " no longer fails at read: find another such file";
    const std::string arg = std::string("@") + attribute;
    const expansion result = expand({"p", arg, "x"});
    EXPECT_EQ(result.args, (strings{"p", arg, "x"}));
    EXPECT_FALSE(result.replaced);
}
#endif

// Shows that the fatal paths go through fatal_exit.
void report_cleanup(int status) {
    std::fprintf(stderr, "cleanup %d\n", status);
}

constexpr form both_forms[] = {form::blocks, form::kept};

// The budget counts '@' arguments as they are visited, those from files too:
// 1998 kept ones after a file that holds one more leave exactly the last (one
// more ends the run, below).
TEST_F(ArgExpandTest, FilesCountAgainstTheBudget) {
    write("one", "@missing-from-file");
    strings args = {"prog", "@one"};
    for (int i = 0; i < 1997; ++i)
        args.push_back("@missing" + std::to_string(i));
    const expansion result = expand(args);
    EXPECT_EQ(result.args.size(), 1999u);
    EXPECT_EQ(result.args[1], "@missing-from-file");
}

// The two fatal ends, in both forms: status 1 with the message, through the
// exit hook.
TEST_F(ArgExpandDeathTest, FatalEndsGoThroughTheExitHook) {
    const std::string too_many = "prog: error: too many @-files encountered";
    const std::string directory = "prog: error: @-file refers to a directory";
    write("self", "x @self");
    write("one", "@missing-from-file");
    test::make_dirs(dir_.file("d"));
    ASSERT_EQ(symlink("d", "link"), 0);
    strings two_thousand = {"prog"};
    for (int i = 0; i < 2000; ++i)
        two_thousand.push_back("@missing" + std::to_string(i));
    strings one_from_a_file_too_many = {"prog", "@one"};
    for (int i = 0; i < 1997; ++i)
        one_from_a_file_too_many.push_back("@missing" + std::to_string(i));
    one_from_a_file_too_many.push_back("@one-too-many");
    const struct {
        const char* what;
        strings args;
        const std::string& message;
    } cases[] = {
        {"a file naming itself", {"prog", "@self"}, too_many},
        {"the 2000th @ argument", two_thousand, too_many},
        {"the 2000th with one from a file", one_from_a_file_too_many, too_many},
        {"a directory", {"prog", "x", "@d"}, directory},
        {"a link to a directory", {"prog", "x", "@link"}, directory},
        {"the working directory", {"prog", "x", "@."}, directory},
    };
    for (form how : both_forms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EXIT(
                {
                    exit_cleanup_hook = report_cleanup;
                    expand_in(how, c.args);
                },
                ::testing::ExitedWithCode(1), "^" + c.message + "\ncleanup 1\n$");
        }
    }
}

TEST(ArgVectorTest, CountDupFree) {
    EXPECT_EQ(count_arg_vector(nullptr), 0);
    char* empty[] = {nullptr};
    EXPECT_EQ(count_arg_vector(empty), 0);
    EXPECT_EQ(dup_arg_vector(nullptr), nullptr);
    free_arg_vector(nullptr);

    strings values = {"a", "", "c d"};
    std::vector<char*> args;
    for (std::string& value : values)
        args.push_back(value.data());
    args.push_back(nullptr);
    EXPECT_EQ(count_arg_vector(args.data()), 3);
    char** copy = dup_arg_vector(args.data());
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(copy[i], args[i]);
        EXPECT_EQ(std::string(copy[i]), values[i]);
    }
    EXPECT_EQ(copy[3], nullptr);
    free_arg_vector(copy);

    char** empty_copy = dup_arg_vector(empty);
    ASSERT_NE(empty_copy, nullptr);
    EXPECT_EQ(empty_copy[0], nullptr);
    free_arg_vector(empty_copy);
}

} // namespace
} // namespace zarn
