// SPDX-License-Identifier: BSD-2-Clause
// Expansion of @file arguments, in both its forms (strings of their own, and
// the files' texts kept and split where they lie), against a small model of
// its rules: the order of arguments, kept arguments, nesting, the budget of
// 2000 '@' arguments and the two fatal ends, on a fuzzer-chosen tree of files
// in a private directory.
// The fuzz build gives the expansion a small budget (fuzz/CMakeLists.txt), so
// that an input that uses it up reads a few dozen files, not 1999; the tests
// hold the real one.
//
// Input: records separated by '|'. Record 0 is the command line, its words
// separated by single spaces (element 0 first). Records 1 to 10 describe the
// entries f0 to f9 of the private directory, which is also the current
// directory: "f" then the file's bytes (a NUL among them), "d" a directory,
// "l" then a digit, a symbolic link to that entry (to itself, to a missing
// entry or to a directory as it comes); anything else leaves the name free.
//
// The fatal ends go through fatal_exit, whose hook would normally precede
// exit(1). Here the hook throws instead: unwinding leaves expand_arg_files the
// ordinary way, the vector it had built so far stays in our variable (we own
// it and free it), and the state at the fatal point is compared with the
// model's. The hook is installed for every input, so an unexpected fatal end
// shows as a mismatch rather than ending the fuzzer.
#include "support/alloc.h"
#include "support/arg_expand.h"
#include "tests/reader_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;

constexpr int entry_count = 10;
constexpr std::size_t max_file_size = 128;
constexpr std::size_t max_words = 64;

struct entry {
    char kind = 0; // 0 none, 'f' file, 'd' directory, 'l' link
    std::string content;
    int target = -1; // for a link: the entry it names, -1 for a missing name
};

struct tree {
    strings command_line;
    entry entries[entry_count];
};

