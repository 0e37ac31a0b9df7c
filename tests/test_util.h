// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the tests: private temporary directories, small files and
// running a program with its streams captured.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Set in a build under AddressSanitizer, whose runtime changes what some
// programs print and how allocation fails.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_TEST_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ZARN_TEST_ASAN 1
#endif

namespace testing { // gtest's
class Environment;
} // namespace testing

namespace zarn::test {

// The strings parse_arg_string reads from text (failing the test when it
// gives null).
std::vector<std::string> parse(const std::string& text);

// The caller-side form of a vector: pointers into the given strings, then null.
std::vector<char*> as_vector(std::vector<std::string>& values);

// A fresh directory under the system's temporary directory, removed with all
// its content when the object goes away.
class scoped_temp_dir {
  public:
    scoped_temp_dir();
    ~scoped_temp_dir();
    scoped_temp_dir(const scoped_temp_dir&) = delete;
    scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(std::string_view name) const;

  private:
    std::string path_;
};

void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The path with every symbolic link resolved, or as it is when it names nothing.
std::string real_path(const std::string& path);
// Creates every missing directory of path.
void make_dirs(const std::string& path);
// Copies a file, keeping its permission bits.
void copy_file(const std::string& from, const std::string& to);
// Names in a directory, without "." and "..", sorted.
std::vector<std::string> list_dir(const std::string& path);
// Splits a buffer of NUL-terminated strings (as the record tool writes them).
std::vector<std::string> split_nul(const std::string& text);

struct run_options {
    // Variables to set (a value) or unset (nullopt) on top of this process's
    // environment.
    std::map<std::string, std::optional<std::string>> env;
    bool clear_env = false; // start from an empty environment instead
    std::string input;      // written to the program's standard input
    std::string cwd;        // working directory; empty keeps ours
    std::string argv0;      // element 0; empty means the program path
    bool no_argv0 = false;  // an empty argument vector (Linux adds "" since 5.18)
    // Runs in the child just before exec: limits, signal dispositions, ids.
    std::function<void()> before_exec;

    bool empty_argv0 = false; // element 0 is the empty string
};

struct run_result {
    int exit_code = -1;  // exit status when it exited, else -1
    int term_signal = 0; // signal that ended it, else 0
    std::string out;
    std::string err;
};

// Runs program (a path, not searched for) with args as elements 1 onward.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

// A program started in the background with its standard input from
// /dev/null and its output and error going to files in output_dir (so that
// a process it leaves running cannot hold the caller up); options.input is
// not used.
struct started_program {
    pid_t pid = -1;
    std::string out_file;
    std::string err_file;
};
started_program start_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& output_dir, const run_options& options = {});
// Waits for the program and reads what it wrote.
run_result finish_program(const started_program& started);

// For before_exec: standard error becomes a pipe whose reader is gone, as
// after `2>&1 | head -n1`, so that the first write to it raises SIGPIPE.
void close_reader_of_stderr();

// The other user of the cases about rights: root passes every permission
// check.
constexpr uid_t nobody_uid = 65534;
// For before_exec or a forked child: becomes nobody (groups, group and user);
// when that fails, says so on standard error and exits with status 126.
void become_nobody();

// An installation tree laid out as `cmake --install` lays it, under root:
//   bin/zarn-*                                   the programs
//   lib/zarn/<triple>/<version>/                 the versioned library directory
//   libexec/zarn/<triple>/<version>/<plugin>     the plugin
//   <triple>/bin/ar, nm, ranlib                  the tools
// The programs reach the tools' directory through the library directory.
struct install_tree {
    explicit install_tree(std::string root);

    std::string root;
    std::string bin_dir;
    std::string lib_version_dir;
    std::string plugin_dir;
    std::string tool_dir;

    // Copies the built program (zarn-ar, zarn-nm or zarn-ranlib) into bin/.
    std::string add_program(const std::string& name) const;
    // Copies the recording tool, or the given executable, into the tools' directory.
    std::string add_tool(const std::string& name, const std::string& source = {}) const;
    std::string add_plugin() const;
    // The three programs, the recording tool as ar, nm and ranlib, and a plugin.
    void add_everything() const;
    std::string program(const std::string& name) const { return bin_dir + "/" + name; }

    // The paths the programs build for what they find, before any
    // canonicalisation, when started as bin_dir/zarn-*.
    std::string found_tool_path(const std::string& tool) const;
    std::string found_plugin_path() const;
};

// A directory of this test process alone that the library makes its temporary
// files in, so that what is left behind can be listed. The first call creates
// it and has the library choose it; the library chooses its directory once per
// process, so that call must come before anything makes a temporary file. It
// lives until the process ends (--gtest_repeat too).
const std::string& private_temp_directory();
// A gtest environment that calls private_temp_directory() before any test
// runs. Not registered here, as that would reach every test executable: a
// test file that needs it registers it with ::testing::AddGlobalTestEnvironment.
::testing::Environment* new_private_temp_environment();
// Names left in private_temp_directory(), sorted.
std::vector<std::string> temps_left();
// Removes the files left in private_temp_directory().
void remove_temps();

// A null-terminated vector over owned strings, for an argument vector or an
// environment.
class arg_list {
  public:
    arg_list(std::vector<std::string> items);
    arg_list(const arg_list&) = delete;
    arg_list& operator=(const arg_list&) = delete;
    char* const* get() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// /bin/sh -c script
arg_list sh(const std::string& script);

// The descriptors open in this process (below 1024), in order.
std::vector<int> open_fds();

#ifdef __linux__
// What read_only_temp_places writes first when it gives up.
extern const char namespace_unavailable[];
// Between fork and exec, Linux only: enters a private mount namespace in
// which /tmp and /var/tmp (those that exist) are read-only, so that no
// temporary directory but the working one is usable, even for root.
// `writable`, unless empty, is bound on itself first, so that it stays
// writable under them. When a step fails, writes namespace_unavailable, the
// step and the reason to standard error and exits with status 125.
void read_only_temp_places(const std::string& writable);
#endif

// Path of a built program of this project by its name (zarn-ar ...).
std::string built_program(const std::string& name);

// The arguments the recording tool wrote to record_file (element 0 included).
std::vector<std::string> recorded_args(const std::string& record_file);
// What the recording tool writes to RECORD_FILE.signals for a process with
// these signals ignored and blocked (in any order).
std::string signal_state_text(std::vector<int> ignored, std::vector<int> blocked);

// Writes text once into a FIFO or a pipe and closes it, as a shell's process
// substitution does, from a thread of its own. It gives up at a deadline, so
// that a reader that never comes or stops reading fails the test instead of
// holding it up. finish() waits for the thread and tells whether all of the
// text was written and the writing end closed.
class one_shot_writer {
  public:
    // Opens the FIFO at path for writing once a reader has opened it.
    one_shot_writer(const std::string& fifo_path, std::string text, int seconds = 20);
    // Writes into the pipe's writing end fd, which it closes.
    one_shot_writer(int fd, std::string text, int seconds = 20);
    ~one_shot_writer();
    one_shot_writer(const one_shot_writer&) = delete;
    one_shot_writer& operator=(const one_shot_writer&) = delete;

    bool finish();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace zarn::test
