// SPDX-License-Identifier: BSD-2-Clause
// ZARN_TRACE seen from outside: the whole trace each program writes for a
// run, that the command it shows gives the tool the same arguments when
// pasted into a shell, and that the run is otherwise the one made without it.
#include "tests/program_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace zarn::test {
namespace {

using strings = std::vector<std::string>;

const std::string triple = ZARN_TARGET_TRIPLE;
const std::string plugin_name = ZARN_PLUGIN_FILE_NAME;

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The text after the first line of text that begins with start, up to the
// end of that line; empty when there is none.
std::string line_after(const std::string& text, const std::string& start) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, start.size(), start) == 0)
            return text.substr(at + start.size(), end - at - start.size());
        at = end + 1;
    }
    return {};
}

// Every occurrence of what replaced by with.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    if (what.empty())
        return text;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The trace of the search list's own additions for a ':'-separated string.
std::string conversion(const std::string& text, const strings& prefixes) {
    std::string lines = "Convert string '" + text + "' into prefixes, separator = ':'\n";
    for (const std::string& prefix : prefixes)
        lines += "  - add prefix: " + prefix + "\n";
    return lines;
}

// One lookup: the directories passed over, then what was found (empty: nothing).
std::string lookup(const std::string& name, const strings& passed_over, const std::string& found) {
    std::string lines = "Looking for '" + name + "'\n";
    for (const std::string& dir : passed_over)
        lines += "  - not in " + dir + "\n";
    return lines + (found.empty() ? "  - not found\n" : "  - found: " + found + "\n");
}

class ProgramTraceTest : public ProgramTest {
  protected:
    void fill_tree() override {
        tree.add_everything();
        tree.add_program("zarn-config");
        // One that zarn-config's check takes for a plugin.
        copy_file(ZARN_FIXTURE_PLUGIN_PATH, tree.plugin_dir + "/" + plugin_name);
    }

    std::string bin() const { return real_path(tree.bin_dir); }
    std::string tool_dir() const {
        return bin() + "/../lib/zarn/" + triple + "/" ZARN_COMPILER_VERSION "/../../../../" +
               triple + "/bin/";
    }
    std::string plugin_dir() const {
        return bin() + "/../libexec/zarn/" + triple + "/" ZARN_COMPILER_VERSION "/";
    }

    // What every program writes first, started as bin/<program> with PATH
    // the two directories given.
    std::string opening(const std::string& program, const std::string& path_a,
                        const std::string& path_b) const {
        return "Program: " + bin() + "/" + program + "\nLibrary directory: " + bin() +
               "/../lib/zarn/\nLibexec directory: " + bin() + "/../libexec/zarn/\n" +
               conversion(tool_dir().substr(0, tool_dir().size() - 1), {tool_dir()}) +
               conversion(plugin_dir(), {plugin_dir()}) +
               conversion(path_a + ":" + path_b, {path_a + "/", path_b + "/"});
    }

    // The plugin found in the tree, behind the given -B prefix if any.
    std::string plugin_found(const std::string& prefix = {}) const {
        strings passed_over = {tool_dir()};
        if (!prefix.empty())
            passed_over.insert(passed_over.begin(), prefix);
        return lookup(plugin_name, passed_over, tree.found_plugin_path());
    }

    std::string path_a = temp.file("path-a");
    std::string path_b = temp.file("path-b");
    std::string work = temp.file("work");

    void SetUp() override {
        ProgramTest::SetUp();
        for (const std::string* dir : {&path_a, &path_b, &work})
            make_dirs(*dir);
    }

    run_result traced_run(const std::string& program, const strings& args,
                          const std::string& trace) {
        return run(program, args,
                   {.env = {{"PATH", path_a + ":" + path_b}, {"ZARN_TRACE", trace}}, .cwd = work});
    }
};

struct outcome {
    run_result result;
    strings tool_args;      // what the tool recorded; empty when it did not run
    std::string tool_file;  // the text of the response file it was handed
    strings left_in_tmpdir; // files left in TMPDIR
};

