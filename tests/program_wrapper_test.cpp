// SPDX-License-Identifier: BSD-2-Clause
// The three programs seen from outside: a throwaway installation tree with a
// recording tool standing in for ar, nm and ranlib.
#include "tests/program_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <vector>

namespace zarn::test {
namespace {

using strings = std::vector<std::string>;

// Forms the cross-prefixed tool names, triple + "-nm" or "-ranlib", that the PATH tests below
// plant or expect in a message.
const std::string triple = ZARN_TARGET_TRIPLE;

using ProgramWrapperTest = ProgramTest;

// One command line as typed after the program's name, and what the tool must receive after the
// plugin option that expected() puts in front.
struct argv_case {
    const char* program;
    strings args;
    const char* tool;
    strings tool_args;
};

TEST_F(ProgramWrapperTest, ToolReceivesPluginOptionAndUserArguments) {
    // zarn-ar puts a dash before a first argument that has none, so "rc" becomes "-rc" and an
    // empty one becomes "-", while zarn-nm leaves its empty argument alone. The -Bmissing row
    // shows that a prefix without the tool falls back to the tree, and that only the first -B is
    // taken: -Bsecond stays in the list.
    const argv_case cases[] = {
        {"zarn-ar", {"rc", "lib.a", "x.o"}, "ar", {"-rc", "lib.a", "x.o"}},
        {"zarn-ar", {"-rc", "lib.a"}, "ar", {"-rc", "lib.a"}},
        {"zarn-ar", {}, "ar", {}},
        {"zarn-ar", {""}, "ar", {"-"}},
        {"zarn-ar", {"t", "-Bmissing", "-Bsecond"}, "ar", {"-t", "-Bsecond"}},
        {"zarn-nm", {"x.o"}, "nm", {"x.o"}},
        {"zarn-nm", {"-g", "", "a b"}, "nm", {"-g", "", "a b"}},
        {"zarn-ranlib", {"lib.a"}, "ranlib", {"lib.a"}},
    };
    for (const argv_case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " with " + std::to_string(c.args.size()) + " args");
        run_result result = run(c.program, c.args);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(recorded_args(record), expected(c.tool, c.tool_args));
        // None of these rows has an @file, so no temporary file may be left behind.
        EXPECT_EQ(temp_files(), strings{});
    }
}

TEST_F(ProgramWrapperTest, ExitStatusOfTheToolPassesThrough) {
    // The values include both ends of the 8-bit range an exit status can carry, 0 and 255.
    for (int status : {0, 1, 3, 77, 255}) {
        run_result result =
            run("zarn-nm", {"x.o"}, {.env = {{"RECORD_EXIT", std::to_string(status)}}});
        EXPECT_EQ(result.exit_code, status);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(ProgramWrapperTest, StandardStreamsBelongToTheTool) {
    run_result result = run("zarn-nm", {},
                            {.env = {{"RECORD_STDOUT", "out-text\n"},
                                     {"RECORD_STDERR", "err-text\n"},
                                     {"RECORD_ECHO", "1"}},
                             .input = "from stdin\n"});
    EXPECT_EQ(result.exit_code, 0);
    // The order is part of the check: the tool writes its own text first and then copies standard
    // input, which must still be unread when the tool starts.
    EXPECT_EQ(result.out, "out-text\nfrom stdin\n");
    EXPECT_EQ(result.err, "err-text\n");
}

TEST_F(ProgramWrapperTest, ToolInheritsOnlyTheStandardDescriptors) {
    std::string rsp = temp.file("args");
    write_file(rsp, "x.o\n");
    // The second run makes the wrapper create a temporary file for the tool, so a descriptor left
    // open on that file would show up in the tool's list.
    for (const strings& args : {strings{"x.o"}, strings{"@" + rsp}}) {
        ASSERT_EQ(run("zarn-nm", args).exit_code, 0);
        EXPECT_EQ(read_file(record + ".fds"), "");
    }
}

TEST_F(ProgramWrapperTest, PrefixOptionIsTriedFirstAndRemoved) {
    std::string prefix = temp.file("prefix");
    make_dirs(prefix);
    // Both the tool and the plugin are put in the prefix, because each is looked up by itself and
    // one missing here would be taken from the tree.
    copy_file(ZARN_RECORD_TOOL_PATH, prefix + "/ar");
    write_file(prefix + "/" + ZARN_PLUGIN_FILE_NAME, "plugin");
    const std::string found_tool = prefix + "/ar";
    const std::string found_plugin = prefix + "/" + ZARN_PLUGIN_FILE_NAME;
    struct prefix_case {
        strings args;
        strings tool_args;
    };
    // Joined and separate forms, a trailing slash and a place after other arguments must all give
    // the same paths, without a doubled slash. In the last row the first -B wins, so the later
    // -B/elsewhere and even a bare -B at the end are ordinary arguments and bring no usage
    // message.
    const prefix_case cases[] = {
        {{"-B" + prefix, "t", "lib.a"}, {"-t", "lib.a"}},
        {{"-B" + prefix + "/", "t"}, {"-t"}},
        {{"-B", prefix, "t"}, {"-t"}},
        {{"t", "-B", prefix, "lib.a"}, {"-t", "lib.a"}},
        {{"t", "-B" + prefix, "-B/elsewhere", "-B"}, {"-t", "-B/elsewhere", "-B"}},
    };
    for (const prefix_case& c : cases) {
        // Every row needs at least two arguments for this trace.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        run_result result = run("zarn-ar", c.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // Element 0 is the path the tool was started by, so it shows which copy of ar was chosen.
        strings want = {found_tool, "--plugin", found_plugin};
        want.insert(want.end(), c.tool_args.begin(), c.tool_args.end());
        EXPECT_EQ(recorded_args(record), want);
    }
}

// nm's own -B (BSD format) is followed by a file to list, an option or a
// response file (libtool's NM="nm -B" probes "$NM --help" for @FILE and then
// lists through @FILE): a value naming an existing file that is not a
// directory, or beginning with '-' or '@', is no prefix, so both arguments
// reach the tool and the first -B after them is the option. A response file
// behind it is expanded and handed on. The joined form, a missing directory
// and a -B at the end keep their meaning.
TEST_F(ProgramWrapperTest, SeparatePrefixNamingAFileIsLeftForTheTool) {
    const std::string work = temp.file("work");
    const std::string prefix = temp.file("prefix");
    const std::string prefix_link = temp.file("prefix-link");
    make_dirs(work);
    make_dirs(prefix);
    write_file(work + "/lib.a", "!<arch>\n");
    write_file(work + "/h.o", "");
    // Both links are relative and lead to a file and a directory in turn. They show that the check
    // follows links: link.o counts as a file and is left for the tool, while prefix-link counts as
    // a directory and is taken as a prefix.
    ASSERT_EQ(symlink("h.o", (work + "/link.o").c_str()), 0);
    ASSERT_EQ(symlink("prefix", prefix_link.c_str()), 0);
    write_file(prefix + "/" + ZARN_PLUGIN_FILE_NAME, "plugin");
    struct file_case {
        strings args;
        strings tool_args;
        std::string found_in; // the -B prefix the tool and plugin come from; empty: the tree
    };
    // In the row -B h.o -B prefix -g, the first pair stays because h.o is a file, the second pair
    // is removed and used, and the tool gets -B h.o -g. Every expected list begins with a dash, so
    // zarn-ar's dash rule changes nothing and one table serves all three programs; a new row must
    // keep to that.
    const file_case cases[] = {
        {{"-B", "lib.a", "h.o"}, {"-B", "lib.a", "h.o"}, ""},
        {{"-B", "h.o"}, {"-B", "h.o"}, ""},
        {{"-B", "link.o"}, {"-B", "link.o"}, ""},
        {{"-B", work + "/h.o", "-g"}, {"-B", work + "/h.o", "-g"}, ""},
        {{"-B", "h.o", "-B", prefix, "-g"}, {"-B", "h.o", "-g"}, prefix},
        {{"-B", "h.o", "-B" + prefix}, {"-B", "h.o"}, prefix},
        {{"-B", prefix_link, "-g"}, {"-g"}, prefix_link},
        {{"-Bh.o", "-g"}, {"-g"}, ""},
        {{"-B", "missing", "-g"}, {"-g"}, ""},
        {{"-B", "--help"}, {"-B", "--help"}, ""},
        {{"-B", "-g", "lib.a"}, {"-B", "-g", "lib.a"}, ""},
        {{"-B", "-u", "-B", prefix}, {"-B", "-u"}, prefix},
        {{"-B", "-"}, {"-B", "-"}, ""},
        {{"-B", "@missing.list", "h.o"}, {"-B", "@missing.list", "h.o"}, ""},
        {{"-B-g", "-t"}, {"-t"}, ""},
    };
    const char* const tools[][2] = {
        {"zarn-nm", "nm"}, {"zarn-ar", "ar"}, {"zarn-ranlib", "ranlib"}};
    for (const auto& [program, tool] : tools) {
        // The plugin in the prefix serves every round, but each program needs its own tool there,
        // or the rows with a prefix would find the tool in the tree.
        copy_file(ZARN_RECORD_TOOL_PATH, prefix + "/" + tool);
        for (const file_case& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.args[0] + " " + c.args[1]);
            // A record left by the row before could otherwise pass for this one if the tool never
            // ran.
            unlink(record.c_str());
            // Names such as h.o and lib.a are relative, so whether they exist is decided in this
            // directory.
            run_result result = run(program, c.args, {.cwd = work});
            EXPECT_EQ(result.exit_code, 0) << result.err;
            strings want = expected(tool, c.tool_args);
            // expected() describes the tree; elements 0 and 2 are the tool and the plugin, the two
            // paths a prefix changes.
            if (!c.found_in.empty()) {
                want[0] = c.found_in + "/" + tool;
                want[2] = c.found_in + "/" + ZARN_PLUGIN_FILE_NAME;
            }
            EXPECT_EQ(recorded_args(record), want);
        }
        {
            SCOPED_TRACE(std::string(program) + " -B @objects.list");
            write_file(work + "/objects.list", "h.o lib.a\n");
            run_result result = run(program, {"-B", "@objects.list"}, {.cwd = work});
            EXPECT_EQ(result.exit_code, 0) << result.err;
            const strings args = recorded_args(record);
            // Just the tool's path and one "@" argument: the expansion moves everything else, the
            // plugin option and -B included, into the file.
            ASSERT_EQ(args.size(), 2u);
            EXPECT_EQ(args[0], tree.found_tool_path(tool));
            EXPECT_EQ(read_file(record + ".rsp"), plugin_lines() + "-B\nh.o\nlib.a\n");
        }
        // The first pair is handed over because h.o is a file, so the last -B is the option and
        // lacks its value.
        run_result result = run(program, {"-B", "h.o", "-B"}, {.cwd = work});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "Usage: zarn-ar [-B prefix] ar arguments ...\n");
    }
}

TEST_F(ProgramWrapperTest, PrefixOptionWithoutItsArgumentPrintsUsage) {
    for (const char* program : {"zarn-ar", "zarn-nm", "zarn-ranlib"}) {
        run_result result = run(program, {"t", "-B"});
        EXPECT_EQ(result.exit_code, 1);
        // The usage text names zarn-ar whichever of the three programs was started.
        EXPECT_EQ(result.err, "Usage: zarn-ar [-B prefix] ar arguments ...\n");
        EXPECT_FALSE(tool_ran());
    }
}

TEST_F(ProgramWrapperTest, ProgramNamedLikeTheOptionIsNotTheOption) {
    // Element 0 has the form of a joined -B here, so the search for the option has to begin at
    // element 1. ZARN_EXEC_PREFIX points to the tree, so that finding it does not hang on this odd
    // name.
    run_result result = run(
        "zarn-nm", {"x.o"},
        {.env = {{"ZARN_EXEC_PREFIX", tree.bin_dir + "/"}}, .argv0 = "-B" + temp.file("nowhere")});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected("nm", {"x.o"}));
}

