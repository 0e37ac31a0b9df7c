// SPDX-License-Identifier: BSD-2-Clause
#include "pex/streams.h"

#include "pex/posix_ops.h"
#include "tests/pex_fixture.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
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
using test::temps_left;
using test::write_file;

// Reads until fread gives 0, which an error gives as well as the end, so a failed read shows up as
// missing text. On a pipe the end comes only when every write end is closed. The stream is left
// open for its owner to close.
std::string read_stream(std::FILE* stream) {
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        text.append(buffer, got);
    return text;
}

// Adds one stage and expects success. args[0] is both the program to run and its first argument,
// so args must hold at least one word. A null stdout_name names no output file. The message is
// streamed only when the expectation fails, and then it is not null.
void add_ok(pex_pipeline* p, int flags, char* const* args, const char* stdout_name = nullptr,
            char* const* env = nullptr) {
    // Starts at -1, so that a failure which sets no number can be told from one that reports 0.
    int error_number = -1;
    const char* message =
        pex_add_stage_env(p, flags, args[0], args, env, stdout_name, nullptr, &error_number);
    EXPECT_EQ(message, nullptr) << message << " " << error_number;
}

// Adds nothing of its own: it gives these tests their suite name on top of the shared fixture,
// whose create() and dir_ they use.
class PexStreams : public test::pex_fixture {};

// Runs the same text through each way of naming the input file. With a base and PEX_NAME_SUFFIX
// the two are joined: dir/base and ".in" give dir/base.in. With the suffix flag but no base, the
// suffix ends a generated name.
TEST_F(PexStreams, InputFileFeedsTheFirstStage) {
    const std::string base = dir_.file("base");
    const std::string named = dir_.file("named");
    struct input_case {
        const char* name;
        const char* temp_name_base;
        int flags;
        const char* input_name;
        std::string expected_file; // empty: a new file in the temporary directory
    };
    const input_case cases[] = {
        {"generated", nullptr, 0, nullptr, ""},
        {"generated with suffix", nullptr, PEX_NAME_SUFFIX | PEX_BINARY_OUT, ".in", ""},
        {"named", nullptr, 0, named.c_str(), named},
        {"base and suffix", base.c_str(), PEX_NAME_SUFFIX, ".in", base + ".in"},
    };
    // env looks tr up through PATH, so the test needs no fixed place for tr.
    arg_list tr({"/usr/bin/env", "tr", "a-z", "A-Z"});
    const std::string out = dir_.file("out");
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.name);
        pex_pipeline* p = create(0, c.temp_name_base);
        std::FILE* in = pex_stage_input_file(p, c.flags, c.input_name);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(p->input_stream, in);
        // Neither flushed nor closed here: adding the stage takes the stream over, and
        // input_stream is null afterwards. Were the six bytes still in the stdio buffer when tr
        // read the file, the output would lack them.
        std::fputs("hello\n", in);
        add_ok(p, PEX_FINAL_STAGE, tr.get(), out.c_str());
        EXPECT_EQ(p->input_stream, nullptr);
        int status = -1;
        ASSERT_EQ(pex_get_status(p, 1, &status), 1);
        EXPECT_EQ(status, 0);
        pex_release(p);
        EXPECT_EQ(read_file(out), "HELLO\n");

        // The input file is the caller's: release leaves it.
        std::string file = c.expected_file;
        // The program's output went to a named file, so the one entry in the temporary directory
        // must be the generated input. Where the case has no suffix, the check against "" holds
        // for whatever name was made.
        if (file.empty()) {
            std::vector<std::string> left = temps_left();
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(left[0].ends_with(c.input_name ? c.input_name : "")) << left[0];
            file = private_temp_directory() + "/" + left[0];
        }
        EXPECT_EQ(read_file(file), "hello\n");
        // Removed by hand, since the next case with a generated name again expects exactly one
        // file.
        unlink(file.c_str());
    }
}

// Released before any stage took it, the input file's stream is closed with
// the pipeline: no descriptor stays open, what was written reaches the file,
// and the file stays the caller's.
TEST_F(PexStreams, ReleaseClosesAnInputFileNoStageTook) {
    const std::string named = dir_.file("named");
    for (const char* input_name : {static_cast<const char*>(nullptr), named.c_str()}) {
        SCOPED_TRACE(input_name != nullptr ? "named" : "generated");
        // Taken before the pipeline exists, so that the later comparison covers all that create,
        // the input file and release did together.
        const std::vector<int> fds = open_fds();
        pex_pipeline* p = create(0);
        std::FILE* in = pex_stage_input_file(p, 0, input_name);
        ASSERT_NE(in, nullptr);
        // Left in the stdio buffer on purpose: the text can reach the file only if release closes
        // the stream through stdio and not just its descriptor.
        std::fputs("never read\n", in);
        EXPECT_EQ(open_fds().size(), fds.size() + 1);
        pex_release(p);
        EXPECT_EQ(open_fds(), fds);
        std::string file = named;
        if (input_name == nullptr) {
            const std::vector<std::string> left = temps_left();
            ASSERT_EQ(left.size(), 1u);
            file = private_temp_directory() + "/" + left[0];
        }
        EXPECT_EQ(read_file(file), "never read\n");
        unlink(file.c_str());
    }
}

