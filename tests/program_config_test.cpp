// SPDX-License-Identifier: BSD-2-Clause
// zarn-config seen from outside, in throwaway trees: what it prints for each
// option, its messages and statuses, and that it answers as the three
// programs beside it find things.
#include "tests/program_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zarn::test {
namespace {

using strings = std::vector<std::string>;

const std::string triple = ZARN_TARGET_TRIPLE;
const std::string version = ZARN_COMPILER_VERSION;
const std::string plugin_name = ZARN_PLUGIN_FILE_NAME;
const char* const tools[] = {"ar", "nm", "ranlib"};

const std::string usage =
    "Usage: zarn-config [-B prefix] OPTION\n"
    "Where zarn-ar, zarn-nm and zarn-ranlib find the plugin and the tools.\n"
    "  --version          the version, the target triple and the compiler version\n"
    "  --print-plugin     the plugin's path\n"
    "  --print-tool=TOOL  the path of TOOL: ar, nm or ranlib\n"
    "  --print-dirs       the installation's directories, then both search lists\n"
    "  --prefix           the installation's root\n"
    "  --check            look everything up and check that it is usable\n"
    "  --help             this text\n";

// The ELF header of the built zarn-config, which is what it compares a
// plugin with, made into a shared object's and changed where asked. The
// offsets and values are the ELF standard's: class at 4, byte order at 5,
// e_type at 16 and e_machine at 18, each two bytes in the file's order.
struct elf_fixture {
    std::string bytes = read_file(built_program("zarn-config")).substr(0, 64);

    elf_fixture() { set_half(16, 3); } // ET_DYN
    bool big_endian() const { return bytes[5] == 2; }
    int half(std::size_t at) const {
        const auto lo = static_cast<unsigned char>(bytes[at + (big_endian() ? 1 : 0)]);
        const auto hi = static_cast<unsigned char>(bytes[at + (big_endian() ? 0 : 1)]);
        return lo | hi << 8;
    }
    void set_half(std::size_t at, int value) {
        bytes[at + (big_endian() ? 1 : 0)] = static_cast<char>(value & 0xff);
        bytes[at + (big_endian() ? 0 : 1)] = static_cast<char>(value >> 8);
    }
    int machine() const { return half(18); }
};

constexpr int em_x86_64 = 62;
constexpr int em_riscv = 243;

std::string machine_text(int machine) {
    return std::to_string(machine) + (machine == em_x86_64  ? " (x86-64)"
                                      : machine == em_riscv ? " (RISC-V)"
                                                            : "");
}

// A tree with zarn-config beside the three programs, the recording tool as
// each tool and, as the plugin, a shared object of this machine that defines
// the plugin entry point.
class ProgramConfigTest : public ProgramTest {
  protected:
    // A space in the path: trees are unpacked anywhere.
    ProgramConfigTest() : ProgramTest("sdk root") {}

    void fill_tree() override {
        tree.add_everything();
        tree.add_program("zarn-config");
        copy_file(ZARN_FIXTURE_PLUGIN_PATH, plugin_path());
    }

    std::string config() const { return tree.program("zarn-config"); }
    std::string plugin_path() const { return tree.plugin_dir + "/" + plugin_name; }
    void set_plugin(const std::string& bytes) const { write_file(plugin_path(), bytes); }
    // Replaces a tool of the tree by a shell script.
    void set_tool_script(const std::string& tool, const std::string& script) const {
        write_file(tree.tool_dir + "/" + tool, script, 0755);
    }

    run_result config_run(const strings& args, run_options options = {}) const {
        return run("zarn-config", args, std::move(options));
    }

    std::string lib_dir() const { return real_path(tree.bin_dir) + "/../lib/zarn/"; }
    std::string libexec_dir() const { return real_path(tree.bin_dir) + "/../libexec/zarn/"; }
    std::string tool_dir() const {
        return lib_dir() + triple + "/" + version + "/../../../../" + triple + "/bin/";
    }
    std::string plugin_dir() const { return libexec_dir() + triple + "/" + version + "/"; }

    // Runs zarn-config in the background, its streams going to files, and
    // waits for it for at most limit: a run that takes longer fails the test
    // and is ended, so that what holds it up cannot hold the suite up.
    run_result config_run_within(const strings& args, std::chrono::seconds limit) const {
        const started_program started = start_program(config(), args, out_dir, with_env({}));
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) !=
                    0 ||
                info.si_pid != 0)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "zarn-config still runs after " << limit.count() << " s";
                kill(started.pid, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return finish_program(started);
    }

    std::string found_lines() const {
        std::string lines = "plugin: found at " + tree.found_plugin_path() + "\n";
        for (const char* tool : tools)
            lines += std::string(tool) + ": found at " + tree.found_tool_path(tool) + "\n";
        return lines;
    }
    // The --check report's last line: where a response file would go.
    std::string temp_line() const { return "temporary directory: " + real_path(tmpdir) + "/\n"; }
    // The installation's directories from these library and libexec
    // directories, as the messages of what is not found in them name them.
    static std::string quoted_install_dirs(const std::string& lib, const std::string& libexec) {
        return "'" + lib + triple + "/" + version + "/../../../../" + triple + "/bin/', '" +
               libexec + triple + "/" + version + "/'";
    }
    std::string looked_in() const { return quoted_install_dirs(lib_dir(), libexec_dir()); }
    // why: what follows the places, for a file there that cannot be used;
    // dirs: the places, when not the tree's.
    std::string missing_plugin(const std::string& why = "", const std::string& dirs = "") const {
        return config() + ": Cannot find plugin '" + plugin_name + "' in " +
               (dirs.empty() ? looked_in() : dirs) + why + "\n";
    }
    std::string missing_tool(const std::string& tool, const std::string& why = "") const {
        return config() + ": Cannot find binary '" + tool + "' in " + looked_in() + ", nor '" +
               triple + "-" + tool + "' in PATH" + why + "\n";
    }
    // The last line of a check that found the compiler's files missing.
    std::string compiler_files_line() const {
        return config() + ": the plugin and the tools are not zarn's: the compiler package for " +
               triple + " installs them (on a development machine, scripts/stage-tree.sh stages " +
               "stand-ins)\n";
    }
};

constexpr uid_t nobody = 65534;

// Between fork and exec: nobody, where root would pass every permission check.
void become_nobody() {
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
        _exit(126);
}

struct option_case {
    strings args;
    int exit_code;
    std::string out;
    std::string err;
};