// The command a trace shows, pasted into a shell with the tool's record
// going to the same file: what the tool is given then. The command is the
// trace's last line, which a quoted newline may have made several.
strings pasted(const std::string& trace, const std::string& record) {
    const std::size_t running = trace.rfind("Running: ");
    std::string command = trace.substr(running + 9, trace.size() - running - 10);
    // A response file is gone once the run is over: the words it held
    // follow the tool's path instead.
    const std::size_t held = trace.find("Response file ");
    if (held != std::string::npos) {
        const std::size_t words = trace.find(" holds: ", held) + 8;
        command =
            command.substr(0, command.find(" @")) + " " + trace.substr(words, running - 1 - words);
    }
    unlink(record.c_str());
    const run_result pasted_run =
        run_program("/bin/sh", {"-c", command}, {.env = {{"RECORD_FILE", record}}});
    EXPECT_EQ(pasted_run.exit_code, 0) << command << "\n" << pasted_run.err;
    return file_exists(record) ? recorded_args(record) : strings{};
}

// Each way the programs find what they run, traced in full; the run itself
// is the one made without the trace.
TEST_F(ProgramTraceTest, TraceTellsTheSearchAndTheCommandAndChangesNothing) {
    const std::string cross_dir = path_b;
    const std::string prefix_dir = temp.file("prefix");
    make_dirs(prefix_dir);
    const std::string rsp_file = rsp("args.rsp", "rc lib.a 'with space.o'\n");
    const strings quoted = {"a b", "it's",      "",          "$HOME",       "x=y",    "~",
                            "*.o", "tab\there", "new\nline", "back\\slash", "\"dq\"", "\xc3\xa9"};
    struct trace_case {
        const char* what;
        std::string program;
        strings args;
        std::function<void()> arrange;
        std::string after_opening; // the expected trace that follows the opening
    };
    const std::string plain_nm = tree.found_tool_path("nm");
    const std::string plugin = tree.found_plugin_path();
    const trace_case cases[] = {
        {"plugin and tool in the tree",
         "zarn-nm",
         {"x.o"},
         [] {},
         plugin_found() + lookup("nm", {}, plain_nm) + "Running: " + plain_nm + " --plugin " +
             plugin + " x.o\n"},
        {"tool by its cross name in PATH",
         "zarn-nm",
         {"x.o"},
         [&] {
             unlink((tree.tool_dir + "/nm").c_str());
             copy_file(ZARN_RECORD_TOOL_PATH, cross_dir + "/" + triple + "-nm");
         },
         plugin_found() + lookup("nm", {tool_dir(), plugin_dir()}, "") +
             lookup(triple + "-nm", {path_a + "/"}, cross_dir + "/" + triple + "-nm") +
             "Running: " + cross_dir + "/" + triple + "-nm --plugin " + plugin + " x.o\n"},
        {"-B prefix",
         "zarn-ranlib",
         {"-B", prefix_dir, "lib.a"},
         [] {},
         "Prefix from -B, in front of both lists: " + prefix_dir + "/\n" +
             plugin_found(prefix_dir + "/") +
             lookup("ranlib", {prefix_dir + "/"}, tree.found_tool_path("ranlib")) +
             "Running: " + tree.found_tool_path("ranlib") + " --plugin " + plugin + " lib.a\n"},
        {"response file",
         "zarn-ar",
         {"@" + rsp_file},
         [] {},
         plugin_found() + lookup("ar", {}, tree.found_tool_path("ar")) +
             "Response file <rsp> holds: --plugin " + plugin +
             " -rc lib.a 'with space.o'\nRunning: " + tree.found_tool_path("ar") + " @<rsp>\n"},
        {"arguments that need quotes", "zarn-nm", quoted, [] {},
         plugin_found() + lookup("nm", {}, plain_nm) + "Running: " + plain_nm + " --plugin " +
             plugin +
             " 'a b' 'it'\\''s' '' '$HOME' 'x=y' '~' '*.o' 'tab\there' 'new\nline'"
             " 'back\\slash' '\"dq\"' '\xc3\xa9'\n"},
    };
    for (const trace_case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.add_everything();
        for (const std::string& name : list_dir(cross_dir))
            unlink((cross_dir + "/" + name).c_str());
        c.arrange();
        // Off, then on: everything but standard error is the same.
        outcome runs[2];
        for (int traced = 0; traced < 2; ++traced) {
            outcome& o = runs[traced];
            o.result = traced_run(c.program, c.args, traced ? "1" : "");
            o.tool_args = file_exists(record) ? recorded_args(record) : strings{};
            o.tool_file = file_exists(record + ".rsp") ? read_file(record + ".rsp") : "";
            o.left_in_tmpdir = temp_files();
        }
        const outcome& off = runs[0];
        const outcome& on = runs[1];
        EXPECT_EQ(off.result.exit_code, 0) << off.result.err;
        EXPECT_EQ(off.result.err, "");
        EXPECT_EQ(on.result.exit_code, off.result.exit_code);
        EXPECT_EQ(on.result.out, off.result.out);
        EXPECT_EQ(on.tool_file, off.tool_file);
        EXPECT_EQ(on.left_in_tmpdir, off.left_in_tmpdir);
        EXPECT_EQ(list_dir(work), strings{});
        ASSERT_FALSE(on.tool_args.empty());

        // The response file's name is the run's own: it must be the one the
        // tool was handed, in TMPDIR.
        std::string trace = on.result.err;
        const std::string rsp_line = line_after(trace, "Response file ");
        if (!rsp_line.empty()) {
            const std::string name = rsp_line.substr(0, rsp_line.find(' '));
            EXPECT_TRUE(starts_with(name, real_path(tmpdir) + "/")) << name;
            EXPECT_EQ(on.tool_args.back(), "@" + name);
            trace = replaced(trace, name, "<rsp>");
        } else {
            EXPECT_EQ(on.tool_args, off.tool_args);
        }
        EXPECT_EQ(trace, opening(c.program, path_a, path_b) + c.after_opening);

        strings expected_paste = on.tool_args;
        if (!rsp_line.empty()) {
            expected_paste = {on.tool_args[0]};
            for (const std::string& arg : parse(on.tool_file))
                expected_paste.push_back(arg);
        }
        EXPECT_EQ(pasted(on.result.err, record), expected_paste);
    }
}