// Started with an empty argument vector (Linux since 5.18 gives such a program
// one empty element 0 instead), the programs hand the tool nothing but the
// plugin option: zarn-ar's dash rule finds no argument to touch.
TEST_F(ProgramWrapperTest, EmptyArgumentVector) {
    for (const char* program : {"zarn-ar", "zarn-nm"}) {
        SCOPED_TRACE(program);
        unlink(record.c_str());
        run_result result = run(program, {}, {.no_argv0 = true});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // substr(5) drops "zarn-", which turns "zarn-ar" into "ar".
        EXPECT_EQ(recorded_args(record), expected(std::string(program).substr(5), {}));
    }
}

// An empty prefix means the working directory: the files found there must be
// the ones that run and load, not namesakes in PATH or the library path.
TEST_F(ProgramWrapperTest, EmptyPrefixNamesFilesInTheWorkingDirectory) {
    std::string work = temp.file("work");
    std::string decoy = temp.file("decoy");
    make_dirs(work);
    make_dirs(decoy);
    copy_file(ZARN_RECORD_TOOL_PATH, work + "/ar");
    write_file(work + "/" + ZARN_PLUGIN_FILE_NAME, "plugin");
    // If the tool were looked up in PATH, this one would run and give itself away by exit status 9
    // and its text on standard error.
    write_file(decoy + "/ar", "#!/bin/sh\necho decoy >&2\nexit 9\n", 0755);
    run_result result = run("zarn-ar", {"-B", "", "t"}, {.env = {{"PATH", decoy}}, .cwd = work});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The "./" matters: a name with a slash in it is opened as a path, while a bare "ar" or plugin
    // name could be searched for in PATH or the library path.
    EXPECT_EQ(recorded_args(record),
              (strings{"./ar", "--plugin", std::string("./") + ZARN_PLUGIN_FILE_NAME, "-t"}));
}

