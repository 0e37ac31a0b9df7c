// SPDX-License-Identifier: BSD-2-Clause
#include "support/relocate.h"

#include "tests/test_util.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace zarn {
namespace {

using test::make_dirs;
using test::scoped_temp_dir;
using test::write_file;

constexpr const char* bin_prefix = "/usr/local/bin/";
constexpr const char* lib_prefix = "/usr/local/lib/zarn/";
constexpr const char* libexec_prefix = "/usr/local/libexec/zarn/";

// Sets or unsets PATH for the life of the guard.
class path_guard {
  public:
    explicit path_guard(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("PATH"); old != nullptr)
            saved_ = old;
        set(value);
    }
    ~path_guard() { set(saved_); }
    path_guard(const path_guard&) = delete;
    path_guard& operator=(const path_guard&) = delete;

  private:
    static void set(const std::optional<std::string>& value) {
        if (value)
            setenv("PATH", value->c_str(), 1);
        else
            unsetenv("PATH");
    }
    std::optional<std::string> saved_;
};

// Changes the working directory for the life of the guard.
class cwd_guard {
  public:
    explicit cwd_guard(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~cwd_guard() { std::filesystem::current_path(saved_); }
    cwd_guard(const cwd_guard&) = delete;
    cwd_guard& operator=(const cwd_guard&) = delete;

  private:
    std::filesystem::path saved_;
};

// The result as a string, nullopt for null.
using result = std::optional<std::string>;

result take(char* text) {
    if (text == nullptr)
        return std::nullopt;
    std::string copy(text);
    std::free(text);
    return copy;
}

std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// "@" in a row stands for the canonical temporary directory.
std::string expand(std::string text, const std::string& base) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, base);
    return text;
}

result expand_result(const result& text, const std::string& base) {
    return text ? result(expand(*text, base)) : std::nullopt;
}

// A temporary tree with programs standing in for zarn-ar, and a working
// directory without one.
class Relocate : public ::testing::Test {
  protected:
    void SetUp() override {
        base = canonical(tmp.path());
        ASSERT_FALSE(base.empty());
        for (const char* dir : {"/work", "/usr/bin", "/opt/y/bin", "/pkg/tools/bin", "/opt/x/bin",
                                "/usr/local/bin", "/cwd-with-program"})
            make_dirs(base + dir);
        write_file(base + "/opt/y/bin/zarn-ar", "", 0755);
        write_file(base + "/pkg/tools/bin/zarn-ar", "", 0755);
        write_file(base + "/usr/local/bin/zarn-ar", "", 0755);
        write_file(base + "/cwd-with-program/zarn-ar", "", 0755);
        ASSERT_EQ(symlink((base + "/pkg/tools/bin/zarn-ar").c_str(),
                          (base + "/opt/x/bin/zarn-ar").c_str()),
                  0);
    }

    scoped_temp_dir tmp;
    std::string base;
};