// Only a value that says so switches it on; a failed lookup is traced up to
// the message, which is the one given without the trace.
TEST_F(ProgramTraceTest, OnlyASetValueSwitchesItOn) {
    const struct {
        const char* value; // null: unset
        bool on;
    } values[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    unlink(tree.found_plugin_path().c_str());
    const std::string message =
        tree.program("zarn-ar") + ": Cannot find plugin '" + plugin_name + "'\n";
    for (const auto& v : values) {
        SCOPED_TRACE(v.value != nullptr ? std::string("'") + v.value + "'" : "unset");
        run_options options{.env = {{"PATH", path_a + ":" + path_b}}, .cwd = work};
        options.env.emplace("ZARN_TRACE", v.value != nullptr ? std::optional<std::string>(v.value)
                                                             : std::nullopt);
        const run_result result = run("zarn-ar", {"rc", "lib.a"}, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_FALSE(tool_ran());
        EXPECT_EQ(result.err, v.on ? opening("zarn-ar", path_a, path_b) +
                                         lookup(plugin_name, {tool_dir(), plugin_dir()}, "") +
                                         message
                                   : message);
    }
}

// zarn-config searches as the programs do and shows each tool it starts;
// what it prints on standard output is the same.
TEST_F(ProgramTraceTest, ConfigTracesItsLookupsAndTheToolsItStarts) {
    std::string lookups = plugin_found();
    for (const char* tool : {"ar", "nm", "ranlib"})
        lookups += lookup(tool, {}, tree.found_tool_path(tool));
    const struct {
        strings args;
        std::string after_opening;
    } cases[] = {
        {{"--print-tool=nm"}, lookup("nm", {}, tree.found_tool_path("nm"))},
        {{"--print-plugin"}, plugin_found()},
        {{"--check"},
         plugin_found() + lookup("ar", {}, tree.found_tool_path("ar")) +
             "Running: " + tree.found_tool_path("ar") + " --version\n" +
             lookup("nm", {}, tree.found_tool_path("nm")) +
             "Running: " + tree.found_tool_path("nm") + " --version\n" +
             lookup("ranlib", {}, tree.found_tool_path("ranlib")) +
             "Running: " + tree.found_tool_path("ranlib") + " --version\n" +
             // and all once more, to tell whether the compiler's files are missing
             lookups},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const run_result off = traced_run("zarn-config", c.args, "");
        const run_result on = traced_run("zarn-config", c.args, "1");
        EXPECT_EQ(off.exit_code, 0) << off.err;
        EXPECT_EQ(off.err, "");
        EXPECT_EQ(on.exit_code, 0);
        EXPECT_EQ(on.out, off.out);
        EXPECT_EQ(on.err, opening("zarn-config", path_a, path_b) + c.after_opening);
    }
}

} // namespace
} // namespace zarn::test