TEST_F(ProgramWrapperTest, MissingPluginIsReportedBeforeTheTool) {
    // With both files gone, the order of the two lookups alone decides which message appears.
    unlink(tree.found_plugin_path().c_str());
    unlink((tree.tool_dir + "/ar").c_str());
    run_result result = run("zarn-ar", {"t"});
    EXPECT_EQ(result.exit_code, 1);
    // The plugin's name is written out here, so a change to ZARN_PLUGIN_FILE_NAME has to be made
    // in this line too.
    EXPECT_EQ(result.err, tree.program("zarn-ar") + ": Cannot find plugin 'libquarl_plugin.so'\n");
}

TEST_F(ProgramWrapperTest, MissingToolIsReportedByItsCrossPrefixedName) {
    std::string path_dir = temp.file("path");
    make_dirs(path_dir);
    copy_file(ZARN_RECORD_TOOL_PATH,
              path_dir + "/ranlib"); // the plain name is never used from PATH
    unlink((tree.tool_dir + "/ranlib").c_str());
    // The first round has a PATH that holds only the plain name; the second gives PATH no value at
    // all. Both must end in the same message.
    for (const std::optional<std::string>& path :
         {std::optional<std::string>(path_dir), std::optional<std::string>()}) {
        run_result result = run("zarn-ranlib", {"lib.a"}, {.env = {{"PATH", path}}});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  tree.program("zarn-ranlib") + ": Cannot find binary '" + triple + "-ranlib'\n");
        EXPECT_FALSE(tool_ran());
    }
}