TEST_F(Relocate, WorkedResults) {
    struct row {
        const char* program;
        const char* bin;
        const char* target;
        std::optional<std::string> path; // PATH during the call; nullopt unsets it
        const char* cwd;                 // under the temporary directory
        result resolved;                 // relocate_dir
        result kept;                     // relocate_dir_keep_links
    };
    const std::optional<std::string> no_path;
    const row rows[] = {
        {"/opt/x/bin/zarn-ar", bin_prefix, lib_prefix, no_path, "/work", "/opt/x/bin/../lib/zarn/",
         "/opt/x/bin/../lib/zarn/"},
        {"/opt/x/bin/zarn-ar", bin_prefix, libexec_prefix, no_path, "/work",
         "/opt/x/bin/../libexec/zarn/", "/opt/x/bin/../libexec/zarn/"},
        {"/usr/local/bin/zarn-ar", bin_prefix, lib_prefix, no_path, "/work", std::nullopt,
         std::nullopt},
        // Found only in the last element; the empty one was tried as ./zarn-ar.
        {"zarn-ar", bin_prefix, lib_prefix, "@/usr/bin::@/opt/y/bin", "/work",
         "@/opt/y/bin/../lib/zarn/", "@/opt/y/bin/../lib/zarn/"},
        // The empty element is tried before the last one.
        {"zarn-ar", bin_prefix, lib_prefix, "@/usr/bin::@/opt/y/bin", "/cwd-with-program",
         "@/cwd-with-program/../lib/zarn/", "./../lib/zarn/"},
        // Found nowhere: nothing, never a directory relative to the working one.
        {"zarn-ar", bin_prefix, lib_prefix, "@/usr/bin", "/work", std::nullopt, std::nullopt},
        {"@/opt/x/bin/zarn-ar", bin_prefix, lib_prefix, no_path, "/work",
         "@/pkg/tools/bin/../lib/zarn/", "@/opt/x/bin/../lib/zarn/"},
        {"@/usr//local/bin/zarn-ar", "@/usr/local/bin/", "@/usr/local/lib/zarn/", no_path, "/work",
         std::nullopt, "@/usr//local/bin/../lib/zarn/"},
        {"/zarn-ar", bin_prefix, lib_prefix, no_path, "/work", "/../lib/zarn/", "/../lib/zarn/"},
        // What ZARN_EXEC_PREFIX=/opt/x/lib/zarn/ makes of the program path.
        {"/opt/x/lib/zarn/zarn-ar", bin_prefix, lib_prefix, no_path, "/work",
         "/opt/x/lib/zarn/../lib/zarn/", "/opt/x/lib/zarn/../lib/zarn/"},
        {"/opt/x/bin/zarn-ar", bin_prefix, "lib/", no_path, "/work", std::nullopt, std::nullopt},
        {"", bin_prefix, lib_prefix, no_path, "/work", std::nullopt, std::nullopt},
        {"", bin_prefix, lib_prefix, "@/usr/bin::@/opt/y/bin", "/work", std::nullopt, std::nullopt},
        // Beyond the worked results: when a search happens, and empty prefixes.
        // With PATH unset a bare name names no file, not even one in the
        // working directory.
        {"zarn-ar", bin_prefix, lib_prefix, no_path, "/cwd-with-program", std::nullopt,
         std::nullopt},
        // A name with a '/' is never searched for.
        {"./zarn-ar", bin_prefix, lib_prefix, "@/opt/y/bin", "/cwd-with-program",
         "@/cwd-with-program/../lib/zarn/", "./../lib/zarn/"},
        {"/opt/x/bin/zarn-ar", "", lib_prefix, no_path, "/work", std::nullopt, std::nullopt},
        {"/opt/x/bin/zarn-ar", bin_prefix, "", no_path, "/work", std::nullopt, std::nullopt},
    };
    for (const row& r : rows) {
        const std::string program = expand(r.program, base);
        const std::string bin = expand(r.bin, base);
        const std::string target = expand(r.target, base);
        const std::optional<std::string> path =
            r.path ? std::optional(expand(*r.path, base)) : std::nullopt;
        SCOPED_TRACE("program '" + program + "' bin " + bin + " target " + target + " PATH " +
                     path.value_or("(unset)") + " cwd " + r.cwd);
        path_guard path_set(path);
        cwd_guard cwd_set(base + r.cwd);
        EXPECT_EQ(take(relocate_dir(program.c_str(), bin.c_str(), target.c_str())),
                  expand_result(r.resolved, base));
        EXPECT_EQ(take(relocate_dir_keep_links(program.c_str(), bin.c_str(), target.c_str())),
                  expand_result(r.kept, base));
    }
}

TEST_F(Relocate, NullArgumentYieldsNull) {
    using function = char* (*)(const char*, const char*, const char*);
    for (function f : {function(relocate_dir), function(relocate_dir_keep_links)}) {
        EXPECT_EQ(f(nullptr, bin_prefix, lib_prefix), nullptr);
        EXPECT_EQ(f("/opt/x/bin/zarn-ar", nullptr, lib_prefix), nullptr);
        EXPECT_EQ(f("/opt/x/bin/zarn-ar", bin_prefix, nullptr), nullptr);
    }
}

