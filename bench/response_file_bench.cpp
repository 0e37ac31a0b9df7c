// SPDX-License-Identifier: BSD-2-Clause
// The response-file path against its peer, side by side in one run: LLVM's
// in-process tokenizer on a file of a million object paths (24 MB), and on
// the same text parse_arg_string, write_arg_file, expand_arg_files, the
// wrappers' own expand_arg_files_kept and the whole process `zarn-nm -B STUB/ @FILE` handing the
// file on to a tool that only returns. Also what a long PATH adds to a small call. Prints medians
// and, for each figure that has a goal, its ratio and the goal it is held to.
//
// Usage: response_file_bench [ROUNDS [ZARN_NM...]]
//   ROUNDS   default 7 (BENCH_ROUNDS likewise)
//   ZARN_NM  other builds of zarn-nm (another allocator, an older tree), whose
//            whole-process runs are measured in the same rounds beside it
// Built by default, never run by the tests.
#include "llvm_peer.h"
#include "response_text.h"
#include "support/arg_expand.h"
#include "support/arg_reader.h"
#include "support/arg_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times LLVM's tokenizer, the zarn functions and complete zarn-nm processes on the same 24,000,000
// bytes of response text, and prints the results against fixed goals. main first makes a
// workspace, starts the launchers while the text is not yet in memory, and only then writes the
// file their commands name. A round adds one time to each measurement's vector, so index i means
// the same round in all of them; the paired ratios and the closing table depend on that. A second
// loop times small calls under three values of PATH. A failed check ends the program through fail.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
using zarn::bench::path_count;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "response_file_bench: %s\n", what.c_str());
    std::exit(1);
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Sorts its own copy, because the caller's vector has to stay in round order for the paired
// ratios. An even count gives the mean of the middle two: {4, 1, 3, 2} gives 2.5. The values must
// not be empty; main sees to that with at least one round.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A private directory holding the response file, the stub tool as "nm" and an
// empty plugin, removed at the end.
struct workspace {
    std::string dir;
    std::string text;
    std::string file;

    workspace() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/zarn-rsp-bench-XXXXXX";
        // mkdtemp replaces the X's in place, so the directory's name can be taken from the pattern
        // only after the call.
        if (mkdtemp(pattern.data()) == nullptr)
            fail("mkdtemp failed");
        dir = pattern;
        file = dir + "/objects.rsp";
        // An empty file is enough here: the wrapper's find_plugin asks only that it be readable,
        // and the stub tool never loads it.
        write_file(dir + "/libquarl_plugin.so", "");
        if (symlink(ZARN_NOOP_TOOL_PATH, (dir + "/nm").c_str()) != 0)
            fail("cannot link the stub tool");
    }
    ~workspace() {
        // rmdir removes only an empty directory, so a file newly added to the workspace has to be
        // listed here too. A name that was never created just makes its unlink fail, which is
        // ignored.
        for (const char* name : {"/objects.rsp", "/libquarl_plugin.so", "/nm"})
            unlink((dir + name).c_str());
        rmdir(dir.c_str());
    }
    workspace(const workspace&) = delete;
    workspace& operator=(const workspace&) = delete;

    // Kept apart from the constructor so that main can start the launchers in between; they need
    // the file's path at once, but its content only at the first run.
    void make_response_file() {
        text = zarn::bench::make_response_text();
        write_file(file, text);
    }

    // The result of fclose counts as well, since buffered bytes may reach the file only then.
    // Empty content passes, as fwrite then returns 0, equal to its size.
    static void write_file(const std::string& path, const std::string& content) {
        std::FILE* stream = std::fopen(path.c_str(), "w");
        if (stream == nullptr ||
            std::fwrite(content.data(), 1, content.size(), stream) != content.size() ||
            std::fclose(stream) != 0)
            fail("cannot write " + path);
    }
};

struct process_figures {
    double seconds;
    long peak_kib;
};

// Runs the program with the arguments and the environment, and tells its
// wall-clock time and peak resident set; the stub tool's are part of it.
process_figures run_process(std::vector<std::string> args, char** env) {
    // The pointers lead into args, which is this function's own copy and outlives the child's
    // start.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = clock_type::now();
    pid_t child;
    // posix_spawn takes argv[0] as a path and does no search, so the PATH in env bears only on
    // what the started program does itself.
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), env) != 0)
        fail("cannot start " + args[0]);
    int status;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        fail("wait4 failed");
    const double seconds = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(args[0] + " failed");
    return {seconds, usage.ru_maxrss};
}