// Started by `exec -a ''` or with no element 0 at all (which Linux since 5.18
// turns into an empty one), the lookup failures begin with the program's own
// name, never with an empty one; a name given by `exec -a` is the one used.
TEST_F(ProgramWrapperTest, LookupFailuresNameTheProgramWhenElementZeroIsEmpty) {
    const std::string plugin_missing =
        std::string(": Cannot find plugin '") + ZARN_PLUGIN_FILE_NAME + "'\n";
    const std::string tool_missing = ": Cannot find binary '" + triple + "-nm'\n";
    const std::string exec_as = "exec -a \"$1\" \"$0\" x.o";
    struct start_case {
        const char* what;
        std::string element_0; // for exec -a; unused with no_argv0
        bool no_argv0;
        std::string name; // what the message must begin with
    };
    const start_case starts[] = {
        {"exec -a ''", "", false, "zarn-nm"},
        {"no element 0", "", true, "zarn-nm"},
        {"exec -a other-name", "other-name", false, "other-name"},
    };
    // The plugin is missing first; then it is back and the tool is missing.
    for (const bool tool_is_missing : {false, true}) {
        if (tool_is_missing) {
            tree.add_plugin();
            unlink((tree.tool_dir + "/nm").c_str());
        } else {
            unlink(tree.found_plugin_path().c_str());
        }
        for (const start_case& c : starts) {
            SCOPED_TRACE(std::string(c.what) + (tool_is_missing ? ", no tool" : ", no plugin"));
            run_options options = with_env({.env = {{"PATH", std::nullopt}}});
            options.no_argv0 = c.no_argv0;
            const run_result result =
                c.no_argv0
                    ? run_program(tree.program("zarn-nm"), {}, options)
                    : run_program("/bin/bash",
                                  {"-c", exec_as, tree.program("zarn-nm"), c.element_0}, options);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, c.name + (tool_is_missing ? tool_missing : plugin_missing));
            EXPECT_FALSE(tool_ran());
        }
    }
}