// Which PATH element the search takes, seen through the kept-links result.
TEST_F(Relocate, PathSearch) {
    make_dirs(base + "/dir-candidate/zarn-ar"); // executable, but a directory
    make_dirs(base + "/not-executable");
    write_file(base + "/not-executable/zarn-ar", "", 0644);
    // One element far longer than all others, found last, so the working
    // buffer must be sized by it and not by the first or the found one.
    // As long as the platform's path limit allows, with "/zarn-ar" behind it.
    const std::string component = "/" + std::string(50, 'e');
    std::string deep = base;
    while (deep.size() + component.size() + sizeof "/zarn-ar" <= PATH_MAX)
        deep += component;
    make_dirs(deep);
    write_file(deep + "/zarn-ar", "", 0755);
    const std::string long_missing = "/" + std::string(3000, 'm');

    struct row {
        std::string path;
        const char* cwd;
        result kept;
    };
    const row rows[] = {
        {base + "/dir-candidate:" + base + "/opt/y/bin", "/work", base + "/opt/y/bin/../lib/zarn/"},
        {base + "/not-executable:" + base + "/opt/y/bin", "/work",
         base + "/opt/y/bin/../lib/zarn/"},
        {base + "/opt/y/bin/", "/work", base + "/opt/y/bin/../lib/zarn/"},
        {base + "/usr/bin:" + deep, "/work", deep + "/../lib/zarn/"},
        {base + "/usr/bin:" + long_missing + ":" + base + "/opt/y/bin", "/work",
         base + "/opt/y/bin/../lib/zarn/"},
        // Empty elements alone: "./" is longer than the empty element.
        {"", "/cwd-with-program", "./../lib/zarn/"},
        {":", "/cwd-with-program", "./../lib/zarn/"},
        {":" + base + "/opt/y/bin", "/cwd-with-program", "./../lib/zarn/"},
        {base + "/opt/y/bin:", "/cwd-with-program", base + "/opt/y/bin/../lib/zarn/"},
        {"", "/work", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("PATH '" + r.path.substr(0, 200) + "' cwd " + r.cwd);
        path_guard path_set(r.path);
        cwd_guard cwd_set(base + r.cwd);
        EXPECT_EQ(take(relocate_dir_keep_links("zarn-ar", bin_prefix, lib_prefix)), r.kept);
    }
}

// The file a program path names: as it stands with a '/', through PATH
// without; only an executable regular file counts.
TEST_F(Relocate, FindProgramFile) {
    make_dirs(base + "/dir-candidate/zarn-ar");
    write_file(base + "/work/plain", "", 0644);
    struct row {
        const char* program;
        std::optional<std::string> path;
        const char* cwd;
        result found;
    };
    const std::optional<std::string> no_path;
    const row rows[] = {
        {"@/opt/y/bin/zarn-ar", no_path, "/work", "@/opt/y/bin/zarn-ar"},
        {"@/opt/x/bin/zarn-ar", no_path, "/work", "@/opt/x/bin/zarn-ar"}, // a link to one
        {"./zarn-ar", no_path, "/cwd-with-program", "./zarn-ar"},
        {"./zarn-ar", no_path, "/work", std::nullopt},
        {"@/work/plain", no_path, "/work", std::nullopt},
        {"@/dir-candidate/zarn-ar", no_path, "/work", std::nullopt},
        {"zarn-ar", "@/usr/bin:@/opt/y/bin", "/work", "@/opt/y/bin/zarn-ar"},
        {"zarn-ar", "@/usr/bin::@/opt/y/bin", "/cwd-with-program", "./zarn-ar"},
        {"zarn-ar", "@/usr/bin:@/dir-candidate", "/cwd-with-program", std::nullopt},
        {"zarn-ar", no_path, "/cwd-with-program", std::nullopt},
        {"", "@/usr/bin::@/opt/y/bin", "/cwd-with-program", std::nullopt},
        {"zarn-ar", "@/opt/x/bin:@/opt/y/bin", "/work", "@/opt/x/bin/zarn-ar"}, // a link
    };
    for (const row& r : rows) {
        const std::string program = expand(r.program, base);
        const std::optional<std::string> path =
            r.path ? std::optional(expand(*r.path, base)) : std::nullopt;
        SCOPED_TRACE("program '" + program + "' PATH " + path.value_or("(unset)") + " cwd " +
                     r.cwd);
        path_guard path_set(path);
        cwd_guard cwd_set(base + r.cwd);
        EXPECT_EQ(take(find_program_file(program.c_str())), expand_result(r.found, base));
    }
    EXPECT_EQ(find_program_file(nullptr), nullptr);
}

} // namespace
} // namespace zarn