// The whole-process runs, through bench/measured_run.c (which says why).
class launcher {
  public:
    explicit launcher(std::vector<std::string> command) {
        int request[2], reply[2];
        if (pipe(request) != 0 || pipe(reply) != 0)
            fail("pipe failed");
        // Not inherited by the runs, nor by the other launchers, which would
        // then hold this one's requests open.
        for (int fd : {request[0], request[1], reply[0], reply[1]})
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        // The helper goes in front before any pointer is taken, since the insertion moves the
        // strings. It sees the measured program as its argv[1].
        command.insert(command.begin(), ZARN_MEASURED_RUN_PATH);
        std::vector<char*> argv;
        for (std::string& arg : command)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates on 0 and 1 do not carry the close-on-exec flag, so they are the only ends
        // of these pipes that the helper keeps.
        posix_spawn_file_actions_adddup2(&actions, request[0], 0);
        posix_spawn_file_actions_adddup2(&actions, reply[1], 1);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            fail("cannot start " + command[0]);
        // With the helper's ends closed here, a helper that has exited shows up in run() as end of
        // file on the reply pipe; an open reply[1] would leave that read waiting forever.
        close(request[0]);
        close(reply[1]);
        request_ = request[1];
        reply_ = reply[0];
    }
    // The order matters: closing the request pipe ends the helper's read loop, and only then can
    // waitpid return. Waiting first would block both sides.
    ~launcher() {
        close(request_);
        close(reply_);
        waitpid(pid_, nullptr, 0);
    }
    launcher(const launcher&) = delete;
    launcher& operator=(const launcher&) = delete;

    // One byte asks for one run, and the call blocks until the helper has answered it. The helper
    // reports a failed command as -1 seconds, which ends the benchmark.
    process_figures run() {
        // Must match struct figures in bench/measured_run.c member for member, because the bytes
        // cross the pipe as they lie in memory.
        struct {
            double seconds;
            long peak_kib;
        } reply;
        if (write(request_, "r", 1) != 1 || read(reply_, &reply, sizeof reply) != sizeof reply ||
            reply.seconds < 0)
            fail("the measured run failed");
        return {reply.seconds, reply.peak_kib};
    }

  private:
    pid_t pid_;
    int request_;
    int reply_;
};

// The environment with PATH replaced.
struct environment {
    std::vector<std::string> storage;
    std::vector<char*> pointers;