tree decode(std::string_view input) {
    tree t;
    std::vector<std::string_view> records;
    for (std::size_t start = 0;;) {
        const std::size_t bar = input.find('|', start);
        records.push_back(input.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    for (std::size_t start = 0; t.command_line.size() < max_words;) {
        const std::size_t space = records[0].find(' ', start);
        // A command line cannot hold a NUL: each word ends at its first one.
        const std::string_view word = records[0].substr(start, space - start);
        t.command_line.emplace_back(word.substr(0, word.find('\0')));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    for (int i = 0; i < entry_count && i + 1 < static_cast<int>(records.size()); ++i) {
        std::string_view r = records[static_cast<std::size_t>(i) + 1];
        if (r.empty())
            continue;
        entry& e = t.entries[i];
        if (r[0] == 'f') {
            e.kind = 'f';
            e.content = r.substr(1, max_file_size);
        } else if (r[0] == 'd') {
            e.kind = 'd';
        } else if (r[0] == 'l') {
            e.kind = 'l';
            e.target = r.size() > 1 && r[1] >= '0' && r[1] <= '9' ? r[1] - '0' : -1;
        }
    }
    return t;
}

std::string entry_name(int i) {
    return "f" + std::to_string(i);
}

bool same_entry(const entry& a, const entry& b) {
    return a.kind == b.kind && a.content == b.content && a.target == b.target;
}

// Lays the tree out in the current directory, replacing the last one: only
// the entries that differ are made again, since the file system calls are
// most of an input's time. The expansion never writes to them.
void lay_out(const tree& t) {
    static entry laid_out[entry_count];
    for (int i = 0; i < entry_count; ++i) {
        const entry& e = t.entries[i];
        if (same_entry(e, laid_out[i]))
            continue;
        laid_out[i] = e;
        const std::string name = entry_name(i);
        if (unlink(name.c_str()) != 0)
            rmdir(name.c_str());
        bool made = true;
        if (e.kind == 'f') {
            std::FILE* f = std::fopen(name.c_str(), "w");
            made = f != nullptr &&
                   std::fwrite(e.content.data(), 1, e.content.size(), f) == e.content.size();
            made = f != nullptr && std::fclose(f) == 0 && made;
        } else if (e.kind == 'd') {
            made = mkdir(name.c_str(), 0755) == 0;
        } else if (e.kind == 'l') {
            const std::string target = e.target >= 0 ? entry_name(e.target) : "missing";
            made = symlink(target.c_str(), name.c_str()) == 0;
        }
        if (!made)
            std::abort();
    }
}

// --- The model -------------------------------------------------------------

struct outside_the_tree {}; // a name the model cannot answer for: skip the input

enum class file_status { missing, regular, directory };

// What stat (which follows links) says of a name in the private directory.
file_status model_stat(const tree& t, const std::string& name, std::string* text) {
    if (name == "." || name == "..")
        return file_status::directory;
    if (name.find('/') != std::string::npos)
        throw outside_the_tree{};
    if (name.size() != 2 || name[0] != 'f' || name[1] < '0' || name[1] > '9')
        return file_status::missing; // nothing else lives in the directory
    int i = name[1] - '0';
    for (int links = 0; links <= 40; ++links) { // the kernel's limit on links followed
        const entry& e = t.entries[i];
        switch (e.kind) {
        case 'f':
            *text = e.content.substr(0, e.content.find('\0'));
            return file_status::regular;
        case 'd':
            return file_status::directory;
        case 'l':
            if (e.target < 0)
                return file_status::missing;
            i = e.target;
            continue;
        default:
            return file_status::missing;
        }
    }
    return file_status::missing; // too many links: stat fails
}

struct outcome {
    strings args;
    bool replaced = false;
    std::string message; // empty unless it ended fatally
};

// The arguments still to be examined wait on a stack, the next one on top, so
// that putting a file's arguments in place costs their number only, not the
// length of the line.
outcome model_expand(const tree& t, strings args) {
    outcome out;
    if (args.size() < 2) {
        out.args = std::move(args);
        return out;
    }
    strings pending(args.rbegin(), args.rend() - 1);
    strings& done = out.args;
    done.push_back(args[0]);
    int budget = zarn::at_file_budget;
    while (!pending.empty()) {
        std::string arg = std::move(pending.back());
        pending.pop_back();
        if (arg.empty() || arg[0] != '@') {
            done.push_back(std::move(arg));
            continue;
        }
        if (--budget == 0) {
            out.message = args[0] + ": error: too many @-files encountered\n";
            done.push_back(std::move(arg));
            break;
        }
        std::string text;
        const file_status status = model_stat(t, arg.substr(1), &text);
        if (status == file_status::missing) {
            done.push_back(std::move(arg));
            continue;
        }
        if (status == file_status::directory) {
            out.message = args[0] + ": error: @-file refers to a directory\n";
            done.push_back(std::move(arg));
            break;
        }
        const strings inserted = zarn::test::model_parse(text.c_str());
        pending.insert(pending.end(), inserted.rbegin(), inserted.rend());
        out.replaced = true;
    }
    // At a fatal end the line holds the rest unexamined.
    done.insert(done.end(), pending.rbegin(), pending.rend());
    return out;
}

// --- The real thing ------------------------------------------------------

struct fatal_end {
    int status;
};

void throwing_hook(int status) {
    throw fatal_end{status};
}

std::string private_dir;

void remove_private_dir() {
    if (chdir("/") != 0)
        return;
    for (int i = 0; i < entry_count; ++i) {
        const std::string name = private_dir + "/" + entry_name(i);
        if (unlink(name.c_str()) != 0)
            rmdir(name.c_str());
    }
    rmdir(private_dir.c_str());
}

// How a run of the expansion ended: what it wrote to standard error and
// whether it ended fatally (status 1, else the fuzzer stops).
struct ending {
    bool fatal = false;
    std::string message;
};

template <class Expansion> ending capture_ending(Expansion expand) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* capture = open_memstream(&text, &length);
    std::FILE* const real_stderr = stderr;
    stderr = capture; // the messages only; sanitizer reports write to fd 2 directly
    ending result;
    try {
        expand();
    } catch (const fatal_end& end) {
        if (end.status != 1)
            std::abort();
        result.fatal = true;
    }
    stderr = real_stderr;
    std::fclose(capture);
    result.message.assign(text, length);
    std::free(text);
    // A message without a fatal end, or the reverse, is a finding too.
    if (result.fatal == result.message.empty())
        std::abort();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/zarn-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0)
        std::abort();
    private_dir = pattern;
    std::atexit(remove_private_dir);
    zarn::exit_cleanup_hook = throwing_hook;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tree t = decode(std::string_view(reinterpret_cast<const char*>(data), size));
    outcome expected;
    try {
        expected = model_expand(t, t.command_line);
    } catch (const outside_the_tree&) {
        return 0;
    }
    lay_out(t);

    // The caller's own vector, compared afterwards with a copy of it.
    strings storage = t.command_line;
    std::vector<char*> caller;
    for (std::string& s : storage)
        caller.push_back(s.data());
    caller.push_back(nullptr);
    const std::vector<char*> caller_before = caller;

    int argc = static_cast<int>(storage.size());
    char** argv = caller.data();
    const ending blocks_end = capture_ending([&] { zarn::expand_arg_files(&argc, &argv); });
    const bool replaced = argv != caller.data();
    if (argv[argc] != nullptr)
        std::abort();
    strings got(argv, argv + argc);
    if (caller != caller_before || storage != t.command_line)
        std::abort(); // the caller's vector and strings are never touched
    if (blocks_end.message != expected.message)
        std::abort();
    if (got != expected.args || replaced != expected.replaced)
        std::abort();
    if (replaced)
        zarn::free_arg_vector(argv);

    // The form that keeps the files' texts: the same line, or, at a fatal
    // end, the same message with the arguments put in place so far a start
    // of the model's line.
    zarn::kept_arg_line kept;
    const ending kept_end = capture_ending([&] {
        zarn::expand_arg_files_kept(static_cast<int>(storage.size()), caller.data(), 2, kept);
    });
    if (caller != caller_before || storage != t.command_line)
        std::abort();
    if (kept_end.message != expected.message)
        std::abort();
    const strings kept_args(kept.args(), kept.args() + kept.count);
    if (kept.args()[kept.count] != nullptr)
        std::abort();
    if (kept_end.fatal ? kept_args.size() > expected.args.size() ||
                             !std::equal(kept_args.begin(), kept_args.end(), expected.args.begin())
                       : kept_args != expected.args || kept.file_read != expected.replaced)
        std::abort();
    return 0;
}