TEST_F(PexStreams, InputPipeFeedsTheFirstStage) {
    const std::string record = dir_.file("record");
    arg_list env({"RECORD_FILE=" + record, "RECORD_ECHO=1"});
    arg_list tool({ZARN_RECORD_TOOL_PATH});
    arg_list sort({"/usr/bin/env", "sort"});
    pex_pipeline* p = create(PEX_PIPE_STAGES);
    std::FILE* in = pex_stage_input_pipe(p, 1);
    ASSERT_NE(in, nullptr);
    // The number is kept because the stream is closed before the tool's list of descriptors is
    // checked against it.
    int write_end = fileno(in);
    // Inherited, the write end would keep the stage reading for ever.
    ASSERT_EQ(fcntl(write_end, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Above 2, the read end cannot collide with the standard descriptors that are set up for a
    // stage.
    EXPECT_GT(p->stage_input_fd, 2);
    add_ok(p, 0, tool.get(), nullptr, env.get());
    add_ok(p, 0, sort.get());
    std::fputs("b\nc\na\n", in);
    // sort writes nothing before its input ends, so without this close the read below would wait
    // for ever.
    std::fclose(in);
    std::FILE* out = pex_open_output(p, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(read_stream(out), "a\nb\nc\n");

    // Opening the output completes the pipeline even though no stage carried PEX_FINAL_STAGE, so a
    // further stage is refused.
    int error_number = -1;
    EXPECT_STREQ(pex_add_stage(p, 0, "/bin/sh", sort.get(), nullptr, nullptr, &error_number),
                 "pipeline already complete");
    int statuses[2] = {-1, -1};
    ASSERT_EQ(pex_get_status(p, 2, statuses), 1);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    pex_release(p);
    // The stage would never have seen the end of its input otherwise.
    std::string fds = read_file(record + ".fds");
    EXPECT_EQ(fds.find(std::to_string(write_end) + "\n"), std::string::npos) << fds;
}

// Every byte value four times, 4 * 256 = 1024 bytes, goes through two cats. NUL and newline bytes
// are among them, so a path that stops at a NUL or translates line ends would change the result.
TEST_F(PexStreams, LastOutputIsReadBackExactly) {
    std::string data;
    for (int round = 0; round < 4; ++round)
        for (int byte = 0; byte < 256; ++byte)
            data.push_back(static_cast<char>(byte));
    arg_list cat({"/bin/cat"});
    for (int flags : {0, PEX_PIPE_STAGES}) {
        SCOPED_TRACE(flags);
        pex_pipeline* p = create(flags);
        std::FILE* in = pex_stage_input_file(p, PEX_BINARY_OUT, nullptr);
        ASSERT_NE(in, nullptr);
        std::fwrite(data.data(), 1, data.size(), in);
        add_ok(p, PEX_BINARY_IN, cat.get());
        add_ok(p, PEX_BINARY_OUT, cat.get());
        std::FILE* out = pex_open_output(p, 1);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(p->output_stream, out);
        // Between files the output is complete only when both programs have ended, so opening it
        // collects them first. With pipes it can be read while they still run, and no count is
        // expected.
        if (!(flags & PEX_PIPE_STAGES)) {
            EXPECT_EQ(p->waited_count, 2) << "the file is read once every writer has ended";
        }
        EXPECT_EQ(read_stream(out), data);
        EXPECT_EQ(pex_open_output(p, 1), nullptr) << "handed out once";
        pex_release(p);
        // Only the caller's input file is left.
        ASSERT_EQ(temps_left().size(), 1u);
        remove_temps();
    }
}

TEST_F(PexStreams, KeptOutputFileOutlivesRelease) {
    arg_list echo = sh("echo kept");
    pex_pipeline* p = create(PEX_KEEP_TEMPS);
    add_ok(p, 0, echo.get());
    // The last output is recorded as the input a next stage would read; 1 marks its name as the
    // pipeline's own and not the caller's.
    EXPECT_EQ(p->stage_input_name_owned, 1);
    std::FILE* out = pex_open_output(p, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(read_stream(out), "kept\n");
    pex_release(p);
    std::vector<std::string> left = temps_left();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_file(private_temp_directory() + "/" + left[0]), "kept\n");
    remove_temps();
}

TEST_F(PexStreams, NothingToReadGivesNullAndKeepsErrno) {
    arg_list quiet = sh("exit 0");
    for (int flags : {0, PEX_PIPE_STAGES}) {
        SCOPED_TRACE(flags);
        pex_pipeline* p = create(flags);
        // EDOM is a value none of these calls has a reason to set, so finding it unchanged at the
        // end shows that having nothing to read is not reported as an error.
        errno = EDOM;
        EXPECT_EQ(pex_open_output(p, 0), nullptr) << "before any stage";
        EXPECT_EQ(pex_open_error(p, 0), nullptr);
        add_ok(p, PEX_FINAL_STAGE, quiet.get());
        EXPECT_EQ(pex_open_output(p, 0), nullptr) << "after a final stage";
        EXPECT_EQ(pex_open_error(p, 0), nullptr);
        EXPECT_EQ(errno, EDOM);
        int status;
        EXPECT_EQ(pex_get_status(p, 1, &status), 1);
        pex_release(p);
    }
}

// Standard output goes to a file and standard error to a pipe, so a mix-up would show in either
// text. The error pipe does not depend on PEX_PIPE_STAGES, hence both flag values.
TEST_F(PexStreams, ErrorPipeIsReadBack) {
    arg_list args = sh("echo oops >&2; echo fine");
    const std::string out = dir_.file("out");
    for (int flags : {0, PEX_PIPE_STAGES}) {
        SCOPED_TRACE(flags);
        pex_pipeline* p = create(flags);
        add_ok(p, PEX_FINAL_STAGE | PEX_STDERR_TO_PIPE, args.get(), out.c_str());
        std::FILE* err = pex_open_error(p, 0);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(p->error_stream, err);
        EXPECT_EQ(read_stream(err), "oops\n");
        EXPECT_EQ(pex_open_error(p, 0), nullptr);
        int status = -1;
        EXPECT_EQ(pex_get_status(p, 1, &status), 1);
        EXPECT_EQ(status, 0);
        pex_release(p);
        EXPECT_EQ(read_file(out), "fine\n");
    }
}

TEST_F(PexStreams, TimingsOfThePrograms) {
    // Enough rounds of shell arithmetic to use processor time that can be measured; a program that
    // ends at once might be reported with 0.
    arg_list burn = sh("i=0; while [ $i -lt 50000 ]; do i=$((i+1)); done");
    pex_pipeline* p = create(PEX_KEEP_TIMES);
    pex_timing dest[2];
    EXPECT_EQ(pex_get_timings(p, 2, dest), 0) << "nothing started";
    add_ok(p, PEX_FINAL_STAGE, burn.get());
    // Filled with a pattern so that the zeros expected in dest[1] must have been written by the
    // call: two entries are asked for and only one program ran.
    std::memset(dest, 0x55, sizeof dest);
    ASSERT_EQ(pex_get_timings(p, 2, dest), 1);
    // Seconds and microseconds are joined because either may be 0 alone: 0 s and 40000 us give
    // 40000.
    EXPECT_GT(dest[0].user_sec * 1000000 + dest[0].user_usec, 0);
    EXPECT_GE(dest[0].sys_sec, 0);
    EXPECT_GE(dest[0].sys_usec, 0);
    EXPECT_EQ(dest[1].user_sec, 0);
    EXPECT_EQ(dest[1].user_usec, 0);
    EXPECT_EQ(dest[1].sys_sec, 0);
    EXPECT_EQ(dest[1].sys_usec, 0);
    pex_release(p);

    arg_list quiet = sh("exit 0");
    p = create(0);
    add_ok(p, PEX_FINAL_STAGE, quiet.get());
    EXPECT_EQ(pex_get_timings(p, 1, dest), 0) << "times not kept";
    EXPECT_EQ(p->waited_count, 1) << "collected all the same";
    pex_release(p);
}

// One call made at a wrong time. setup brings the pipeline into the state that forbids the call
// and may be empty; call must then return null.
struct misuse_case {
    const char* name;
    int pipeline_flags;
    std::function<void(pex_pipeline*)> setup;
    std::function<std::FILE*(pex_pipeline*)> call;
};

// A refused call must leave no trace: the record, the open descriptors and the temporary files are
// compared with their state after the setup, and errno must be EINVAL.
TEST_F(PexStreams, CallsOutOfOrderChangeNothing) {
    arg_list quiet = sh("exit 0");
    auto stage = [&quiet](pex_pipeline* p) { add_ok(p, 0, quiet.get()); };
    auto input_file = [](pex_pipeline* p) { return pex_stage_input_file(p, 0, nullptr); };
    auto input_pipe = [](pex_pipeline* p) { return pex_stage_input_pipe(p, 0); };
    std::vector<std::FILE*> opened; // by the setups
    // Turns a function that opens a stream into a setup that also remembers the stream. open is
    // captured by value because the parameter is gone once the setup runs. ASSERT_NE needs a
    // function returning void, which the inner lambda is.
    auto keep = [&opened](auto open) {
        return [&opened, open](pex_pipeline* p) {
            std::FILE* stream = open(p);
            ASSERT_NE(stream, nullptr);
            opened.push_back(stream);
        };
    };
    const misuse_case cases[] = {
        {"input file after a stage", 0, stage, input_file},
        {"input file twice", 0, keep(input_file), input_file},
        {"input file after input pipe", PEX_PIPE_STAGES, keep(input_pipe), input_file},
        {"input pipe without pipes", 0, nullptr, input_pipe},
        {"input pipe after a stage", PEX_PIPE_STAGES, stage, input_pipe},
        {"input pipe after input file", PEX_PIPE_STAGES, keep(input_file), input_pipe},
        {"input pipe twice", PEX_PIPE_STAGES, keep(input_pipe), input_pipe},
    };
    for (const misuse_case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        pex_pipeline* p = create(c.pipeline_flags);
        if (c.setup)
            c.setup(p);
        // A copy of the raw bytes, so that a change to whichever field is noticed without naming
        // the fields here.
        unsigned char before[sizeof(pex_pipeline)];
        std::memcpy(before, p, sizeof before);
        std::vector<int> fds = open_fds();
        std::vector<std::string> temps = temps_left();
        errno = 0;
        EXPECT_EQ(c.call(p), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(std::memcmp(before, p, sizeof before), 0) << "record changed";
        EXPECT_EQ(open_fds(), fds);
        EXPECT_EQ(temps_left(), temps);
        // Streams the setup opened; a stage would close the input file's.
        for (std::FILE* stream : opened)
            std::fclose(stream);
        // The loop above has closed this stream already; left in the record, it would be closed a
        // second time by release.
        p->input_stream = nullptr;
        pex_release(p);
        remove_temps();
    }
}

TEST_F(PexStreams, FailedInputPipeLeavesNothingOpen) {
    struct failure_case {
        const char* name;
        fault_plan faults;
        int error_number;
    };
    // In the stream cases the pipe is already made when the failure comes, so both ends have to be
    // closed again. The last case lets close overwrite errno, and ENOMEM must still be what the
    // caller sees.
    const failure_case cases[] = {
        {"pipe", {.fail_pipe_call = 0}, EMFILE},
        {"stream", {.fail_write_stream = true}, ENOMEM},
        {"stream, close sets errno",
         {.fail_write_stream = true, .close_clobbers_errno = true},
         ENOMEM},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        plan = c.faults;
        std::vector<int> fds = open_fds();
        pex_pipeline* p = create(PEX_PIPE_STAGES);
        errno = 0;
        EXPECT_EQ(pex_stage_input_pipe(p, 0), nullptr);
        EXPECT_EQ(errno, c.error_number);
        EXPECT_EQ(open_fds(), fds);
        EXPECT_EQ(p->stage_input_fd, 0);
        // The faults end here, so that release runs without them.
        plan = fault_plan{};
        pex_release(p);
    }
}

TEST_F(PexStreams, FailedCollectionBeforeReadingOutput) {
    arg_list echo = sh("echo x");
    pex_pipeline* p = create(0);
    add_ok(p, 0, echo.get());
    // The pointer itself is kept: the comparison below is of addresses, so a freed and rebuilt
    // name would not pass for the recorded one.
    const char* name = p->stage_input_name;
    // Without pipes the output is opened only after the stages are collected, so a failing wait
    // stops the call before it reaches the file. The name has to stay recorded, or release could
    // not remove the file.
    plan.fail_wait = true;
    errno = 0;
    EXPECT_EQ(pex_open_output(p, 0), nullptr);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(p->stage_input_name, name) << "still recorded";
    pex_release(p);
    // The fixture checks that release removed the file.
}

TEST_F(PexStreams, FailedOpenOfOutputGivesUpTheName) {
    const std::string named = dir_.file("named");
    arg_list echo = sh("echo x");
    pex_pipeline* p = create(PEX_KEEP_TEMPS);
    add_ok(p, 0, echo.get(), named.c_str());
    // Compares addresses: the record holds the caller's own string, not a copy, so named must
    // outlive its use.
    EXPECT_EQ(p->stage_input_name, named.c_str());
    int status;
    // Collected beforehand, so that the missing file and not the wait is what makes the open fail.
    ASSERT_EQ(pex_get_status(p, 1, &status), 1);
    unlink(named.c_str());
    errno = 0;
    EXPECT_EQ(pex_open_output(p, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(p->stage_input_name, nullptr);
    EXPECT_EQ(p->output_stream, nullptr);
    pex_release(p);
}

} // namespace
} // namespace zarn
