// SPDX-License-Identifier: BSD-2-Clause
// The fixture of the tests that run the built programs from outside, as a user
// would: a throwaway installation tree with the recording tool standing in for
// ar, nm and ranlib, the file the tool records its arguments in, and a
// temporary directory of the test's own that TMPDIR names.
//
// To add a case, write TEST_F(<suite>, Name) in the file of its subject:
//   program_wrapper_test.cpp     ProgramWrapperTest, ProgramResponseFileTest:
//                                arguments, lookup, streams, response files
//   program_fault_test.cpp       ProgramFaultTest: failures around the tool;
//                                ProgramToolEndTest: how the tool ended, each
//                                program with and without a response file
//   program_interrupt_test.cpp   ProgramInterruptTest: signals
//   program_relocation_test.cpp  ProgramRelocationTest, ProgramHostileParentTest:
//                                how a started program finds its tree
//   program_config_test.cpp      ProgramConfigTest: zarn-config's options, its
//                                messages, the check of plugin and tools
//   program_trace_test.cpp       ProgramTraceTest: what ZARN_TRACE shows
// run() starts bin/<program> of the tree with the record file and TMPDIR set
// (an env entry of the case's own wins) and the previous run's record removed;
// the tool's arguments are then recorded_args(record), the text of the file it
// was handed is read_file(record + ".rsp"), and temp_files() is what the
// program left in TMPDIR. A fixture of a new subject derives from ProgramTest;
// one that needs less in the tree overrides fill_tree().
//
// A case that cannot hold under qemu-user (the riscv64 job runs every test
// there) takes the name prefix NoQemu_, with the reason in a comment above it;
// the riscv64 test preset leaves out every test whose name has that prefix.
#pragma once

#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarn::test {

class ProgramTest : public ::testing::Test {
  protected:
    // tree_name: the tree's directory under the test's own.
    explicit ProgramTest(const std::string& tree_name = "root") : tree{temp.file(tree_name)} {}

    void SetUp() override {
        fill_tree();
        make_dirs(out_dir);
        make_dirs(tmpdir);
        // Some cases run the program as nobody: every directory readable and
        // searchable by it, and where the tool or the program write writable.
        chmod(temp.path().c_str(), 0755);
        chmod(out_dir.c_str(), 0777);
        // Sticky, as a shared temporary directory must be to be used.
        chmod(tmpdir.c_str(), 01777);
    }

    // The three programs, the recording tool as ar, nm and ranlib, a plugin.
    virtual void fill_tree() { tree.add_everything(); }

    // The options of a run with the record file and TMPDIR set and the
    // previous run's record gone.
    run_options with_env(run_options options) const {
        forget_tool_run();
        options.env.emplace("RECORD_FILE", record);
        options.env.emplace("TMPDIR", tmpdir);
        options.env.emplace("ZARN_EXEC_PREFIX", std::nullopt);
        return options;
    }

    run_result run(const std::string& program, const std::vector<std::string>& args,
                   run_options options = {}) const {
        return run_program(tree.program(program), args, with_env(std::move(options)));
    }

    // What the tool receives for user_args when found in the tree.
    std::vector<std::string> expected(const std::string& tool,
                                      const std::vector<std::string>& user_args) const {
        std::vector<std::string> args = {tree.found_tool_path(tool), "--plugin",
                                         tree.found_plugin_path()};
        args.insert(args.end(), user_args.begin(), user_args.end());
        return args;
    }

    // The plugin option as the response file handed to the tool begins.
    std::string plugin_lines() const { return "--plugin\n" + tree.found_plugin_path() + "\n"; }

    // A file of the given text in the test's directory.
    std::string rsp(const std::string& name, std::string_view text) const {
        std::string path = temp.file(name);
        write_file(path, text);
        return path;
    }

    bool tool_ran() const { return file_exists(record); }
    void forget_tool_run() const {
        for (const char* suffix : {"", ".rsp", ".modes", ".fds", ".signals", ".pid", ".trapped"})
            unlink((record + suffix).c_str());
    }
    std::vector<std::string> temp_files() const { return list_dir(tmpdir); }

    scoped_temp_dir temp;
    install_tree tree;
    std::string out_dir = temp.file("out");
    std::string record = out_dir + "/record";
    std::string tmpdir = temp.file("tmp");
};

} // namespace zarn::test
