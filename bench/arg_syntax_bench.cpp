// SPDX-License-Identifier: BSD-2-Clause
// Reader, writer and @file expansion on a response file of a million object
// paths, about 24 MB, as a large link or archive step would pass on.
#include "response_text.h"
#include "support/alloc.h"
#include "support/arg_expand.h"
#include "support/arg_reader.h"
#include "support/arg_writer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zarn::bench::make_response_text;
using zarn::bench::path_count;

// The text, and the same text in a file in a private directory that is
// removed when the program ends.
struct response_file {
    std::string text = make_response_text();
    std::string dir;
    std::string path;
    std::string at_argument;

    response_file() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/zarn-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = pattern;
        path = dir + "/objects.rsp";
        at_argument = "@" + path;
        std::FILE* stream = std::fopen(path.c_str(), "w");
        if (stream == nullptr || std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
            std::fclose(stream) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    ~response_file() {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    response_file(const response_file&) = delete;
    response_file& operator=(const response_file&) = delete;
};

const response_file& input() {
    static const response_file file;
    return file;
}

void release(benchmark::State& state, char** args) {
    state.PauseTiming();
    zarn::free_arg_vector(args);
    state.ResumeTiming();
}

void bm_parse_arg_string(benchmark::State& state) {
    const std::string& text = input().text;
    for (auto _ : state) {
        char** args = zarn::parse_arg_string(text.c_str());
        benchmark::DoNotOptimize(args);
        release(state, args);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The same bytes with a line feed after every thousandth path only: a
// thousand long arguments, so that the time is the scanning's rather than
// the allocator's.
void bm_parse_arg_string_long_arguments(benchmark::State& state) {
    std::string text = input().text;
    std::size_t lines = 0;
    for (char& c : text)
        if (c == '\n' && ++lines % 1000 != 0)
            c = '/';
    for (auto _ : state) {
        char** args = zarn::parse_arg_string(text.c_str());
        benchmark::DoNotOptimize(args);
        release(state, args);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The part of the reading that is the allocator's: the same blocks as the
// reader makes, one per argument at its exact length in a vector grown by
// doubling, filled with plain copies instead of parsed text.
void bm_allocation_floor(benchmark::State& state) {
    const std::string& text = input().text;
    std::vector<std::size_t> lengths;
    char** parsed = zarn::parse_arg_string(text.c_str());
    for (char** p = parsed; *p != nullptr; ++p)
        lengths.push_back(std::strlen(*p));
    zarn::free_arg_vector(parsed);
    for (auto _ : state) {
        char* work = static_cast<char*>(zarn::alloc_or_die(text.size() + 1));
        char** args = nullptr;
        std::size_t capacity = 0;
        std::size_t count = 0;
        for (const std::size_t length : lengths) {
            if (capacity == 0 || count >= capacity - 1) {
                capacity = capacity == 0 ? 8 : capacity * 2;
                args = static_cast<char**>(zarn::realloc_or_die(args, capacity * sizeof(char*)));
            }
            char* arg = static_cast<char*>(zarn::alloc_or_die(length + 1));
            std::memcpy(arg, text.data(), length);
            arg[length] = '\0';
            args[count++] = arg;
        }
        args[count] = nullptr;
        std::free(work);
        benchmark::DoNotOptimize(args);
        release(state, args);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void bm_write_arg_file(benchmark::State& state) {
    char** args = zarn::parse_arg_string(input().text.c_str());
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    for (auto _ : state) {
        if (zarn::write_arg_file(args, sink) != 0 || std::fflush(sink) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    // The writer gives back the text it was parsed from, byte for byte.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input().text.size()));
    std::fclose(sink);
    zarn::free_arg_vector(args);
}

void bm_expand_arg_files(benchmark::State& state) {
    std::string program = "bench";
    std::string at_argument = input().at_argument;
    char* line[] = {program.data(), at_argument.data(), nullptr};
    for (auto _ : state) {
        int argc = 2;
        char** argv = line;
        zarn::expand_arg_files(&argc, &argv);
        if (argc != path_count + 1) {
            state.SkipWithError("file not expanded");
            break;
        }
        release(state, argv);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input().text.size()));
}

struct child_figures {
    double seconds = -1;
    long peak_growth_kib = -1; // growth of the resident set's high-water mark
};

// Runs work once in a forked child, as the first call in a process that has
// allocated nothing much yet, which is how the wrapper calls these functions.
// The child reports its time and how far its peak resident set grew.
template <typename F> child_figures run_in_child(F work) {
    child_figures figures;
    int channel[2];
    if (pipe(channel) != 0)
        return figures;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        const auto stop = std::chrono::steady_clock::now();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        child_figures measured;
        if (ok) {
            measured.seconds = std::chrono::duration<double>(stop - start).count();
            measured.peak_growth_kib = after.ru_maxrss - before.ru_maxrss;
        }
        _exit(write(channel[1], &measured, sizeof measured) == sizeof measured ? 0 : 1);
    }
    close(channel[1]);
    if (child > 0 && read(channel[0], &figures, sizeof figures) != sizeof figures)
        figures = {};
    close(channel[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return figures;
}

template <typename F> void first_call(benchmark::State& state, F work) {
    const response_file& file = input();
    long peak_growth_kib = 0;
    for (auto _ : state) {
        const child_figures figures = run_in_child(work);
        if (figures.seconds < 0) {
            state.SkipWithError("measurement failed");
            return;
        }
        state.SetIterationTime(figures.seconds);
        peak_growth_kib = std::max(peak_growth_kib, figures.peak_growth_kib);
    }
    const double peak_bytes = static_cast<double>(peak_growth_kib) * 1024;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.text.size()));
    state.counters["peak_bytes"] = peak_bytes;
    state.counters["peak_per_file_byte"] = peak_bytes / static_cast<double>(file.text.size());
}

// Registered first, so that the children do not start with memory that
// earlier benchmarks freed but the allocator still holds.
void bm_first_parse_arg_string(benchmark::State& state) {
    first_call(state, [] {
        char** args = zarn::parse_arg_string(input().text.c_str());
        return zarn::count_arg_vector(args) == path_count;
    });
}

void bm_first_expand_arg_files(benchmark::State& state) {
    first_call(state, [] {
        std::string program = "bench";
        std::string at_argument = input().at_argument;
        char* line[] = {program.data(), at_argument.data(), nullptr};
        int argc = 2;
        char** argv = line;
        zarn::expand_arg_files(&argc, &argv);
        return argc == path_count + 1;
    });
}

BENCHMARK(bm_first_parse_arg_string)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bm_first_expand_arg_files)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bm_parse_arg_string)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_parse_arg_string_long_arguments)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_allocation_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_write_arg_file)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_expand_arg_files)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
