// Helpers shared by the tests: private temporary directories, small files and
// running a program with its streams captured.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zarn::testing {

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
    bool clear_env = false;    // start from an empty environment instead
    std::string input;         // written to the program's standard input
    std::string cwd;           // working directory; empty keeps ours
    std::string argv0;         // element 0; empty means the program path
    bool no_argv0 = false;     // run with an empty argument vector
};

struct run_result {
    int exit_code = -1;   // exit status when it exited, else -1
    int term_signal = 0;  // signal that ended it, else 0
    std::string out;
    std::string err;
};

// Runs program (a path, not searched for) with args as elements 1 onward.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

} // namespace zarn::testing
