// SPDX-License-Identifier: BSD-2-Clause
#include "pex/pipeline.h"

#include "pex/posix_ops.h"
#include "pex/streams.h"
#include "support/temp_file.h"
#include "tests/pex_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zarn {
namespace {

using test::arg_list;
using test::fault_plan;
using test::file_exists;
using test::open_fds;
using test::plan;
using test::private_temp_directory;
using test::read_file;
using test::remove_temps;
using test::scoped_temp_dir;
using test::sh;
using test::spawn_call;
using test::split_nul;
using test::temps_left;
using test::write_file;

// The result points into text, so the string has to outlive its use. The callers below keep the
// strings as locals of the loop body, declared before the pipeline that uses them.
const char* null_if_empty(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// Adds a one-stage helper to the shared fixture. The fixture's end checks apply to every test
// here, so a descriptor or temporary file still around when a body returns fails the test even if
// its own expectations held.
class PexPipeline : public test::pex_fixture {
  protected:
    // A pipeline whose only stage, the final one, runs /bin/sh -c script.
    pex_pipeline* create_shell_stage(const std::string& script) {
        // The list may go when the helper returns: pex_add_stage has started the program by then,
        // and a started process has its own copy of its arguments.
        arg_list args = sh(script);
        int error_number;
        pex_pipeline* p = create(0);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void and this one returns the pipeline.
        EXPECT_EQ(pex_add_stage(p, PEX_FINAL_STAGE, "/bin/sh", args.get(), nullptr, nullptr,
                                &error_number),
                  nullptr);
        return p;
    }
};

// With no file names given, a lone final stage works on the descriptors 0, 1 and 2 directly, and
// there is nothing for the child to close, hence -1. Being final it also closes the pipeline to
// further stages.
TEST_F(PexPipeline, SingleFinalStageCompletesThePipeline) {
    pex_pipeline* p = create(0);
    arg_list args = sh("exit 5");
    int error_number = -1;
    EXPECT_EQ(
        pex_add_stage(p, PEX_FINAL_STAGE, "/bin/sh", args.get(), nullptr, nullptr, &error_number),
        nullptr);
    EXPECT_EQ(p->stage_input_fd, -1);
    ASSERT_EQ(plan.spawns.size(), 1u);
    EXPECT_EQ(plan.spawns[0].in, 0);
    EXPECT_EQ(plan.spawns[0].out, 1);
    EXPECT_EQ(plan.spawns[0].err, 2);
    EXPECT_EQ(plan.spawns[0].close_in_child, -1);

    // Set to -1 again so that the 0 expected below must have been written by the refused call; 0
    // means that no system error lies behind the message. The program count stays 1, so nothing
    // was started.
    error_number = -1;
    EXPECT_STREQ(
        pex_add_stage(p, PEX_FINAL_STAGE, "/bin/sh", args.get(), nullptr, nullptr, &error_number),
        "pipeline already complete");
    EXPECT_EQ(error_number, 0);
    EXPECT_EQ(p->program_count, 1);

    // The value collected is a wait status, not an exit code: exit 5 arrives as 5 << 8 = 1280 and
    // has to go through the W macros.
    int status = -1;
    ASSERT_EQ(pex_get_status(p, 1, &status), 1);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    pex_release(p);
}

// One row is a whole pipeline; the number of scripts gives the number of stages, the last of them
// being final.
struct chain_case {
    const char* name;
    int pipeline_flags;
    std::vector<std::string> scripts; // the stage with index i exits with i + 1
    std::string output;
    std::vector<std::string> kept; // contents of the files left between stages
};

// The same scripts run through files and through pipes and must give the same output. With three
// stages "b a" becomes "B A" after tr and "A B" after sort. The exit codes differ from stage to
// stage, so statuses stored in the wrong order would show.
TEST_F(PexPipeline, ChainsPassOutputOnToTheNextStage) {
    const std::vector<std::string> two = {"printf 'b\\na\\n'; exit 1", "sort; exit 2"};
    const std::vector<std::string> three = {"printf 'b\\na\\n'; exit 1", "tr a-z A-Z; exit 2",
                                            "sort; exit 3"};
    const chain_case cases[] = {
        {"files, two stages", 0, two, "a\nb\n", {}},
        {"files, three stages", 0, three, "A\nB\n", {}},
        {"files kept", PEX_KEEP_TEMPS, three, "A\nB\n", {"B\nA\n", "b\na\n"}},
        {"pipes, two stages", PEX_PIPE_STAGES, two, "a\nb\n", {}},
        {"pipes, three stages", PEX_PIPE_STAGES, three, "A\nB\n", {}},
    };
    for (const chain_case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the test, not once for a row. Without this reset the spawn records
        // would add up: the first row leaves 2, and the second would find 5 where it expects 3.
        plan = fault_plan{};
        const std::string out = dir_.file("out");
        pex_pipeline* p = create(c.pipeline_flags);
        const int n = static_cast<int>(c.scripts.size());
        for (int i = 0; i < n; ++i) {
            arg_list args = sh(c.scripts[i]);
            bool last = i == n - 1;
            int error_number = -1;
            EXPECT_EQ(pex_add_stage(p, last ? PEX_FINAL_STAGE : 0, "/bin/sh", args.get(),
                                    last ? out.c_str() : nullptr, nullptr, &error_number),
                      nullptr);
        }
        std::vector<int> statuses(n, -1);
        // Collecting comes before the output is read: the last program has ended by then, so the
        // file is complete.
        ASSERT_EQ(pex_get_status(p, n, statuses.data()), 1);
        pex_release(p);

        EXPECT_EQ(read_file(out), c.output);
        // The exit code sits in the second byte of the status, so stage 2 gives 3 << 8 = 768 and
        // 768 >> 8 = 3. A program killed by a signal has 0 there and would not match.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(statuses[i] >> 8, i + 1) << "stage " << i;

        // Pipes reach the child as its input and output; only a stage's own
        // read end is closed in it.
        bool pipes = c.pipeline_flags & PEX_PIPE_STAGES;
        ASSERT_EQ(plan.spawns.size(), c.scripts.size());
        for (int i = 0; i < n; ++i) {
            const spawn_call& s = plan.spawns[i];
            // For three piped stages this compares stage 0 with 1 and 1 with 2: the read end a
            // child must close is the very descriptor the next stage gets as input. The last stage
            // makes no output pipe and, like the stages joined by files, has nothing to close.
            if (pipes && i < n - 1) {
                EXPECT_GT(s.close_in_child, 2);
                EXPECT_EQ(plan.spawns[i + 1].in, s.close_in_child);
            } else {
                EXPECT_EQ(s.close_in_child, -1);
            }
        }

        std::vector<std::string> kept;
        for (const std::string& name : temps_left()) {
            EXPECT_EQ(name.substr(0, 2), "cc");
            kept.push_back(read_file(private_temp_directory() + "/" + name));
        }
        // Part of each file name is generated, so the names say nothing about the order of the
        // stages. Sorting the contents makes the comparison stable; "B\nA\n" comes before "b\na\n"
        // because capitals have the lower byte values.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        // The row with PEX_KEEP_TEMPS leaves two files on purpose; the next row and the fixture's
        // TearDown both expect an empty directory.
        remove_temps();
    }
}

// The recording tool runs twice, first alone and then as the writing end of a pipe, and the
// descriptors it saw must be the same both times.
TEST_F(PexPipeline, PipeStageDoesNotInheritItsOwnReadEnd) {
    // What a program inherits when nothing is open on our side.
    const std::string base_record = dir_.file("base");
    arg_list base_env({"RECORD_FILE=" + base_record});
    arg_list tool({ZARN_RECORD_TOOL_PATH});
    int error_number;
    pex_pipeline* p = create(0);
    ASSERT_EQ(pex_add_stage_env(p, PEX_FINAL_STAGE, ZARN_RECORD_TOOL_PATH, tool.get(),
                                base_env.get(), nullptr, nullptr, &error_number),
              nullptr);
    int status;
    ASSERT_EQ(pex_get_status(p, 1, &status), 1);
    pex_release(p);

    const std::string record = dir_.file("first");
    arg_list env({"RECORD_FILE=" + record, "RECORD_STDOUT=hello"});
    arg_list cat({"cat"});
    const std::string out = dir_.file("out");
    p = create(PEX_PIPE_STAGES);
    ASSERT_EQ(pex_add_stage_env(p, 0, ZARN_RECORD_TOOL_PATH, tool.get(), env.get(), nullptr,
                                nullptr, &error_number),
              nullptr);
    // Noted before the next stage is added, as that stage takes this descriptor for its input.
    int read_end = p->stage_input_fd;
    ASSERT_EQ(pex_add_stage(p, PEX_FINAL_STAGE | PEX_SEARCH_PATH, "cat", cat.get(), out.c_str(),
                            nullptr, &error_number),
              nullptr);
    int statuses[2];
    ASSERT_EQ(pex_get_status(p, 2, statuses), 1);
    pex_release(p);

    EXPECT_EQ(read_file(out), "hello");
    std::string fds = read_file(record + ".fds");
    // Compared with the first run instead of a fixed 0, 1, 2, since descriptors that the test
    // process itself was started with may be passed on in both runs.
    EXPECT_EQ(fds, read_file(base_record + ".fds"));
    EXPECT_EQ(fds.find(std::to_string(read_end) + "\n"), std::string::npos) << fds;
}

// One failing call of pex_add_stage: what is set up before it, its arguments, and the message and
// error number it must report. The error number is 0 where the message stands for a refusal
// without a system error to pass on.
struct stage_case {
    const char* name;
    int pipeline_flags;
    std::string temp_name_base;                 // "@" stands for the test directory
    std::function<void(pex_pipeline*)> earlier; // stages added first
    int stage_flags;
    std::string program;
    std::string stdout_name;
    std::string errname;
    const char* message;
    int error_number;
};

// Just a leading "@" is replaced, so "@/err" becomes a path in the test's directory while
// "/bin/sh" or ".out" pass through unchanged.
std::string in_dir(const std::string& text, const scoped_temp_dir& dir) {
    if (!text.empty() && text[0] == '@')
        return dir.path() + text.substr(1);
    return text;
}

// NoQemu_: a failed exec must be reported by posix_spawn; under qemu-user
// the emulated child exits with status 127 instead.
TEST_F(PexPipeline, NoQemu_FailedStagesReportAndLeaveNothingOpen) {
    arg_list quiet = sh("exit 0");
    // Makes a setup step that adds one successful stage. The step holds quiet by reference and the
    // bare stdout_name pointer, so both must outlive the table. An ASSERT that fails inside ends
    // the step, not the test.
    auto add = [&quiet](int flags, const char* stdout_name = nullptr) {
        return [&quiet, flags, stdout_name](pex_pipeline* p) {
            int error_number;
            ASSERT_EQ(pex_add_stage(p, flags, "/bin/sh", quiet.get(), stdout_name, nullptr,
                                    &error_number),
                      nullptr);
        };
    };
    const std::string kept_output = dir_.file("kept");
    const stage_case cases[] = {
        {"complete", 0, "", add(PEX_FINAL_STAGE), PEX_FINAL_STAGE, "/bin/sh", "", "",
         "pipeline already complete", 0},
        {"both error outputs", 0, "", nullptr, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, "/bin/sh", "",
         "@/err", "both ERRNAME and PEX_STDERR_TO_PIPE specified.", 0},
        {"error pipe mid-pipe, pipes", PEX_PIPE_STAGES, "", add(PEX_STDERR_TO_PIPE),
         PEX_FINAL_STAGE, "/bin/sh", "", "", "PEX_STDERR_TO_PIPE used in the middle of pipeline",
         0},
        {"error pipe mid-pipe, files", 0, "", add(PEX_STDERR_TO_PIPE), PEX_FINAL_STAGE, "/bin/sh",
         "", "", "PEX_STDERR_TO_PIPE used in the middle of pipeline", 0},
        {"suffix without base", 0, "", nullptr, PEX_FINAL_STAGE | PEX_NAME_SUFFIX, "/bin/sh",
         ".out", "", "open temporary output file", ENOENT},
        {"output in missing directory", 0, "", nullptr, PEX_FINAL_STAGE, "/bin/sh", "@/missing/out",
         "", "open temporary output file", ENOENT},
        {"error file in missing directory", PEX_PIPE_STAGES, "", add(0), PEX_FINAL_STAGE, "/bin/sh",
         "", "@/missing/err", "open error file", ENOENT},
        {"input file gone", 0, "",
         [&](pex_pipeline* p) {
             // The first stage's output was opened before its program started, so the name can be
             // removed at once even if the program still runs. The final stage then finds no file
             // to open as its input.
             add(0, kept_output.c_str())(p);
             unlink(kept_output.c_str());
         },
         PEX_FINAL_STAGE, "/bin/sh", "", "", "open temporary file", ENOENT},
        {"no temporary name", 0, "@/missing/base", nullptr, 0, "/bin/sh", "", "",
         "could not create temporary file", 0},
        {"spawn", PEX_PIPE_STAGES, "", add(0), PEX_FINAL_STAGE, "/nonexistent/program", "@/out",
         "@/err", "posix_spawn", ENOENT},
        {"spawn by name", 0, "", add(0), PEX_FINAL_STAGE | PEX_SEARCH_PATH, "zarn-no-such-program",
         "", "", "posix_spawnp", ENOENT},
        {"output pipe", PEX_PIPE_STAGES, "", [](pex_pipeline*) { plan.fail_pipe_call = 0; }, 0,
         "/bin/sh", "", "", "pipe", EMFILE},
        {"error pipe", 0, "", [](pex_pipeline*) { plan.fail_pipe_call = 0; },
         PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, "/bin/sh", "@/out", "", "pipe", EMFILE},
        {"wait before reading a file", 0, "",
         [&](pex_pipeline* p) {
             // Stages joined by a file run one after the other: adding the final stage first waits
             // for the earlier program, and the fault set here makes that wait fail. The stage
             // itself is added before the fault is set.
             add(0)(p);
             plan.fail_wait = true;
         },
         PEX_FINAL_STAGE, "/bin/sh", "", "", "wait", EINTR},
    };
    for (const stage_case& c : cases) {
        SCOPED_TRACE(c.name);
        plan = fault_plan{};
        // Taken anew for each case, so that a leaked descriptor is reported under the case that
        // caused it and not just at the end of the test.
        std::vector<int> before = open_fds();
        std::string base = in_dir(c.temp_name_base, dir_);
        std::string stdout_name = in_dir(c.stdout_name, dir_);
        std::string errname = in_dir(c.errname, dir_);
        pex_pipeline* p = create(c.pipeline_flags, null_if_empty(base));
        // Some of these steps set faults in the plan instead of adding a stage, so they have to
        // come after the reset above and before the call under test.
        if (c.earlier)
            c.earlier(p);
        // A failed stage must not be counted: in the spawn case one program runs beforehand, and
        // the count stays 1.
        int count = p->program_count;
        int error_number = -1;
        EXPECT_STREQ(pex_add_stage(p, c.stage_flags, c.program.c_str(), quiet.get(),
                                   null_if_empty(stdout_name), null_if_empty(errname),
                                   &error_number),
                     c.message);
        EXPECT_EQ(error_number, c.error_number);
        EXPECT_EQ(p->program_count, count);
        pex_release(p);
        EXPECT_EQ(open_fds(), before);
        EXPECT_EQ(temps_left(), std::vector<std::string>{});
        // Files named by the caller are not temporaries and stay after release. A case that fails
        // after opening them, as the spawn case does, would otherwise leave them for the next one.
        unlink(dir_.file("out").c_str());
        unlink(dir_.file("err").c_str());
    }
}

// Files instead of pipes, and both output names given, make the second stage open three
// descriptors of its own before the start fails.
TEST_F(PexPipeline, FailedStartClosesTheStageDescriptors) {
    arg_list args = sh("cat");
    int error_number;
    pex_pipeline* p = create(0);
    ASSERT_EQ(pex_add_stage(p, 0, "/bin/sh", args.get(), nullptr, nullptr, &error_number), nullptr);
    // Taken after the first stage, so the comparison covers just what the failing call opens and
    // must close again.
    std::vector<int> before = open_fds();
    plan.fail_spawn = true;
    std::string out = dir_.file("out");
    std::string err = dir_.file("err");
    EXPECT_STREQ(pex_add_stage(p, PEX_FINAL_STAGE, "/bin/sh", args.get(), out.c_str(), err.c_str(),
                               &error_number),
                 "posix_spawn");
    // The fake spawn records its arguments before it fails, so there are two records although one
    // program was started.
    ASSERT_EQ(plan.spawns.size(), 2u);
    // Input from the first stage's file, and both output files, were opened.
    EXPECT_GT(plan.spawns[1].in, 2);
    EXPECT_GT(plan.spawns[1].out, 2);
    EXPECT_GT(plan.spawns[1].err, 2);
    EXPECT_EQ(open_fds(), before);
    pex_release(p);
}

TEST_F(PexPipeline, FailedOutputPipeGivesUpTheInputItClosed) {
    arg_list args = sh("exit 0");
    int error_number;
    pex_pipeline* p = create(PEX_PIPE_STAGES);
    ASSERT_EQ(pex_add_stage(p, 0, "/bin/sh", args.get(), nullptr, nullptr, &error_number), nullptr);
    int read_end = p->stage_input_fd;
    // The plan counts pipe calls from 0, so the number made so far is the index of the next one:
    // after one pipe, index 1 is the second call.
    plan.fail_pipe_call = plan.pipe_calls;
    EXPECT_STREQ(pex_add_stage(p, 0, "/bin/sh", args.get(), nullptr, nullptr, &error_number),
                 "pipe");
    EXPECT_EQ(fcntl(read_end, F_GETFD), -1) << "the stage's input is closed";
    // The field must not keep the closed number. With -1 in it the pipeline counts as complete,
    // which is why the next stage is refused with that message.
    EXPECT_EQ(p->stage_input_fd, -1);
    EXPECT_STREQ(
        pex_add_stage(p, PEX_FINAL_STAGE, "/bin/sh", args.get(), nullptr, nullptr, &error_number),
        "pipeline already complete");

    // The number may be given out again; release must not close it.
    int reused = dup(2);
    pex_release(p);
    // dup takes the lowest free number, which can be the old read end. Had release closed a
    // remembered number a second time, this unrelated descriptor would be gone.
    EXPECT_NE(fcntl(reused, F_GETFD), -1);
    close(reused);
}

// A base and a suffix are simply joined, and no file is made. In the other rows six generated
// characters follow the prefix and the file is created, whether or not the base already ended in
// XXXXXX.
TEST_F(PexPipeline, StageTempNameRules) {
    struct name_case {
        const char* name;
        std::string base; // "@" stands for the test directory
        int flags;
        const char* requested;
        std::string prefix; // of the result; "%" stands for the temporary directory
        std::string suffix;
        bool created;
    };
    const std::string tmp = temp_directory();
    const name_case cases[] = {
        {"suffix, base", "@/b", PEX_NAME_SUFFIX, ".s", "@/b.s", "", false},
        {"suffix, no base", "", PEX_NAME_SUFFIX, ".s", "%cc", ".s", true},
        {"template kept", "@/fooXXXXXX", 0, nullptr, "@/foo", "", true},
        {"template made", "@/foo", 0, nullptr, "@/foo", "", true},
        {"no base", "", 0, nullptr, "%cc", "", true},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = in_dir(c.base, dir_);
        std::string prefix = c.prefix[0] == '%' ? tmp + c.prefix.substr(1) : in_dir(c.prefix, dir_);
        pex_pipeline* p = create(0, null_if_empty(base));
        const char* name = pex_stage_temp_name(p, c.flags, c.requested);
        ASSERT_NE(name, nullptr);
        std::string text = name;
        // The expected length follows from the parts: "@/foo" gives the directory, "/foo" and 6
        // characters, while "@/b" with ".s" gives exactly the prefix, with no room for a generated
        // part.
        std::size_t unique = c.created ? 6 : 0;
        ASSERT_EQ(text.size(), prefix.size() + unique + c.suffix.size()) << text;
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        // With an empty suffix substr starts at the end of the string, which is allowed and gives
        // an empty string.
        EXPECT_EQ(text.substr(text.size() - c.suffix.size()), c.suffix);
        EXPECT_EQ(text.find("XXXXXX"), std::string::npos);
        EXPECT_EQ(file_exists(text), c.created);
        unlink(name);
        // A name built by the call belongs to the caller and is freed here. The requested name
        // checked below is handed back as it is and must not be freed.
        std::free(const_cast<char*>(name));
        pex_release(p);
    }

    pex_pipeline* p = create(0);
    const char* requested = "plain";
    // EXPECT_EQ on two char pointers compares addresses, so this demands the same pointer and not
    // just equal text.
    EXPECT_EQ(pex_stage_temp_name(p, 0, requested), requested);
    pex_release(p);

    std::string missing = dir_.file("missing/base");
    p = create(0, missing.c_str());
    // Cleared so that the ENOENT below can come from nothing but the call.
    errno = 0;
    EXPECT_EQ(pex_stage_temp_name(p, 0, nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
    pex_release(p);
}

TEST_F(PexPipeline, NameSuffixJoinsTheBase) {
    std::string base = dir_.file("stage");
    arg_list first = sh("echo one");
    arg_list second = sh("cat; echo two");
    int error_number;
    pex_pipeline* p = create(0, base.c_str());
    // Between stages: base + suffix, removed on release.
    ASSERT_EQ(
        pex_add_stage(p, PEX_NAME_SUFFIX, "/bin/sh", first.get(), ".mid", nullptr, &error_number),
        nullptr);
    EXPECT_TRUE(file_exists(base + ".mid"));
    ASSERT_EQ(pex_add_stage(p, PEX_FINAL_STAGE | PEX_NAME_SUFFIX, "/bin/sh", second.get(), ".out",
                            nullptr, &error_number),
              nullptr);
    int statuses[2];
    ASSERT_EQ(pex_get_status(p, 2, statuses), 1);
    pex_release(p);
    EXPECT_FALSE(file_exists(base + ".mid"));
    EXPECT_EQ(read_file(base + ".out"), "one\ntwo\n");

    // Without a base the suffix alone makes the temporary file's name.
    p = create(0);
    ASSERT_EQ(
        pex_add_stage(p, PEX_NAME_SUFFIX, "/bin/sh", first.get(), ".mid", nullptr, &error_number),
        nullptr);
    std::vector<std::string> names = temps_left();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(".mid")) << names[0];
    // This pipeline has no final stage, yet its program can be collected. That makes the file
    // complete before it is read, and the reading comes before release because release removes the
    // file.
    EXPECT_EQ(pex_get_status(p, 1, statuses), 1);
    EXPECT_EQ(read_file(private_temp_directory() + "/" + names[0]), "one\n");
    pex_release(p);
}

TEST_F(PexPipeline, OutputAndErrorFiles) {
    struct file_case {
        const char* name;
        int flags;
        std::string out;
        std::string err;
    };
    const file_case cases[] = {
        {"separate", 0, "o\n", "e\n"},
        {"error to output", PEX_ERR_TO_OUT, "o\ne\n", ""},
        {"append", PEX_OUT_APPEND | PEX_ERR_APPEND, "old\no\n", "old\ne\n"},
        {"append output only", PEX_OUT_APPEND, "old\no\n", "e\n"},
    };
    arg_list args = sh("echo o; echo e >&2");
    const std::string out = dir_.file("out");
    const std::string err = dir_.file("err");
    // Both files start with "old\n", so truncating and appending can be told apart: "o\n" against
    // "old\no\n". In the row that sends errors to the output, the error file is still emptied but
    // receives nothing.
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(out, "old\n");
        write_file(err, "old\n");
        int status = -1;
        int error_number = -1;
        EXPECT_EQ(pex_run_once(PEX_FINAL_STAGE | c.flags, "/bin/sh", args.get(), "test",
                               out.c_str(), err.c_str(), &status, &error_number),
                  nullptr);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_file(out), c.out);
        EXPECT_EQ(read_file(err), c.err);
    }
}

// Asking for more statuses than there are programs is no failure: the one real entry is 7 << 8,
// and the two beyond it are overwritten with 0.
TEST_F(PexPipeline, StatusesPastTheLastProgramAreZero) {
    pex_pipeline* p = create_shell_stage("exit 7");
    int dest[3] = {-1, -1, -1};
    ASSERT_EQ(pex_get_status(p, 3, dest), 1);
    EXPECT_EQ(dest[0] >> 8, 7);
    EXPECT_EQ(dest[1], 0);
    EXPECT_EQ(dest[2], 0);
    // Collected once only; a second call copies the same.
    int again = -1;
    ASSERT_EQ(pex_get_status(p, 1, &again), 1);
    EXPECT_EQ(again, dest[0]);
    EXPECT_EQ(plan.waits.size(), 1u);
    pex_release(p);
}

TEST_F(PexPipeline, FailedCollectionReportsTheLastFailedWait) {
    arg_list args = sh("exit 0");
    int error_number;
    // Pipes let both programs run at once, so neither has been waited for when the statuses are
    // asked for, and a single call meets two failing waits.
    pex_pipeline* p = create(PEX_PIPE_STAGES);
    ASSERT_EQ(pex_add_stage(p, 0, "/bin/sh", args.get(), nullptr, nullptr, &error_number), nullptr);
    ASSERT_EQ(
        pex_add_stage(p, PEX_FINAL_STAGE, "/bin/sh", args.get(), nullptr, nullptr, &error_number),
        nullptr);
    plan.fail_wait = true;
    int dest[2] = {-1, -1};
    EXPECT_EQ(pex_get_status(p, 2, dest), 0);
    // A failed collection leaves the caller's array as it was.
    EXPECT_EQ(dest[0], -1);
    EXPECT_EQ(plan.waits.size(), 2u) << "every program is waited for";
    EXPECT_EQ(p->waited_count, 2);

    // Nothing is waited for twice, not even after a failure.
    const char* message = nullptr;
    error_number = -1;
    // The failed waits count as done, so a second collection has nothing left to do: it succeeds,
    // leaves message null, and the release below adds no third wait.
    EXPECT_EQ(pex_collect_status(p, 0, &message, &error_number), 1);
    EXPECT_EQ(message, nullptr);
    pex_release(p);
    EXPECT_EQ(plan.waits.size(), 2u);
}

// A wait that fails may not have written the status: the entry reads 0, not
// whatever the grown table held.
TEST_F(PexPipeline, FailedWaitLeavesAZeroStatus) {
    pex_pipeline* p = create_shell_stage("exit 3");
    plan.fail_wait = true;
    // The fake wait now puts the real status into a variable of its own, so the pipeline's entry
    // is not written while the plan's record still holds 3 << 8.
    plan.wait_leaves_status = true;
    int status = -1;
    EXPECT_EQ(pex_get_status(p, 1, &status), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(pex_get_status(p, 1, &status), 1) << "nothing is waited for twice";
    EXPECT_EQ(status, 0);
    ASSERT_EQ(plan.waits.size(), 1u);
    EXPECT_EQ(plan.waits[0].status >> 8, 3) << "the program was reaped";
    pex_release(p);
}

TEST_F(PexPipeline, ReleaseTerminatesAndWaitsForRunningPrograms) {
    arg_list args({"sleep", "100"});
    int error_number;
    // Pipes again, so that the second program starts while the first still sleeps; with files
    // between them, adding the final stage would wait out the 100 seconds.
    pex_pipeline* p = create(PEX_PIPE_STAGES);
    ASSERT_EQ(
        pex_add_stage(p, PEX_SEARCH_PATH, "sleep", args.get(), nullptr, nullptr, &error_number),
        nullptr);
    ASSERT_EQ(pex_add_stage(p, PEX_FINAL_STAGE | PEX_SEARCH_PATH, "sleep", args.get(), nullptr,
                            nullptr, &error_number),
              nullptr);
    // Copied because the pipeline and its list of process ids must not be touched after release.
    std::vector<pid_t> pids(p->program_ids, p->program_ids + p->program_count);
    pex_release(p);

    ASSERT_EQ(plan.waits.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(plan.waits[i].pid, pids[i]);
        EXPECT_EQ(plan.waits[i].terminate_first, 1);
        EXPECT_TRUE(WIFSIGNALED(plan.waits[i].status));
        EXPECT_EQ(WTERMSIG(plan.waits[i].status), SIGTERM);
        // Signal 0 sends nothing and just asks whether the process exists. One that had ended but
        // was not reaped would still be found, so ESRCH shows that release collected it. errno is
        // saved at once, before the expectations can change it.
        int result = kill(pids[i], 0);
        int error = errno;
        EXPECT_EQ(result, -1) << "reaped";
        EXPECT_EQ(error, ESRCH);
    }
}

TEST_F(PexPipeline, ReleaseRemovesRecordedFilesWhenWaitsFail) {
    arg_list args = sh("echo x");
    int error_number;
    pex_pipeline* p = create(0);
    ASSERT_EQ(pex_add_stage(p, 0, "/bin/sh", args.get(), nullptr, nullptr, &error_number), nullptr);
    ASSERT_EQ(p->temp_file_count, 1);
    // A wait that fails must not make release stop early: the temporary file recorded above still
    // has to be removed.
    plan.fail_wait = true;
    pex_release(p);
    EXPECT_EQ(plan.waits.size(), 1u);
    // The fixture checks that the file is gone.
}

} // namespace
} // namespace zarn
