// Reader, writer and @file expansion on a response file of a million object
// paths, about 24 MB, as a large link or archive step would pass on.
#include "support/arg_expand.h"
#include "support/arg_syntax.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int path_count = 1'000'000;

// Every tenth path holds a space, escaped as the writer would write it.
std::string make_response_text() {
    std::string text;
    text.reserve(static_cast<std::size_t>(path_count) * 25);
    char line[64];
    for (int i = 0; i < path_count; ++i) {
        const int length = std::snprintf(
            line, sizeof line,
            i % 10 == 0 ? "build/d%03d/a\\ b%06d.o\n" : "build/d%03d/file%06d.o\n", i % 1000, i);
        text.append(line, static_cast<std::size_t>(length));
    }
    return text;
}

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

// Peak memory of one expansion, as the growth of the resident set's high-water
// mark in a forked child. Registered first, so that the child does not start
// with memory that earlier benchmarks freed but the allocator still holds.
void bm_expand_arg_files_peak_memory(benchmark::State& state) {
    const response_file& file = input();
    long peak_growth_kib = -1;
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            std::string program = "bench";
            std::string at_argument = file.at_argument;
            char* line[] = {program.data(), at_argument.data(), nullptr};
            int argc = 2;
            char** argv = line;
            zarn::expand_arg_files(&argc, &argv);
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            long growth = argc == path_count + 1 ? after.ru_maxrss - before.ru_maxrss : -1;
            _exit(write(channel[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
        }
        close(channel[1]);
        if (child < 0 ||
            read(channel[0], &peak_growth_kib, sizeof peak_growth_kib) != sizeof peak_growth_kib) {
            peak_growth_kib = -1;
        }
        close(channel[0]);
        if (child > 0)
            waitpid(child, nullptr, 0);
    }
    if (peak_growth_kib < 0) {
        state.SkipWithError("measurement failed");
        return;
    }
    const double peak_bytes = static_cast<double>(peak_growth_kib) * 1024;
    state.counters["file_bytes"] = static_cast<double>(file.text.size());
    state.counters["peak_bytes"] = peak_bytes;
    state.counters["peak_per_file_byte"] = peak_bytes / static_cast<double>(file.text.size());
}

BENCHMARK(bm_expand_arg_files_peak_memory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_parse_arg_string)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_write_arg_file)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_expand_arg_files)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