void expect_outcome(const run_result& result, const option_case& c) {
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

std::string joined(const strings& args) {
    std::string text;
    for (const std::string& arg : args)
        text += "[" + arg + "]";
    return text;
}

// Every option in a complete tree, run in an empty working directory with
// PATH of one directory: each answers on standard output alone, and nothing
// is left anywhere.
TEST_F(ProgramConfigTest, CompleteTreeAnswersEveryOption) {
    const std::string work = temp.file("work");
    const std::string path_dir = temp.file("path");
    make_dirs(work);
    make_dirs(path_dir);
    const option_case cases[] = {
        {{"--version"},
         0,
         "zarn " ZARN_VERSION "\ntarget " + triple + "\ncompiler " + version + "\n",
         ""},
        {{"--print-plugin"}, 0, tree.found_plugin_path() + "\n", ""},
        {{"--print-tool=ar"}, 0, tree.found_tool_path("ar") + "\n", ""},
        {{"--print-tool=nm"}, 0, tree.found_tool_path("nm") + "\n", ""},
        {{"--print-tool=ranlib"}, 0, tree.found_tool_path("ranlib") + "\n", ""},
        {{"--print-tool", "ar"}, 0, tree.found_tool_path("ar") + "\n", ""},
        {{"--print-tool", "ranlib"}, 0, tree.found_tool_path("ranlib") + "\n", ""},
        {{"--print-dirs"},
         0,
         "lib " + lib_dir() + "\nlibexec " + libexec_dir() + "\ninstall " + tool_dir() +
             "\ninstall " + plugin_dir() + "\npath " + path_dir + "/\n",
         ""},
        {{"--prefix"}, 0, real_path(tree.root) + "\n", ""},
        {{"--check"}, 0, found_lines() + temp_line(), ""},
        {{"--help"}, 0, usage, ""},
    };
    const strings tree_files = list_dir(tree.tool_dir);
    for (const option_case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        expect_outcome(config_run(c.args, {.env = {{"PATH", path_dir}}, .cwd = work}), c);
        EXPECT_EQ(list_dir(work), strings{});
        EXPECT_EQ(list_dir(path_dir), strings{});
        EXPECT_EQ(temp_files(), strings{});
        EXPECT_EQ(list_dir(tree.tool_dir), tree_files);
    }
}

// A tool is asked for its version alone: the plugin option would make it
// load the plugin only for objects it cannot read, which proves nothing.
TEST_F(ProgramConfigTest, CheckStartsEachToolWithVersionAlone) {
    for (const char* tool : tools) {
        SCOPED_TRACE(tool);
        // Only the tool under test records; the others are plain copies.
        for (const char* other : tools)
            if (std::strcmp(other, tool) != 0)
                set_tool_script(other, "#!/bin/sh\nexit 0\n");
        tree.add_tool(tool);
        run_result result = config_run({"--check"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(recorded_args(record), (strings{tree.found_tool_path(tool), "--version"}));
    }
}

// What is missing is told with the name looked for and each place it was
// looked for in, the tree's own paths first; the check ends with what
// provides the missing files. The programs keep their one-line messages.
TEST_F(ProgramConfigTest, MissingFilesAreToldWithWhereTheyWereLookedFor) {
    unlink(plugin_path().c_str());
    unlink((tree.tool_dir + "/nm").c_str());
    const option_case cases[] = {
        {{"--print-plugin"}, 1, "", missing_plugin()},
        {{"--print-tool=nm"}, 1, "", missing_tool("nm")},
        {{"--print-tool=ar"}, 0, tree.found_tool_path("ar") + "\n", ""},
        {{"--check"},
         1,
         "ar: found at " + tree.found_tool_path("ar") + "\nranlib: found at " +
             tree.found_tool_path("ranlib") + "\n" + temp_line(),
         missing_plugin() + missing_tool("nm") + compiler_files_line()},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        expect_outcome(config_run(c.args), c);
    }
    run_result wrapper = run("zarn-ar", {"t", "lib.a"});
    EXPECT_EQ(wrapper.err,
              tree.program("zarn-ar") + ": Cannot find plugin '" + plugin_name + "'\n");
    tree.add_plugin();
    wrapper = run("zarn-nm", {"x.o"});
    EXPECT_EQ(wrapper.err, tree.program("zarn-nm") + ": Cannot find binary '" + triple + "-nm'\n");
}

// A file that is there but cannot be used is named with why, after the
// places looked in: a tool in the tree or its cross name in PATH that is not
// executable, a directory in a file's place, a plugin that cannot be read.
TEST_F(ProgramConfigTest, AFileThereThatCannotBeUsedIsNamed) {
    const std::string path_dir = temp.file("path");
    make_dirs(path_dir);
    const std::string nm = tree.tool_dir + "/nm";
    const std::string cross_nm = path_dir + "/" + triple + "-nm";
    struct unusable_case {
        const char* what;
        std::function<void()> change;
        strings args;
        std::string err;
        bool as_nobody = false;
    };
    const unusable_case cases[] = {
        {"a tool not executable",
         [&] { chmod(nm.c_str(), 0644); },
         {"--print-tool=nm"},
         missing_tool("nm", ": '" + tree.found_tool_path("nm") + "' is not executable")},
        {"a directory as the tool",
         [&] {
             unlink(nm.c_str());
             make_dirs(nm);
         },
         {"--print-tool=nm"},
         missing_tool("nm", ": '" + tree.found_tool_path("nm") + "' is a directory")},
        {"the cross name in PATH not executable",
         [&] {
             unlink(nm.c_str());
             copy_file(ZARN_RECORD_TOOL_PATH, cross_nm);
             chmod(cross_nm.c_str(), 0644);
         },
         {"--print-tool=nm"},
         missing_tool("nm", ": '" + cross_nm + "' is not executable")},
        {"a directory as the plugin",
         [&] {
             unlink(plugin_path().c_str());
             make_dirs(plugin_path());
         },
         {"--print-plugin"},
         missing_plugin(": '" + tree.found_plugin_path() + "' is a directory")},
        {"a plugin nobody may not read, as nobody",
         [&] { chmod(plugin_path().c_str(), 0600); },
         {"--print-plugin"},
         missing_plugin(": '" + tree.found_plugin_path() + "' is not readable"),
         true},
    };
    for (const unusable_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as_nobody && geteuid() != 0)
            continue; // root alone can make a file nobody cannot read and run as nobody
        c.change();
        run_options options{.env = {{"PATH", path_dir}}};
        if (c.as_nobody)
            options.before_exec = become_nobody;
        expect_outcome(config_run(c.args, options), {c.args, 1, "", c.err});
        // Back as it was.
        rmdir(nm.c_str());
        rmdir(plugin_path().c_str());
        unlink(cross_nm.c_str());
        tree.add_tool("nm");
        copy_file(ZARN_FIXTURE_PLUGIN_PATH, plugin_path());
    }
}

// Without tools in the tree, the cross-prefixed names are taken from PATH,
// and the plain names there are not.
TEST_F(ProgramConfigTest, ToolsOnlyInPathUnderTheirCrossNames) {
    const std::string cross_dir = temp.file("cross bin");
    const std::string plain_dir = temp.file("plain");
    make_dirs(cross_dir);
    make_dirs(plain_dir);
    for (const char* tool : tools) {
        unlink((tree.tool_dir + "/" + tool).c_str());
        copy_file(ZARN_RECORD_TOOL_PATH, cross_dir + "/" + triple + "-" + tool);
        copy_file(ZARN_RECORD_TOOL_PATH, plain_dir + "/" + tool);
    }
    const std::string path = plain_dir + ":" + cross_dir;
    std::string found = "plugin: found at " + tree.found_plugin_path() + "\n";
    for (const char* tool : tools)
        found += std::string(tool) + ": found at " + cross_dir + "/" + triple + "-" + tool + "\n";
    const option_case cases[] = {
        {{"--print-tool=ar"}, 0, cross_dir + "/" + triple + "-ar\n", ""},
        {{"--print-tool=ranlib"}, 0, cross_dir + "/" + triple + "-ranlib\n", ""},
        {{"--check"}, 0, found + temp_line(), ""},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        expect_outcome(config_run(c.args, {.env = {{"PATH", path}}}), c);
    }
    const option_case without_path = {{"--print-tool=nm"}, 1, "", missing_tool("nm")};
    expect_outcome(config_run({"--print-tool=nm"}, {.env = {{"PATH", plain_dir}}}), without_path);
}

// Moved as a whole, the tree is found where it now lies, however the
// program is started: by its path, by bare name through PATH, or from a
// copy elsewhere with ZARN_EXEC_PREFIX naming the tree's bin directory.
TEST_F(ProgramConfigTest, MovedTreeIsFoundWhereItLies) {
    const std::string moved = temp.file("moved sdk");
    ASSERT_EQ(rename(tree.root.c_str(), moved.c_str()), 0);
    const install_tree there(moved);
    const std::string elsewhere = temp.file("elsewhere");
    make_dirs(elsewhere);
    copy_file(built_program("zarn-config"), elsewhere + "/zarn-config");
    struct start_case {
        const char* how;
        std::string program;
        run_options options;
    };
    const start_case starts[] = {
        {"by path", there.program("zarn-config"), {}},
        {"through PATH",
         there.program("zarn-config"),
         {.env = {{"PATH", temp.file("out") + ":" + there.bin_dir}}, .argv0 = "zarn-config"}},
        {"from a copy, with ZARN_EXEC_PREFIX",
         elsewhere + "/zarn-config",
         {.env = {{"ZARN_EXEC_PREFIX", there.bin_dir + "/"}}}},
    };
    const option_case cases[] = {
        {{"--print-plugin"}, 0, there.found_plugin_path() + "\n", ""},
        {{"--print-tool=nm"}, 0, there.found_tool_path("nm") + "\n", ""},
        {{"--prefix"}, 0, real_path(moved) + "\n", ""},
    };
    for (const start_case& start : starts) {
        for (const option_case& c : cases) {
            SCOPED_TRACE(std::string(start.how) + " " + joined(c.args));
            expect_outcome(run_program(start.program, c.args, with_env(start.options)), c);
        }
    }
}

// zarn-config reports the tree the programs take, from the name it takes
// for itself as they do: a copy of it planted in the working directory with
// a tree around it, which an empty element of PATH gives for the bare name
// or which ./zarn-config names, is another file than the running program and
// never counts; the system's record gives the genuine tree.
TEST_F(ProgramConfigTest, NameItTakesForItselfIsAnsweredByTheRunningProgram) {
    const install_tree planted(temp.file("planted"));
    planted.add_program("zarn-config");
    const std::string argv0s[] = {"zarn-config", "./zarn-config"};
    const option_case cases[] = {
        {{"--prefix"}, 0, real_path(tree.root) + "\n", ""},
        {{"--print-plugin"}, 0, tree.found_plugin_path() + "\n", ""},
    };
    for (const std::string& argv0 : argv0s) {
        for (const option_case& c : cases) {
            SCOPED_TRACE(argv0 + " " + joined(c.args));
            run_options options{
                .env = {{"PATH", ":/usr/bin:/bin"}}, .cwd = planted.bin_dir, .argv0 = argv0};
            expect_outcome(run_program(config(), c.args, with_env(options)), c);
        }
    }
}

// -B as the programs take it: joined or separate, in front of both lists;
// at the end, the usage.
TEST_F(ProgramConfigTest, PrefixOptionAsTheProgramsTakeIt) {
    const std::string prefix = temp.file("fixes");
    make_dirs(prefix);
    copy_file(ZARN_FIXTURE_PLUGIN_PATH, prefix + "/" + plugin_name);
    copy_file(ZARN_RECORD_TOOL_PATH, prefix + "/ar");
    copy_file(ZARN_RECORD_TOOL_PATH, prefix + "/" + triple + "-nm");
    unlink((tree.tool_dir + "/nm").c_str());
    const std::string path_dir = temp.file("path");
    const std::string found_check = "plugin: found at " + prefix + "/" + plugin_name +
                                    "\nar: found at " + prefix + "/ar\nnm: found at " + prefix +
                                    "/" + triple + "-nm\nranlib: found at " +
                                    tree.found_tool_path("ranlib") + "\n";
    const option_case cases[] = {
        {{"-B" + prefix, "--print-plugin"}, 0, prefix + "/" + plugin_name + "\n", ""},
        {{"--print-plugin", "-B", prefix}, 0, prefix + "/" + plugin_name + "\n", ""},
        {{"-B", prefix + "/", "--print-tool=ar"}, 0, prefix + "/ar\n", ""},
        {{"-B", prefix, "--print-tool=nm"}, 0, prefix + "/" + triple + "-nm\n", ""},
        {{"--print-tool", "nm", "-B", prefix}, 0, prefix + "/" + triple + "-nm\n", ""},
        {{"--print-tool", "-B" + prefix, "ar"}, 0, prefix + "/ar\n", ""},
        {{"-B", prefix, "--check"}, 0, found_check + temp_line(), ""},
        {{"-B" + prefix, "--print-dirs"},
         0,
         "lib " + lib_dir() + "\nlibexec " + libexec_dir() + "\ninstall " + prefix + "/\ninstall " +
             tool_dir() + "\ninstall " + plugin_dir() + "\npath " + prefix + "/\npath " + path_dir +
             "/\n",
         ""},
        {{"--print-plugin", "-B"}, 1, "", config() + ": -B needs a prefix\n" + usage},
        {{"-B", "--check"}, 1, "", config() + ": -B needs a prefix\n" + usage},
        {{"-B", "@" + prefix, "--check"}, 1, "", config() + ": -B needs a prefix\n" + usage},
        {{"-B" + prefix, "-B" + prefix, "--print-plugin"},
         1,
         "",
         config() + ": unknown option '-B" + prefix + "'\n" + usage},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        expect_outcome(config_run(c.args, {.env = {{"PATH", path_dir}}}), c);
    }
}

TEST_F(ProgramConfigTest, UsageErrorsGoToStandardError) {
    const option_case cases[] = {
        {{}, 1, "", usage},
        {{"--bogus"}, 1, "", config() + ": unknown option '--bogus'\n" + usage},
        {{"-check"}, 1, "", config() + ": unknown option '-check'\n" + usage},
        {{"--print-tool"}, 1, "", config() + ": --print-tool needs a tool\n" + usage},
        {{"--print-tool", "arx"}, 1, "", config() + ": unknown tool 'arx'\n" + usage},
        {{"--print-tool", ""}, 1, "", config() + ": unknown tool ''\n" + usage},
        {{"--print-tool", "nm", "x"}, 1, "", config() + ": unexpected argument 'x'\n" + usage},
        {{"--print-tool=nm", "ar"}, 1, "", config() + ": unexpected argument 'ar'\n" + usage},
        {{"--print-tool-nm"}, 1, "", config() + ": unknown option '--print-tool-nm'\n" + usage},
        {{"--check", "nm"}, 1, "", config() + ": unexpected argument 'nm'\n" + usage},
        // Options that extend a real one are not it.
        {{"--prefixes"}, 1, "", config() + ": unknown option '--prefixes'\n" + usage},
        {{"--checkall"}, 1, "", config() + ": unknown option '--checkall'\n" + usage},
        {{"--check="}, 1, "", config() + ": unknown option '--check='\n" + usage},
        {{"--helpme"}, 1, "", config() + ": unknown option '--helpme'\n" + usage},
        {{"--versions"}, 1, "", config() + ": unknown option '--versions'\n" + usage},
        {{"--print-plugins"}, 1, "", config() + ": unknown option '--print-plugins'\n" + usage},
        {{"--print-dirs="}, 1, "", config() + ": unknown option '--print-dirs='\n" + usage},
        {{"--print-tool=arx"}, 1, "", config() + ": unknown tool 'arx'\n" + usage},
        {{"--print-tool=a"}, 1, "", config() + ": unknown tool 'a'\n" + usage},
        {{"--print-tool="}, 1, "", config() + ": unknown tool ''\n" + usage},
        {{"--print-tool=ld"}, 1, "", config() + ": unknown tool 'ld'\n" + usage},
        {{"--check", "--prefix"}, 1, "", config() + ": unexpected argument '--prefix'\n" + usage},
        {{"--help", "x"}, 1, "", config() + ": unexpected argument 'x'\n" + usage},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        expect_outcome(config_run(c.args), c);
    }
}

struct plugin_case {
    const char* what;
    std::string bytes;
    std::string reason;
};

// A plugin this machine cannot load fails the check with the reason; the
// tools' lines stand as they are.
TEST_F(ProgramConfigTest, CheckRefusesAPluginThisMachineCannotLoad) {
    const elf_fixture own;
    elf_fixture other_machine;
    const int other = own.machine() == em_riscv ? em_x86_64 : em_riscv;
    other_machine.set_half(18, other);
    elf_fixture other_class;
    other_class.bytes[4] = static_cast<char>(own.bytes[4] == 2 ? 1 : 2);
    elf_fixture other_order;
    other_order.bytes[5] = static_cast<char>(own.big_endian() ? 1 : 2);
    elf_fixture executable;
    executable.set_half(16, 2); // ET_EXEC
    const std::string own_class = own.bytes[4] == 2 ? "64-bit" : "32-bit";
    const std::string own_order = own.big_endian() ? "big-endian" : "little-endian";
    const std::string plugin = read_file(ZARN_FIXTURE_PLUGIN_PATH);
    std::vector<plugin_case> cases = {
        {"the plugin cut to 100 bytes", plugin.substr(0, 100),
         "its program headers lie outside the file"},
        {"a PIE, with its interpreter", read_file(ZARN_FIXTURE_PIE_PATH),
         "it names a program interpreter, as a program does"},
        {"a static PIE", read_file(ZARN_FIXTURE_STATIC_PIE_PATH),
         "its dynamic symbol table defines no function 'onload'"},
        {"a header alone", own.bytes, "its program headers lie outside the file"},
        {"text file", "not really a shared object\n", "not an ELF file"},
        {"empty file", "", "not an ELF file"},
        {"another machine", other_machine.bytes,
         "ELF machine " + machine_text(other) + ", this program's is " +
             machine_text(own.machine())},
        {"another class", other_class.bytes,
         (own_class == "64-bit" ? "32-bit" : "64-bit") + std::string(" ELF, this program is ") +
             own_class},
        {"another byte order", other_order.bytes,
         (own.big_endian() ? "little-endian" : "big-endian") + std::string(", this program is ") +
             own_order},
        {"an executable", executable.bytes, "not a shared object (ELF type 2)"},
        {"a header cut short", own.bytes.substr(0, 12), "too short for an ELF header"},
    };
    // The system's own PIE, where it is one of this machine.
    const std::string system_true = file_exists("/bin/true") ? read_file("/bin/true") : "";
    if (system_true.size() > 64 && system_true.substr(4, 2) == own.bytes.substr(4, 2) &&
        system_true.substr(18, 2) == own.bytes.substr(18, 2))
        cases.push_back(
            {"/bin/true", system_true, "it names a program interpreter, as a program does"});
    std::string tool_lines;
    for (const char* tool : tools)
        tool_lines += std::string(tool) + ": found at " + tree.found_tool_path(tool) + "\n";
    for (const plugin_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_plugin(c.bytes);
        const option_case expected = {{"--check"},
                                      1,
                                      tool_lines + temp_line(),
                                      config() + ": plugin '" + tree.found_plugin_path() +
                                          "' cannot be loaded here: " + c.reason + "\n"};
        expect_outcome(config_run({"--check"}), expected);
    }
}

// A plugin whose headers claim more than any real object has, in a sparse
// file large enough to hold it all: refused at once with the reason, where
// reading what it claims (2^34 section headers or 2^36 symbols, one at a
// time) would take hours. The time allowed only ends a run that hangs.
TEST_F(ProgramConfigTest, APluginClaimingTooMuchIsRefusedAtOnce) {
    const std::string plugin = read_file(ZARN_FIXTURE_PLUGIN_PATH);
    Elf64_Ehdr header;
    std::memcpy(&header, plugin.data(), sizeof header);
    if (header.e_ident[EI_CLASS] != ELFCLASS64)
        GTEST_SKIP() << "the claims are laid out for a 64-bit plugin";
    // Where the claimed tables begin: past what the plugin holds.
    const std::uint64_t table_at = (plugin.size() + 7) / 8 * 8;
    struct claim_case {
        const char* what;
        std::function<void(std::string*, Elf64_Ehdr*)> change; // of the plugin's bytes and header
        std::uint64_t table_size;
        std::string reason;
    };
    const claim_case cases[] = {
        {"2^34 section headers",
         [&](std::string* bytes, Elf64_Ehdr* h) {
             Elf64_Shdr first{};
             first.sh_size = std::uint64_t{1} << 34;
             bytes->resize(table_at);
             bytes->append(reinterpret_cast<const char*>(&first), sizeof first);
             h->e_shoff = table_at;
             h->e_shnum = 0;
         },
         (std::uint64_t{1} << 34) * sizeof(Elf64_Shdr),
         "it claims more sections than any real object has"},
        {"2^36 dynamic symbols",
         [&](std::string* bytes, Elf64_Ehdr* h) {
             for (unsigned at = 0; at < h->e_shnum; ++at) {
                 Elf64_Shdr section;
                 char* place = bytes->data() + h->e_shoff + at * sizeof section;
                 std::memcpy(&section, place, sizeof section);
                 if (section.sh_type != SHT_DYNSYM)
                     continue;
                 section.sh_offset = table_at;
                 section.sh_size = (std::uint64_t{1} << 36) * sizeof(Elf64_Sym);
                 std::memcpy(place, &section, sizeof section);
             }
         },
         (std::uint64_t{1} << 36) * sizeof(Elf64_Sym),
         "its dynamic symbol table claims more symbols than any real object has"},
    };
    std::string tool_lines;
    for (const char* tool : tools)
        tool_lines += std::string(tool) + ": found at " + tree.found_tool_path(tool) + "\n";
    for (const claim_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = plugin;
        Elf64_Ehdr changed = header;
        c.change(&bytes, &changed);
        std::memcpy(bytes.data(), &changed, sizeof changed);
        write_file(plugin_path(), bytes);
        if (truncate(plugin_path().c_str(), static_cast<off_t>(table_at + c.table_size)) != 0)
            GTEST_SKIP() << "no sparse file of " << (table_at + c.table_size)
                         << " bytes here: " << std::strerror(errno);
        expect_outcome(config_run_within({"--check"}, std::chrono::seconds(30)),
                       {{"--check"},
                        1,
                        tool_lines + temp_line(),
                        config() + ": plugin '" + tree.found_plugin_path() +
                            "' cannot be loaded here: " + c.reason + "\n"});
    }
}

// The riscv64 C library of the cross packages, when they are installed: a
// real shared object, of another machine than an x86-64 build's and of the
// riscv64 build's own (the riscv64 job runs this under qemu). There its
// machine passes, but glibc's C library is a program too, with an
// interpreter, and no plugin; the built plugin fixture is the riscv64
// build's own plugin that passes.
TEST_F(ProgramConfigTest, TheRiscv64CLibraryIsForRiscv64Alone) {
    const std::string library = "/usr/riscv64-linux-gnu/lib/libc.so.6";
    const int own = elf_fixture().machine();
    if ((own != em_x86_64 && own != em_riscv) || !file_exists(library))
        GTEST_SKIP() << "needs an x86-64 or riscv64 build and " << library
                     << " (Debian: libc6-riscv64-cross); the header fixtures cover the rest";
    copy_file(library, plugin_path());
    run_result result = config_run({"--check"});
    EXPECT_EQ(result.exit_code, 1);
    const std::string reason = own == em_riscv
                                   ? "it names a program interpreter, as a program does"
                                   : "ELF machine 243 (RISC-V), this program's is 62 (x86-64)";
    EXPECT_EQ(result.err, config() + ": plugin '" + tree.found_plugin_path() +
                              "' cannot be loaded here: " + reason + "\n");
}

struct tool_case {
    const char* what;
    std::string script;
    std::string failure; // after "tool 'PATH' "
    strings said = {};   // the lines of its errors shown, each after "tool 'PATH' said: "
};

// A tool that does not answer its version with status 0 fails the check,
// followed by the first lines of its errors (never its output); the other
// lines stand.
TEST_F(ProgramConfigTest, CheckRefusesAToolThatFailsItsVersion) {
    const std::string loader_error =
        "error while loading shared libraries: libbfd-2.40.so: cannot open shared object file";
    const tool_case cases[] = {
        {"exits 3", "#!/bin/sh\nexit 3\n", "--version exited with status 3"},
        {"killed", "#!/bin/sh\nkill -TERM $$\n",
         std::string("--version was ended by signal 15 (") + strsignal(SIGTERM) + ")"},
        {"cannot start, its loader says why",
         "#!/bin/sh\necho 'GNU tool 2.40'\necho \"$0: " + loader_error + "\" >&2\nexit 127\n",
         "--version exited with status 127",
         {"$0: " + loader_error}},
        {"many lines, blank ones and a control character",
         "#!/bin/sh\nprintf 'one\\n\\ntwo\\033[2J\\r\\nthree\\nfour\\n' >&2\nexit 1\n",
         "--version exited with status 1",
         {"one", "two?[2J?", "three"}},
        {"a line longer than what is kept",
         "#!/bin/sh\nhead -c 3000 /dev/zero | tr '\\0' x >&2\nexit 1\n",
         "--version exited with status 1",
         {std::string(1024, 'x')}},
        {"killed after a word",
         "#!/bin/sh\necho 'about to go' >&2\nkill -TERM $$\n",
         std::string("--version was ended by signal 15 (") + strsignal(SIGTERM) + ")",
         {"about to go"}},
    };
    for (const char* tool : tools) {
        for (const tool_case& c : cases) {
            SCOPED_TRACE(std::string(tool) + " " + c.what);
            set_tool_script(tool, c.script);
            std::string out = "plugin: found at " + tree.found_plugin_path() + "\n";
            for (const char* other : tools)
                if (std::strcmp(other, tool) != 0)
                    out += std::string(other) + ": found at " + tree.found_tool_path(other) + "\n";
            const std::string named = config() + ": tool '" + tree.found_tool_path(tool) + "' ";
            std::string err = named + c.failure + "\n";
            for (std::string line : c.said) {
                if (line.rfind("$0", 0) == 0)
                    line.replace(0, 2, tree.found_tool_path(tool));
                err += named + "said: " + line + "\n";
            }
            expect_outcome(config_run({"--check"}), {{"--check"}, 1, out + temp_line(), err});
            tree.add_tool(tool);
        }
    }
}

using env_map = std::map<std::string, std::optional<std::string>>;

// The check names the directory a response file would go to, after each
// place passed over on the way with its reason, as the programs choose it.
TEST_F(ProgramConfigTest, CheckNamesTheTemporaryDirectoryAndEachPlacePassedOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give directories to other users and to run as nobody";
    const auto dir = [this](const std::string& name, uid_t owner, mode_t mode) {
        const std::string path = temp.file(name);
        make_dirs(path);
        EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        chmod(path.c_str(), mode);
        return path;
    };
    const std::string missing = temp.file("missing");
    const std::string plain_file = temp.file("plain file");
    write_file(plain_file, "", 0777);
    const std::string locked = dir("locked", 0, 0555);
    const std::string closed = dir("closed", 0, 0700);
    const std::string nobodys = dir("nobody's", nobody, 0755);
    const std::string shared = dir("shared", 0, 0777);
    const std::string below_nobodys = dir("nobody's/root's", 0, 0700);
    std::string deep = tmpdir;
    while (deep.size() < 4090)
        deep += "/" + std::string(std::min<std::size_t>(200, 4090 - deep.size() - 1), 'd');
    make_dirs(deep);
    const std::string link = temp.file("link");
    ASSERT_EQ(symlink(tmpdir.c_str(), link.c_str()), 0);
    const std::string nobodys_link = temp.file("nobody's link");
    ASSERT_EQ(symlink(tmpdir.c_str(), nobodys_link.c_str()), 0);
    ASSERT_EQ(lchown(nobodys_link.c_str(), nobody, nobody), 0);
    const std::string roots_link_on = temp.file("root's link on");
    ASSERT_EQ(symlink("nobody's link/", roots_link_on.c_str()), 0);
    // The link as the rule meets it, in its directory's resolved name.
    const std::string met_link = real_path(temp.path()) + "/nobody's link";
    const std::string tmp_line = "temporary directory: " + real_path("/tmp") + "/\n";
    const std::string passed = "temporary directory: passed over ";
    // What the system says to a new file in a place that root may write to
    // but that takes no files.
    const auto refused_file = [](const char* place) {
        const int fd =
            open((std::string(place) + "/ccprobe").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_LT(fd, 0) << place << " takes new files";
        return std::string(std::strerror(errno));
    };

    struct temp_case {
        const char* what;
        env_map env;
        std::string out; // before the tools' lines: the plugin's alone
        void (*before_exec)() = nullptr;
    };
    // The real user stays root: what counts is the effective one's right, as
    // the file is made with it. glibc drops TMPDIR for such a program.
    const auto effective_nobody = [] {
        if (setreuid(0, nobody) != 0)
            _exit(126);
    };
    std::vector<temp_case> cases = {
        {"a usable TMPDIR", {{"TMPDIR", tmpdir}}, temp_line()},
        {"a link, resolved", {{"TMPDIR", link + "/"}}, temp_line()},
        {"missing",
         {{"TMPDIR", missing}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + missing + ": does not exist\n" + temp_line()},
        {"empty",
         {{"TMPDIR", ""}, {"TMP", tmpdir}},
         passed + "TMPDIR=: does not exist\n" + temp_line()},
        {"a file",
         {{"TMPDIR", plain_file}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + plain_file + ": not a directory\n" + temp_line()},
        {"not writable, as nobody",
         {{"TMPDIR", locked}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + locked + ": not readable, writable and searchable\n" + temp_line(),
         become_nobody},
        {"closed to the effective user alone",
         {{"TMP", closed}, {"TEMP", tmpdir}},
         passed + "TMP=" + closed + ": not readable, writable and searchable\n" + temp_line(),
         effective_nobody},
        {"below a directory nobody may search, as nobody",
         {{"TMPDIR", closed + "/sub"}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + closed + "/sub: cannot be resolved\n" + temp_line(),
         become_nobody},
        {"another user's",
         {{"TMPDIR", nobodys}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + nobodys + ": owned by another user\n" + temp_line()},
        {"writable by others",
         {{"TMPDIR", shared}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + shared + ": writable by other users\n" + temp_line()},
        {"below another user's",
         {{"TMPDIR", below_nobodys}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + below_nobodys +
             ": a directory above it can be changed by another user: " + nobodys + "\n" +
             temp_line()},
        {"a link of nobody's",
         {{"TMPDIR", nobodys_link}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + nobodys_link +
             ": reached through a link another user owns: " + met_link + "\n" + temp_line()},
        {"a link of nobody's in the target of root's",
         {{"TMPDIR", roots_link_on}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + roots_link_on +
             ": reached through a link another user owns: " + met_link + "\n" + temp_line()},
        {"below a file",
         {{"TMPDIR", plain_file + "/sub"}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + plain_file + "/sub: not a directory\n" + temp_line()},
        {"a place that takes no file",
         {{"TMPDIR", "/proc"}, {"TMP", tmpdir}},
         passed + "TMPDIR=/proc: cannot create a file there: " + refused_file("/proc") + "\n" +
             temp_line()},
        {"too long",
         {{"TMPDIR", deep}, {"TMP", tmpdir}},
         passed + "TMPDIR=" + deep + ": too long to hold a file name\n" + temp_line()},
        {"all three variables, in order, then /tmp",
         {{"TMPDIR", missing}, {"TMP", plain_file}, {"TEMP", shared}},
         passed + "TMPDIR=" + missing + ": does not exist\n" + passed + "TMP=" + plain_file +
             ": not a directory\n" + passed + "TEMP=" + shared + ": writable by other users\n" +
             tmp_line},
    };
    if (struct stat info; stat("/sys/fs", &info) == 0)
        cases.push_back({"another place that takes no file",
                         {{"TMPDIR", "/sys/fs"}, {"TMP", tmpdir}},
                         passed + "TMPDIR=/sys/fs: cannot create a file there: " +
                             refused_file("/sys/fs") + "\n" + temp_line()});
    std::string tool_lines;
    for (const char* tool : tools)
        tool_lines += std::string(tool) + ": found at " + tree.found_tool_path(tool) + "\n";
    for (const temp_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_options options{.env = c.env};
        for (const char* name : {"TMP", "TEMP"})
            options.env.emplace(name, std::nullopt);
        if (c.before_exec != nullptr)
            options.before_exec = c.before_exec;
        const option_case expected = {{"--check"},
                                      0,
                                      "plugin: found at " + tree.found_plugin_path() + "\n" +
                                          tool_lines + c.out,
                                      ""};
        expect_outcome(config_run({"--check"}, options), expected);
    }
}

// The programs load the plugin and run the tools they find: whoever can put
// a file of their own in its place (its owner, another user who may write to
// it or to a directory on its way, the owner of a link or a directory on its
// way) chooses what runs as the caller. The check holds each to the
// temporary directory's rule, names what another user can change and why,
// fails, and does not run a tool so held.
TEST_F(ProgramConfigTest, CheckRefusesWhatAnotherUserCanReplace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the tree's files to other users";
    const auto give = [](const std::string& path, uid_t owner) {
        EXPECT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    };
    const auto set_mode = [](const std::string& path, mode_t mode) {
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    };
    const std::string kept_plugin = temp.file("kept plugin.so");
    const std::string plugin_part = "plugin";
    struct replace_case {
        const char* what;
        std::function<void()> change, undo;
        strings refused; // "plugin" and tools, in the report's order
        std::string where;
        const char* reason;
    };
    const replace_case cases[] = {
        {"the plugin's directory nobody's",
         [&] { give(tree.plugin_dir, nobody); },
         [&] { give(tree.plugin_dir, 0); },
         {plugin_part},
         real_path(tree.plugin_dir),
         "owned by another user"},
        {"the plugin nobody's",
         [&] { give(plugin_path(), nobody); },
         [&] { give(plugin_path(), 0); },
         {plugin_part},
         real_path(plugin_path()),
         "owned by another user"},
        {"the plugin writable by others",
         [&] { set_mode(plugin_path(), 0646); },
         [&] { set_mode(plugin_path(), 0644); },
         {plugin_part},
         real_path(plugin_path()),
         "writable by other users"},
        {"the plugin a link of nobody's to root's",
         [&] {
             EXPECT_EQ(rename(plugin_path().c_str(), kept_plugin.c_str()), 0);
             EXPECT_EQ(symlink(kept_plugin.c_str(), plugin_path().c_str()), 0);
             give(plugin_path(), nobody);
         },
         [&] { EXPECT_EQ(rename(kept_plugin.c_str(), plugin_path().c_str()), 0); },
         {plugin_part},
         real_path(tree.plugin_dir) + "/" + plugin_name,
         "reached through a link another user owns"},
        {"the tools' directory writable by its group",
         [&] { set_mode(tree.tool_dir, 0775); },
         [&] { set_mode(tree.tool_dir, 0755); },
         {"ar", "nm", "ranlib"},
         real_path(tree.tool_dir),
         "writable by other users"},
        {"one tool nobody's",
         [&] { give(tree.tool_dir + "/nm", nobody); },
         [&] { give(tree.tool_dir + "/nm", 0); },
         {"nm"},
         real_path(tree.tool_dir + "/nm"),
         "owned by another user"},
        {"the tree's root nobody's",
         [&] { give(tree.root, nobody); },
         [&] { give(tree.root, 0); },
         {plugin_part, "ar", "nm", "ranlib"},
         real_path(tree.root),
         "owned by another user"},
        {"the tree's root all may write, sticky",
         [&] { set_mode(tree.root, 01777); },
         [&] { set_mode(tree.root, 0755); },
         {},
         "",
         ""},
    };
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        std::string out, err;
        const auto refused = [&](const std::string& part) {
            return std::find(c.refused.begin(), c.refused.end(), part) != c.refused.end();
        };
        if (refused(plugin_part))
            err += config() + ": plugin '" + tree.found_plugin_path() +
                   "' can be replaced by another user: " + c.where + ": " + c.reason + "\n";
        else
            out += "plugin: found at " + tree.found_plugin_path() + "\n";
        for (const char* tool : tools) {
            if (refused(tool))
                err += config() + ": tool '" + tree.found_tool_path(tool) +
                       "' can be replaced by another user: " + c.where + ": " + c.reason + "\n";
            else
                out += std::string(tool) + ": found at " + tree.found_tool_path(tool) + "\n";
        }
        expect_outcome(config_run({"--check"}),
                       {{"--check"}, c.refused.empty() ? 0 : 1, out + temp_line(), err});
        // Not one tool another user could have put there was run.
        if (c.refused.size() >= 3) {
            EXPECT_FALSE(tool_ran());
        }
        c.undo();
    }
}

#ifdef __linux__
// Linux only: unshare and Linux's mount make the private mount namespace.
// With /tmp and /var/tmp read-only in a private mount namespace and none of
// the variables set, the working directory is the last place; one of another
// user's fails the check, with the wrappers' reason. /tmp, tried as "/tmp/"
// and as "/tmp", is one place passed over. With both streams in one place,
// the cause comes after the places passed over.
TEST_F(ProgramConfigTest, CheckFailsAWorkingDirectoryThatCannotTakeTheResponseFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";
    const std::string work = temp.file("work");
    make_dirs(work);
    ASSERT_EQ(chown(work.c_str(), nobody, static_cast<gid_t>(-1)), 0);
    std::string passed_over;
    for (const char* place : {"/tmp/", "/var/tmp"}) {
        struct stat info;
        passed_over +=
            "temporary directory: passed over " + std::string(place) + ": " +
            (stat(place, &info) == 0 ? "not readable, writable and searchable" : "does not exist") +
            "\n";
    }
    const std::string cause =
        config() + ": temporary directory ./ cannot be used: owned by another user\n";
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "streams merged" : "streams apart");
        run_options options{
            .env = {{"TMPDIR", std::nullopt}, {"TMP", std::nullopt}, {"TEMP", std::nullopt}},
            .cwd = work,
            .before_exec = [merged] {
                read_only_temp_places("");
                if (merged)
                    dup2(1, 2);
            }};
        run_result result = config_run({"--check"}, options);
        if (result.exit_code == 125 && result.err.rfind(namespace_unavailable, 0) == 0)
            GTEST_SKIP() << result.err;
        const std::string out = found_lines() + passed_over;
        expect_outcome(result, merged ? option_case{{"--check"}, 1, out + cause, ""}
                                      : option_case{{"--check"}, 1, out, cause});
    }
}
#endif

// A caller that ignores SIGCHLD would leave the tools' statuses
// uncollectable; the check sets it back, as the programs do.
TEST_F(ProgramConfigTest, CheckCollectsTheToolsWhateverTheCallerIgnores) {
    const option_case expected = {{"--check"}, 0, found_lines() + temp_line(), ""};
    expect_outcome(config_run({"--check"}, {.before_exec = [] { signal(SIGCHLD, SIG_IGN); }}),
                   expected);
}

// NoQemu_: a tool whose interpreter is missing must fail to start, reported
// by posix_spawn; under qemu-user the child starts and exits with 127.
TEST_F(ProgramConfigTest, NoQemu_CheckRefusesAToolThatCannotStart) {
    set_tool_script("nm", "#!/nonexistent/interpreter\n");
    const option_case expected = {
        {"--check"},
        1,
        "plugin: found at " + tree.found_plugin_path() + "\nar: found at " +
            tree.found_tool_path("ar") + "\nranlib: found at " + tree.found_tool_path("ranlib") +
            "\n" + temp_line(),
        config() + ": tool '" + tree.found_tool_path("nm") +
            "' cannot be started: posix_spawnp: " + std::strerror(ENOENT) + "\n"};
    expect_outcome(config_run({"--check"}), expected);
}

// What the tools write during --version, to either stream, is dropped: the
// report is zarn-config's own.
TEST_F(ProgramConfigTest, ToolsWordsDuringVersionAreDropped) {
    for (const char* tool : tools)
        set_tool_script(tool, "#!/bin/sh\necho \"$0 1.0\"\necho \"$0: a warning\" >&2\nexit 0\n");
    expect_outcome(config_run({"--check"}), {{"--check"}, 0, found_lines() + temp_line(), ""});
}

// A tool that says much about its version is read to its end as it writes:
// a full pipe does not hold it up until its time runs out.
TEST_F(ProgramConfigTest, AToolThatSaysMuchIsReadAsItWrites) {
    set_tool_script("ranlib", "#!/bin/sh\nyes 'ranlib 1.0, and then some' | head -c 4000000\n");
    const run_result result = config_run_within({"--check"}, std::chrono::seconds(8));
    expect_outcome(result, {{"--check"}, 0, found_lines() + temp_line(), ""});
}

// Only the tool is waited for: a child it leaves behind, holding what the
// tool had as its output and errors, holds the check up for nothing. A tool
// that writes more than a pipe holds to each stream cannot end before its
// words were read, so the check is sure to read the streams while the child
// holds them, and must not wait there for more.
TEST_F(ProgramConfigTest, CheckWaitsForTheToolNotForWhatItLeaves) {
    const std::string pid_file = temp.file("child.pid");
    const std::string leave_child = "#!/bin/sh\nsleep 120 &\necho $! > '" + pid_file + "'\n";
    const std::string scripts[] = {
        leave_child + "echo nm 1.0\n",
        leave_child + "head -c 1000000 /dev/zero\nhead -c 1000000 /dev/zero >&2\n",
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        set_tool_script("nm", script);
        const run_result result = config_run_within({"--check"}, std::chrono::seconds(8));
        if (file_exists(pid_file))
            kill(std::stoi(read_file(pid_file)), SIGKILL);
        expect_outcome(result, {{"--check"}, 0, found_lines() + temp_line(), ""});
    }
}

// A tool that does not answer its --version within 10 s is ended, though
// it ignores SIGTERM, and told as such with what it said; the others are
// checked as usual.
TEST_F(ProgramConfigTest, AToolThatDoesNotAnswerIsEnded) {
    const std::string pid_file = temp.file("tool.pid");
    set_tool_script("ar", "#!/bin/sh\ntrap '' TERM\necho $$ > '" + pid_file +
                              "'\necho 'ar: thinking' >&2\nexec sleep 120\n");
    const run_result result = config_run_within({"--check"}, std::chrono::seconds(40));
    const std::string out = "plugin: found at " + tree.found_plugin_path() + "\nnm: found at " +
                            tree.found_tool_path("nm") + "\nranlib: found at " +
                            tree.found_tool_path("ranlib") + "\n" + temp_line();
    const std::string named = config() + ": tool '" + tree.found_tool_path("ar") + "' ";
    const bool pid_written = file_exists(pid_file);
    const pid_t tool = pid_written ? std::stoi(read_file(pid_file)) : -1;
    const bool still_runs = pid_written && kill(tool, 0) == 0;
    if (still_runs)
        kill(tool, SIGKILL);
    expect_outcome(result, {{"--check"},
                            1,
                            out,
                            named + "--version did not answer within 10 seconds and was ended\n" +
                                named + "said: ar: thinking\n"});
    ASSERT_TRUE(pid_written);
    EXPECT_FALSE(still_runs) << "the tool still runs";
}

// A closed standard stream is opened on /dev/null before anything else is
// opened, so that no file or pipe takes its place and the tools start with
// streams as usual; a closed standard output is then told, and no tool is
// blamed.
TEST_F(ProgramConfigTest, ClosedStandardStreams) {
    struct closed_case {
        const char* what;
        std::vector<int> closed;
        option_case expected;
    };
    const std::string cannot_write =
        config() + ": cannot write to standard output: " + std::strerror(EBADF) + "\n";
    const closed_case cases[] = {
        {"output", {1}, {{"--check"}, 1, "", cannot_write}},
        {"output, --version", {1}, {{"--version"}, 1, "", cannot_write}},
        {"input and output", {0, 1}, {{"--check"}, 1, "", cannot_write}},
        {"input", {0}, {{"--check"}, 0, found_lines() + temp_line(), ""}},
        {"errors", {2}, {{"--check"}, 0, found_lines() + temp_line(), ""}},
        {"all three", {0, 1, 2}, {{"--check"}, 1, "", ""}},
    };
    // Tools that read their input to its end: a descriptor of ours opened in
    // the place of the closed one, for writing, would fail them.
    for (const char* tool : tools)
        set_tool_script(tool, "#!/bin/sh\ncat >/dev/null || exit 5\n");
    for (const closed_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> closed = c.closed;
        expect_outcome(config_run(c.expected.args, {.before_exec =
                                                        [closed] {
                                                            for (int fd : closed)
                                                                close(fd);
                                                        }}),
                       c.expected);
    }
}

#ifdef __linux__
// Linux only: /proc/PID/fd. What the check holds open while a tool runs, as
// the tool finds it in its parent's descriptors: each standard stream found
// closed is /dev/null, not a file or pipe opened later in its place, and
// the plugin, read before, is no longer open.
TEST_F(ProgramConfigTest, WhatTheCheckHoldsOpenWhileAToolRuns) {
    const std::string listing = out_dir + "/parent fds";
    set_tool_script("ar", "#!/bin/sh\nfor fd in /proc/$PPID/fd/*; do\n"
                          "    echo \"${fd##*/} $(readlink \"$fd\")\"\ndone > '" +
                              listing + "'\n");
    const std::string plugin = real_path(plugin_path());
    for (const std::vector<int>& closed :
         std::vector<std::vector<int>>{{}, {0}, {1}, {2}, {0, 1, 2}}) {
        std::string what = "closed:";
        for (int fd : closed)
            what += " " + std::to_string(fd);
        SCOPED_TRACE(what);
        unlink(listing.c_str());
        config_run({"--check"}, {.before_exec = [closed] {
                       for (int fd : closed)
                           close(fd);
                   }});
        ASSERT_TRUE(file_exists(listing));
        std::map<int, std::string> open;
        std::istringstream lines(read_file(listing));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t space = line.find(' ');
            open[std::stoi(line.substr(0, space))] = line.substr(space + 1);
        }
        for (int fd : {0, 1, 2})
            ASSERT_EQ(open.count(fd), 1u) << "descriptor " << fd << " not listed";
        for (int fd : closed)
            EXPECT_EQ(open[fd], "/dev/null") << "descriptor " << fd;
        for (const auto& [fd, target] : open)
            EXPECT_NE(target, plugin) << "descriptor " << fd;
    }
}
#endif

// Each line goes out before the next part is checked: with both streams in
// one place the report reads in the order of its parts, whichever is
// missing.
TEST_F(ProgramConfigTest, MergedReportKeepsItsOrder) {
    const auto line = [this](const std::string& tool) {
        return tool + ": found at " + tree.found_tool_path(tool) + "\n";
    };
    const std::string plugin = "plugin: found at " + tree.found_plugin_path() + "\n";
    const auto merged = [] { dup2(1, 2); };
    unlink((tree.tool_dir + "/ar").c_str());
    expect_outcome(config_run({"--check"}, {.before_exec = merged}),
                   {{"--check"},
                    1,
                    plugin + missing_tool("ar") + line("nm") + line("ranlib") + temp_line() +
                        compiler_files_line(),
                    ""});
    tree.add_tool("ar");
    unlink((tree.tool_dir + "/nm").c_str());
    expect_outcome(config_run({"--check"}, {.before_exec = merged}),
                   {{"--check"},
                    1,
                    plugin + line("ar") + missing_tool("nm") + line("ranlib") + temp_line() +
                        compiler_files_line(),
                    ""});
    unlink(plugin_path().c_str());
    expect_outcome(config_run({"--check"}, {.before_exec = merged}),
                   {{"--check"},
                    1,
                    missing_plugin() + line("ar") + missing_tool("nm") + line("ranlib") +
                        temp_line() + compiler_files_line(),
                    ""});
}

// The tools' directory is reached through the versioned library directory;
// without it, that is the cause, said once for the tools it hides, and a
// tool that PATH gives under its cross name is still found. --print-tool
// says what the programs say.
TEST_F(ProgramConfigTest, MissingVersionedLibraryDirectoryIsNamed) {
    ASSERT_EQ(rmdir(tree.lib_version_dir.c_str()), 0);
    const std::string cross_dir = temp.file("cross");
    make_dirs(cross_dir);
    copy_file(ZARN_RECORD_TOOL_PATH, cross_dir + "/" + triple + "-ar");
    const std::string cause = config() + ": Cannot find the installation's tools: no directory '" +
                              lib_dir() + triple + "/" + version +
                              "', through which they are reached\n";
    const std::string plugin = "plugin: found at " + tree.found_plugin_path() + "\n";
    struct path_case {
        std::string path;
        option_case expected;
    };
    const path_case cases[] = {
        {temp.file("none"), {{"--check"}, 1, plugin + temp_line(), cause}},
        {cross_dir,
         {{"--check"},
          1,
          plugin + "ar: found at " + cross_dir + "/" + triple + "-ar\n" + temp_line(),
          cause}},
        {temp.file("none"), {{"--print-tool=nm"}, 1, "", missing_tool("nm")}},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.path + " " + joined(c.expected.args));
        expect_outcome(config_run(c.expected.args, {.env = {{"PATH", c.path}}}), c.expected);
    }
}

// ZARN_EXEC_PREFIX is joined to the program's name as it stands: one
// without a trailing '/' that makes the path of no program is told with the
// path it made; one that makes a program's path is taken as it is.
TEST_F(ProgramConfigTest, ExecPrefixThatMakesNoProgramIsTold) {
    copy_file(built_program("zarn-config"), tree.bin_dir + "/cross-zarn-config");
    const std::string made = tree.bin_dir + "zarn-config";
    const std::string above = tree.root + "/../";
    const option_case nowhere = {
        {"--check"},
        1,
        temp_line(),
        config() + ": ZARN_EXEC_PREFIX makes the program's path '" + made +
            "', and there is no program there (a directory needs a trailing '/')\n" +
            missing_plugin("", quoted_install_dirs(above + "lib/zarn/", above + "libexec/zarn/")) +
            config() + ": Cannot find the installation's tools: no directory '" + above +
            "lib/zarn/" + triple + "/" + version + "', through which they are reached\n"};
    expect_outcome(config_run({"--check"}, {.env = {{"ZARN_EXEC_PREFIX", tree.bin_dir}}}), nowhere);
    const option_case named = {{"--check"}, 0, found_lines() + temp_line(), ""};
    expect_outcome(
        config_run({"--check"}, {.env = {{"ZARN_EXEC_PREFIX", tree.bin_dir + "/cross-"}}}), named);
}

// A reader that has gone ends zarn-config by SIGPIPE at its first write,
// silently, as query programs end; with SIGPIPE ignored the write fails and
// is told, with status 1.
TEST_F(ProgramConfigTest, ClosedPipeEndsItBySigpipe) {
    const auto into_closed_pipe = [] {
        int fds[2];
        if (pipe(fds) == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            close(fds[1]);
        }
    };
    for (const char* option : {"--version", "--check"}) {
        SCOPED_TRACE(option);
        const run_result ended = config_run({option}, {.before_exec = into_closed_pipe});
        EXPECT_EQ(ended.term_signal, SIGPIPE);
        EXPECT_EQ(ended.err, "");
        const run_result told = config_run({option}, {.before_exec = [into_closed_pipe] {
                                               signal(SIGPIPE, SIG_IGN);
                                               into_closed_pipe();
                                           }});
        EXPECT_EQ(told.exit_code, 1);
        EXPECT_EQ(told.err,
                  config() + ": cannot write to standard output: " + std::strerror(EPIPE) + "\n");
    }
}

#ifdef __linux__
// What cannot be written is not an answer: the status says so.
TEST_F(ProgramConfigTest, FullStandardOutputFailsTheRun) {
    run_result result = config_run({"--print-dirs"}, {.before_exec = [] {
                                       const int fd = open("/dev/full", O_WRONLY);
                                       dup2(fd, 1);
                                   }});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              config() + ": cannot write to standard output: " + std::strerror(ENOSPC) + "\n");
}
#endif

} // namespace
} // namespace zarn::test