TEST_F(ProgramWrapperTest, CrossPrefixedToolIsFoundInPath) {
    std::string path_dir = temp.file("path");
    make_dirs(path_dir);
    std::string cross = path_dir + "/" + triple + "-nm";
    copy_file(ZARN_RECORD_TOOL_PATH, cross);
    unlink((tree.tool_dir + "/nm").c_str());
    // The missing directory comes first, so the search has to go on past an element that leads
    // nowhere.
    run_result result = run("zarn-nm", {"x.o"}, {.env = {{"PATH", "/nonexistent:" + path_dir}}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The tool comes from PATH and the plugin still from the tree: finding one does not settle
    // where the other is taken from.
    EXPECT_EQ(recorded_args(record), (strings{cross, "--plugin", tree.found_plugin_path(), "x.o"}));
}

TEST_F(ProgramWrapperTest, DirectoryNamedLikeTheToolIsPassedOver) {
    std::string prefix = temp.file("prefix");
    make_dirs(prefix + "/nm");
    // On a directory the execute bits mean search permission, so a test of those bits alone would
    // accept this one as a program.
    chmod((prefix + "/nm").c_str(), 0777);
    run_result result = run("zarn-nm", {"-B" + prefix, "x.o"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(recorded_args(record), expected("nm", {"x.o"}));
}

// With @file arguments the tool gets one argument, "@" + a temporary file of
// ours that holds what it would have been given, written one per line.
class ProgramResponseFileTest : public ProgramTest {
  protected:
    // The tool's argument vector and the text of the file it was handed.
    void expect_handed_file(const std::string& tool, const std::string& file_text) {
        strings args = recorded_args(record);
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0], tree.found_tool_path(tool));
        // rfind with position 0 matches only at the start, so this checks the directory and the
        // "cc" prefix and leaves the rest of the name open.
        EXPECT_EQ(args[1].rfind("@" + tmpdir + "/cc", 0), 0u) << args[1];
        // Read from the copy kept beside the record, since the wrapper removes its own file when
        // the tool is done.
        EXPECT_EQ(read_file(record + ".rsp"), file_text);
    }
};

TEST_F(ProgramResponseFileTest, ExpandedArgumentsReachTheToolThroughATemporaryFile) {
    std::string inner = rsp("inner", "b.o 'c d.o'\n");
    // The nested file is expanded in place, between lib.a and the empty argument. The dash rule
    // works on the expanded list, so "rc" from inside the file becomes "-rc". On the way out the
    // space in "c d.o" gets a backslash and the empty argument is written as a pair of quotes, or
    // both would be lost when the tool reads the file.
    std::string outer = rsp("outer", "rc lib.a @" + inner + " \"\"\n");
    run_result result = run("zarn-ar", {"@" + outer, "e.o"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_handed_file("ar", plugin_lines() + "-rc\nlib.a\nb.o\nc\\ d.o\n\"\"\ne.o\n");
    EXPECT_EQ(temp_files(), strings{});
}

TEST_F(ProgramResponseFileTest, LineFeedInsideAnArgumentSurvives) {
    std::string file = rsp("args", "'two\nlines' x\\\ty\n");
    ASSERT_EQ(run("zarn-nm", {"@" + file}).exit_code, 0);
    // The line feed is written inside single quotes and the tab after a backslash; bare, either
    // would end the argument and split it in two.
    expect_handed_file("nm", plugin_lines() + "two'\n'lines\nx\\\ty\n");
}

TEST_F(ProgramResponseFileTest, EmptyFileStillHandsOnThroughAFile) {
    std::string empty = rsp("empty", "");
    // The file adds no arguments, yet its expansion alone is enough to choose the temporary file
    // over the command line.
    ASSERT_EQ(run("zarn-nm", {"@" + empty, "x.o"}).exit_code, 0);
    expect_handed_file("nm", plugin_lines() + "x.o\n");
}

TEST_F(ProgramResponseFileTest, UnreadableArgumentFilesStayOnTheCommandLine) {
    run_result result = run("zarn-ar", {"@" + temp.file("nope"), "@"});
    EXPECT_EQ(result.exit_code, 0);
    // Neither argument can be expanded, so they stay as text and no temporary file is made. The
    // first then falls under zarn-ar's dash rule and becomes "-@" and the path.
    EXPECT_EQ(recorded_args(record), expected("ar", {"-@" + temp.file("nope"), "@"}));
    EXPECT_EQ(temp_files(), strings{});
}

TEST_F(ProgramResponseFileTest, FatalFilesEndTheRunBeforeTheTool) {
    std::string self = temp.file("self");
    write_file(self, "@" + self + "\n");
    std::string dir = temp.file("dir");
    make_dirs(dir);
    struct fatal_case {
        std::string arg;
        std::string message;
    };
    const fatal_case cases[] = {
        {"@" + self, ": error: too many @-files encountered\n"},
        {"@" + dir, ": error: @-file refers to a directory\n"},
    };
    // An empty element 0 gives way to the program's own name; the tree is
    // then found through ZARN_EXEC_PREFIX.
    const struct {
        bool empty_argv0;
        std::string name;
    } starts[] = {{false, tree.program("zarn-ar")}, {true, "zarn-ar"}};
    for (const auto& start : starts) {
        for (const fatal_case& c : cases) {
            SCOPED_TRACE(c.arg + (start.empty_argv0 ? ", empty element 0" : ""));
            run_options options{.env = {{"ZARN_EXEC_PREFIX", tree.bin_dir + "/"}}};
            options.empty_argv0 = start.empty_argv0;
            run_result result = run("zarn-ar", {"rc", c.arg}, options);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, start.name + c.message);
            EXPECT_FALSE(tool_ran());
            EXPECT_EQ(temp_files(), strings{});
        }
    }
}

#ifdef __linux__
// Written through the descriptor that made it: the file is opened for writing
// once, when it is created, and never again by its name, which whoever may
// write to the directory could point at a file of their choice.
TEST_F(ProgramResponseFileTest, FileIsOpenedForWritingOnlyWhenMade) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        inotify_add_watch(watch, tmpdir.c_str(), IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_DELETE),
        0);
    std::string file = rsp("args", "x.o\n");
    run_result result = run("zarn-nm", {"@" + file});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    expect_handed_file("nm", plugin_lines() + "x.o\n");

    std::string events;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(watch, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            for (const auto& [mask, name] : {std::pair{IN_CREATE, "create"},
                                             {IN_OPEN, "open"},
                                             {IN_CLOSE_WRITE, "close-write"},
                                             {IN_DELETE, "delete"}})
                if (event->mask & mask)
                    events += std::string(events.empty() ? "" : " ") + name;
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // Made and written by the wrapper, read by the tool, removed.
    EXPECT_EQ(events, "create open close-write open delete");
}
#endif

TEST_F(ProgramResponseFileTest, PrefixOptionInsideAFileReachesTheTool) {
    std::string file = rsp("args", "-B/somewhere x.o\n");
    ASSERT_EQ(run("zarn-nm", {"@" + file}).exit_code, 0);
    // The option is looked for on the command line before files are expanded, so a -B from a file
    // is handed on, and the tool still comes from the tree.
    expect_handed_file("nm", plugin_lines() + "-B/somewhere\nx.o\n");
}

} // namespace
} // namespace zarn::test