    explicit environment(const std::string& path) {
        // The five characters are compared from the start of the entry, '=' included, so MANPATH=
        // and PATH_INFO= are both kept.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "PATH=", 5) != 0)
                storage.emplace_back(*e);
        storage.push_back("PATH=" + path);
        // Taken only once storage is complete, because a growing vector moves its strings. The
        // object has to stay alive and in place while pointers is in use.
        for (std::string& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// The rate comes from the median, not the best: 24,000,000 bytes at a median of 0.030 s print as
// 800 MB/s.
void print_rate(const char* name, const std::vector<double>& seconds, std::size_t bytes,
                const std::string& note) {
    std::printf("%-30s %8.1f %8.1f ms %6.0f MB/s  %s\n", name, median(seconds) * 1e3,
                best(seconds) * 1e3, static_cast<double>(bytes) / median(seconds) / 1e6,
                note.c_str());
}

// The comparison uses the exact value and the text a rounded one, so 1.996 against a goal of at
// least 2 reads "2.00 (goal >= 2.00: missed)".
std::string verdict(double value, double limit, bool at_least) {
    char text[96];
    const bool met = at_least ? value >= limit : value <= limit;
    std::snprintf(text, sizeof text, "%.2f (goal %s %.2f: %s)", value,
                  at_least ? ">=" : "<=", limit, met ? "met" : "missed");
    return text;
}

// The ratio of the bests, then the median of the rounds' own ratios: each
// round runs both, so that a change in the machine's load between rounds
// falls on both alike.
std::string ratio_of_bests(const std::vector<double>& a, const std::vector<double>& b) {
    // For a = {30, 20} and b = {10, 10} the bests give 20 / 10 = 2.00 and the rounds 3 and 2, so
    // the text is " (2.00) [2.50]". b needs at least as many values as a.
    std::vector<double> paired;
    for (std::size_t i = 0; i < a.size(); ++i)
        paired.push_back(a[i] / b[i]);
    char text[48];
    std::snprintf(text, sizeof text, " (%.2f) [%.2f]", best(a) / best(b), median(paired));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const char* rounds_text = argc > 1 ? argv[1] : std::getenv("BENCH_ROUNDS");
    // Text that is no number becomes 0 in atoi and is raised to 1, so the vectors are never empty
    // when median and best read them.
    const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 7;
    workspace work;
    const std::string at_file = "@" + work.file;
    const std::string prefix = work.dir + "/";
    // Declared after work, and so destroyed before it: the helpers have ended by the time the
    // directory is removed.
    launcher whole_process({ZARN_NM_PATH, "-B", prefix, at_file});
    // Held by pointer because a launcher can be neither copied nor moved, which a growing vector
    // would require.
    std::vector<std::unique_ptr<launcher>> others;
    // Without the max, a call with no arguments would turn argc - 2 = -1 into an enormous size.
    std::vector<std::vector<double>> other_whole(static_cast<std::size_t>(std::max(0, argc - 2)));
    std::vector<long> other_peak_kib(other_whole.size());
    for (int i = 2; i < argc; ++i)
        others.push_back(
            std::make_unique<launcher>(std::vector<std::string>{argv[i], "-B", prefix, at_file}));
    work.make_response_file();
    const std::string& text = work.text;

    std::vector<double> peer, parse, write, expand, kept, whole;
    long peak_kib = 0;
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr)
        fail("cannot open /dev/null");
    // Parsed once outside the timing: it checks the reader's count and supplies write_arg_file
    // with the same arguments in every round.
    char** parsed = zarn::parse_arg_string(text.c_str());
    if (zarn::count_arg_vector(parsed) != path_count)
        fail("the reader found the wrong number of arguments");
    std::string program = "bench";
    std::string at_argument = at_file;

    // One round runs every measurement once, so that a change in the
    // machine's load falls on all of them alike.
    for (int round = 0; round < rounds; ++round) {
        auto start = clock_type::now();
        if (zarn::bench::llvm_tokenize(text.data(), text.size()) != path_count)
            fail("LLVM found the wrong number of arguments");
        peer.push_back(seconds_since(start));

        start = clock_type::now();
        char** args = zarn::parse_arg_string(text.c_str());
        // The clock is read before the vector is freed, so the time is that of the parse and its
        // allocations.
        parse.push_back(seconds_since(start));
        zarn::free_arg_vector(args);

        start = clock_type::now();
        // The flush belongs to the timed part, as the last bytes may still sit in the stream's
        // buffer when write_arg_file returns.
        if (zarn::write_arg_file(parsed, sink) != 0 || std::fflush(sink) != 0)
            fail("write_arg_file failed");
        write.push_back(seconds_since(start));

        char* line[] = {program.data(), at_argument.data(), nullptr};
        int count = 2;
        char** expanded = line;
        start = clock_type::now();
        zarn::expand_arg_files(&count, &expanded);
        expand.push_back(seconds_since(start));
        // The program name stays in front of the expanded paths, which makes 1,000,001 arguments.
        if (count != path_count + 1)
            fail("the file was not expanded");
        zarn::free_arg_vector(expanded);

        {
            // The block ends kept_line's life after its time is taken and before the whole-process
            // run begins.
            zarn::kept_arg_line kept_line;
            start = clock_type::now();
            zarn::expand_arg_files_kept(2, line, 2, kept_line);
            kept.push_back(seconds_since(start));
            if (kept_line.count != path_count + 1)
                fail("the file was not expanded in place");
        }

        const process_figures run = whole_process.run();
        whole.push_back(run.seconds);
        for (std::size_t i = 0; i < others.size(); ++i) {
            const process_figures other = others[i]->run();
            other_whole[i].push_back(other.seconds);
            // Times are kept per round, but of the peaks only the highest counts.
            other_peak_kib[i] = std::max(other_peak_kib[i], other.peak_kib);
        }
        peak_kib = std::max(peak_kib, run.peak_kib);
    }
    std::fclose(sink);
    zarn::free_arg_vector(parsed);

    // PATH: the same small call with the usual PATH and with 5,000 and
    // 100,000 entries, alternating.
    const char* usual = std::getenv("PATH");
    std::string long_path = usual != nullptr ? usual : "/usr/bin:/bin";
    std::string five_thousand;
    // These entries take 103,890 bytes. Linux limits a single environment string to 128 KiB with 4
    // KiB pages, so a much larger count would make the start of the process fail.
    for (int i = 0; i < 5000; ++i)
        five_thousand += "/nonexistent/dir" + std::to_string(i) + ":";
    five_thousand += long_path;
    const std::string colons = std::string(100'000, ':') + long_path;
    environment usual_env(long_path), five_env(five_thousand), colon_env(colons);
    std::vector<double> small_usual, small_five, small_colons;
    // x.a need not exist, because the stub returns 0 without looking at its arguments. With no
    // @file in the call, the time is mostly that of starting and searching.
    const std::vector<std::string> small_call = {ZARN_NM_PATH, "-B", prefix, "x.a"};
    // The list of colons, the slowest, runs a tenth as often.
    for (int i = 0; i < 40 * rounds; ++i) {
        small_usual.push_back(run_process(small_call, usual_env.pointers.data()).seconds);
        small_five.push_back(run_process(small_call, five_env.pointers.data()).seconds);
        // With 7 rounds this makes 28 runs, against 280 for each of the other two.
        if (i % 10 == 0)
            small_colons.push_back(run_process(small_call, colon_env.pointers.data()).seconds);
    }

    const double peer_s = median(peer);
    const double parse_s = median(parse);
    const double write_s = median(write);
    const double expand_s = median(expand);
    const double whole_s = median(whole);
    const std::size_t bytes = text.size();
    std::printf("response file: %zu bytes, %d arguments; medians of %d rounds\n", bytes, path_count,
                rounds);
    std::printf("%-30s %8s %8s %11s  %s\n", "", "median", "best", "rate",
                "ratio of medians (of bests) [median of the rounds' ratios]");
    print_rate("LLVM TokenizeGNUCommandLine", peer, bytes, "(the peer)");
    print_rate("parse_arg_string", parse, bytes,
               "peer / ours " + verdict(peer_s / parse_s, 2, true) + ratio_of_bests(peer, parse));
    // At 24,000,000 bytes the goal of 800 MB/s is met by a median of 30 ms or less.
    print_rate("write_arg_file (to /dev/null)", write, bytes,
               "MB/s " + verdict(static_cast<double>(bytes) / write_s / 1e6, 800, true));
    print_rate("expand_arg_files", expand, bytes,
               "of the parse " + verdict(expand_s / parse_s, 1.2, false) +
                   ratio_of_bests(expand, parse));
    print_rate("expand_arg_files_kept", kept, bytes,
               "of the parse " + verdict(median(kept) / parse_s, 1.2, false) +
                   ratio_of_bests(kept, parse) + ", the wrappers' own");
    print_rate("zarn-nm @FILE, whole process", whole, bytes,
               "of the peer " + verdict(whole_s / peer_s, 0.5, false) +
                   ratio_of_bests(whole, peer));
    // The peak arrives in KiB and is compared in bytes: three times the file is 72,000,000 bytes,
    // or about 70,312 KiB.
    std::printf(
        "%-30s %8.1f MB %20s %s\n", "peak resident set, whole",
        static_cast<double>(peak_kib) * 1024 / 1e6, "",
        ("of the file " +
         verdict(static_cast<double>(peak_kib) * 1024 / static_cast<double>(bytes), 3, false))
            .c_str());
    // others[i] was started from argv[i + 2], since the round count takes argv[1]. These builds
    // are printed without a goal.
    for (std::size_t i = 0; i < others.size(); ++i)
        std::printf(
            "%-30s %8.1f %8.1f ms, of the peer %.2f (%.2f), peak %.1f MB (%.2f of the file)\n",
            ("  " + std::string(argv[i + 2])).c_str(), median(other_whole[i]) * 1e3,
            best(other_whole[i]) * 1e3, median(other_whole[i]) / peer_s,
            best(other_whole[i]) / best(peer), static_cast<double>(other_peak_kib[i]) * 1024 / 1e6,
            static_cast<double>(other_peak_kib[i]) * 1024 / static_cast<double>(bytes));
    const double usual_ms = median(small_usual) * 1e3;
    std::printf("%-30s %8.3f ms\n", "small call, usual PATH", usual_ms);
    // The goal applies to the difference from the usual PATH in milliseconds, not to a ratio: 3.5
    // ms against 2.0 ms adds 1.5 and meets it.
    std::printf("%-30s %8.3f ms  %s\n", "small call, PATH + 5,000 dirs", median(small_five) * 1e3,
                ("adds ms " + verdict(median(small_five) * 1e3 - usual_ms, 2, false)).c_str());
    std::printf("%-30s %8.3f ms  adds %.3f ms\n", "small call, PATH + 100,000 ':'",
                median(small_colons) * 1e3, median(small_colons) * 1e3 - usual_ms);
    std::printf("per-round times (ms), peer / parse / write / expand / kept / whole:\n");
    for (std::size_t i = 0; i < static_cast<std::size_t>(rounds); ++i)
        std::printf("  %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f\n", peer[i] * 1e3, parse[i] * 1e3,
                    write[i] * 1e3, expand[i] * 1e3, kept[i] * 1e3, whole[i] * 1e3);
    return 0;
}
