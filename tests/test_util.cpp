// SPDX-License-Identifier: BSD-2-Clause
#include "tests/test_util.h"

#include "support/arg_expand.h"
#include "support/arg_reader.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h> // setgroups
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#ifdef __linux__
#include <sched.h> // unshare
#include <sys/mount.h>
#endif

// Test support that runs built programs in child processes and captures how they end and what they
// print, on top of small helpers for files, temporary directories and argument vectors. A run
// turns its options into an argv and environment, forks, wires the standard descriptors, and
// passes through one shared exec step and one shared decoding of the wait status. One route feeds
// and drains pipes until the program is done; the other starts it with output going to files, and
// must be paired with a later call that waits and reads them. Further helpers lay out a fake
// installation, give the library a private temporary directory for the whole process, and write to
// a FIFO or descriptor from a background thread under a deadline.
extern char** environ;

namespace zarn::test {

namespace {

void remove_tree(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a symbolic link to a directory is unlinked itself and the
    // tree it points to stays untouched.
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700); // tests take rights away; give them back
        // list_dir has read all names before the first removal, so deleting entries cannot disturb
        // an open directory scan. rmdir then works because the directory is empty.
        for (const std::string& name : list_dir(path))
            remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

} // namespace

std::vector<std::string> parse(const std::string& text) {
    char** args = parse_arg_string(text.c_str());
    // A failed expectation is recorded but does not end the function, so the null case still has
    // to return before the loop dereferences args.
    EXPECT_NE(args, nullptr);
    if (args == nullptr)
        return {};
    std::vector<std::string> result;
    for (char** p = args; *p != nullptr; ++p)
        result.emplace_back(*p);
    free_arg_vector(args);
    return result;
}

// Builds the null-terminated array that exec-style interfaces take. The pointers lead into the
// caller's strings, so values must outlive the result and must not be changed or resized while it
// is in use.
std::vector<char*> as_vector(std::vector<std::string>& values) {
    std::vector<char*> args;
    for (std::string& value : values)
        args.push_back(value.data());
    args.push_back(nullptr);
    return args;
}

// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X characters in place, which
// is why the pattern is copied into a writable, null-terminated buffer and the path is read back
// from it.
scoped_temp_dir::scoped_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/zarn-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

scoped_temp_dir::~scoped_temp_dir() {
    remove_tree(path_);
}

std::string scoped_temp_dir::file(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    std::size_t done = 0;
    // write may accept only part of the data, so the loop continues from the first byte not yet
    // taken. Empty content skips the loop and leaves an empty file.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    // The mode given to open is reduced by the umask and ignored for a file that already exists.
    // With umask 022, a request for 0775 creates 0755, and this call makes it 0775.
    chmod(path.c_str(), mode);
}

// A file that cannot be opened gives the same empty string as an empty file; use file_exists where
// the difference matters.
std::string read_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

bool file_exists(const std::string& path) {
    struct stat info;
    // lstat looks at the entry itself, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

void make_dirs(const std::string& path) {
    // Creates each prefix that ends before a slash or at the end of the path. For "/a/b" the
    // prefixes are "/a" at index 2 and "/a/b" at index 4; starting at 1 keeps the leading slash
    // from yielding an empty name.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            // A component that is already there is fine, so trees that share parents can be made
            // one after another.
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                throw std::runtime_error("cannot create directory " + part);
        }
    }
}

void copy_file(const std::string& from, const std::string& to) {
    struct stat info;
    if (stat(from.c_str(), &info) != 0)
        throw std::runtime_error("cannot stat " + from);
    // The mask drops the file type and keeps the permission bits, so a copied program stays
    // executable.
    write_file(to, read_file(from), info.st_mode & 07777);
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // readdir returns names in no defined order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

// Treats NUL as a terminator, not a separator: "a\0\0b\0" gives "a", "" and "b", with no extra
// empty string at the end. Empty strings in the middle are kept, and a last piece without its NUL
// still counts.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

namespace {

// The argument vector and environment of a run, as execve takes them.
class command_line {
  public:
    command_line(const std::string& program, const std::vector<std::string>& args,
                 const run_options& options) {
        // empty_argv0 wins over no_argv0. With neither set, argv0 is used, or the program path
        // when argv0 is empty.
        if (options.empty_argv0)
            argv_storage_.push_back("");
        else if (!options.no_argv0)
            argv_storage_.push_back(options.argv0.empty() ? program : options.argv0);
        argv_storage_.insert(argv_storage_.end(), args.begin(), args.end());
        // Pointers are taken only once the storage is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling. The environment below follows the
        // same order.
        for (std::string& arg : argv_storage_)
            argv_.push_back(arg.data());
        argv_.push_back(nullptr);

        // Going through a map lets options.env replace inherited variables instead of adding
        // duplicates, and puts the entries in name order.
        std::map<std::string, std::string> env_map;
        if (!options.clear_env) {
            for (char** entry = environ; *entry != nullptr; ++entry) {
                std::string item = *entry;
                // Only the first equals sign splits an entry, so "A=b=c" becomes the name A with
                // the value "b=c". Entries without one are dropped.
                std::size_t eq = item.find('=');
                if (eq != std::string::npos)
                    env_map[item.substr(0, eq)] = item.substr(eq + 1);
            }
        }
        // An entry with a value sets the variable, even to an empty string; an entry without one
        // removes it.
        for (const auto& [name, value] : options.env) {
            if (value)
                env_map[name] = *value;
            else
                env_map.erase(name);
        }
        for (const auto& [name, value] : env_map)
            env_storage_.push_back(name + "=" + value);
        for (std::string& item : env_storage_)
            envp_.push_back(item.data());
        envp_.push_back(nullptr);
    }
    // A copy would hold pointers into the strings of the object it was copied from.
    command_line(const command_line&) = delete;
    command_line& operator=(const command_line&) = delete;

    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

  private:
    std::vector<std::string> argv_storage_;
    std::vector<char*> argv_;
    std::vector<std::string> env_storage_;
    std::vector<char*> envp_;
};

// In the child, once its standard descriptors are in place.
[[noreturn]] void exec_child(const std::string& program, command_line& command,
                             const run_options& options) {
    // An ignored signal stays ignored across execve, and run_program ignores SIGPIPE in the test
    // process, so the default has to be restored here.
    signal(SIGPIPE, SIG_DFL);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(126);
    // Whatever the test process holds open is not the program's business.
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    // Runs last, after the directory change and the closing of descriptors, so descriptors it
    // opens are not swept away and its signal settings are what the program starts with.
    if (options.before_exec)
        options.before_exec();
    execve(program.c_str(), command.argv(), command.envp());
    // Reached only when execve fails. The caller sees this as exit code 127, and a failed chdir as
    // 126. _exit keeps the child from running the test process's exit handlers or flushing its
    // copied buffers.
    _exit(127);
}

// Fills in one of the two fields and leaves the other at its default: exit(3) gives exit_code 3,
// while death by SIGTERM gives term_signal 15.
run_result decode_wait_status(int status) {
    run_result result;
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.term_signal = WTERMSIG(status);
    return result;
}

} // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
    // Built before the fork, so the child finds its argument and environment arrays ready.
    command_line command(program, args, options);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // A program that exits before reading its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // dup2 leaves the close-on-exec flag off the new descriptor, so 0, 1 and 2 survive execve
        // while the original pipe ends do not.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        exec_child(program, command, options);
    }
    // The parent must drop its copies of the child's ends. While it held a write end of the output
    // pipes, its own reads would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    std::string out_text;
    std::string err_text;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once gives the program end of file on its standard input. A
    // value of -1 marks a stream as finished from here on.
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    // Output and errors are collected as they arrive, because a program that fills a pipe blocks
    // until someone reads it. The loop ends when all three streams are closed, so a descendant
    // that still holds an output stream open keeps it going after the program itself has exited.
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (in_fd >= 0)
            fds[count++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0)
            fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0)
            fds[count++] = {err_fd, POLLIN, 0};
        if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            // Hang-ups and errors also show up in revents without being asked for, so the read or
            // write below gets to see the end of a stream.
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t n =
                    write(in_fd, options.input.data() + written, options.input.size() - written);
                if (n > 0)
                    written += static_cast<std::size_t>(n);
                // A failed write means the program no longer reads; the rest of the input is
                // dropped and the run goes on. Closing after the last byte is what tells the
                // program that its input is complete.
                if (n <= 0 || written == options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == out_fd ? out_text : err_text;
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run_result result = decode_wait_status(status);
    result.out = std::move(out_text);
    result.err = std::move(err_text);
    return result;
}

// Returns while the program is still running. Output goes to files, so nobody has to drain it, and
// standard input is empty. The file names are fixed, so two programs running at once need
// different output directories, and each directory must last until finish_program has read it.
started_program start_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& output_dir, const run_options& options) {
    command_line command(program, args, options);
    started_program started;
    started.out_file = output_dir + "/started.out";
    started.err_file = output_dir + "/started.err";
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(started.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(started.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0)
        throw std::runtime_error("cannot open the streams of " + program);
    started.pid = fork();
    if (started.pid < 0)
        throw std::runtime_error("fork failed");
    if (started.pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_child(program, command, options);
    }
    close(in);
    close(out);
    close(err);
    return started;
}

run_result finish_program(const started_program& started) {
    int status = 0;
    // Waiting comes before reading, so the files hold everything the program wrote. The wait also
    // reaps the process, so call this once per started program.
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run_result result = decode_wait_status(status);
    result.out = read_file(started.out_file);
    result.err = read_file(started.err_file);
    return result;
}

void become_nobody() {
    if (setgroups(0, nullptr) != 0 || setgid(nobody_uid) != 0 || setuid(nobody_uid) != 0) {
        static const char text[] = "cannot become nobody\n";
        (void)!write(2, text, sizeof text - 1);
        _exit(126);
    }
}

void close_reader_of_stderr() {
    int fds[2];
    if (pipe(fds) != 0)
        _exit(125);
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
}

install_tree::install_tree(std::string root_dir) : root(std::move(root_dir)) {
    const std::string triple = ZARN_TARGET_TRIPLE;
    const std::string version = ZARN_COMPILER_VERSION;
    bin_dir = root + "/bin";
    lib_version_dir = root + "/lib/zarn/" + triple + "/" + version;
    plugin_dir = root + "/libexec/zarn/" + triple + "/" + version;
    tool_dir = root + "/" + triple + "/bin";
    // The directories exist before any add_ method runs, since write_file does not create missing
    // parents.
    for (const std::string* dir : {&bin_dir, &lib_version_dir, &plugin_dir, &tool_dir})
        make_dirs(*dir);
}

std::string install_tree::add_program(const std::string& name) const {
    copy_file(built_program(name), program(name));
    return program(name);
}

std::string install_tree::add_tool(const std::string& name, const std::string& source) const {
    std::string path = tool_dir + "/" + name;
    // The installed name is independent of the source, so the default recording tool can stand in
    // under several names.
    copy_file(source.empty() ? std::string(ZARN_RECORD_TOOL_PATH) : source, path);
    return path;
}

std::string install_tree::add_plugin() const {
    std::string path = plugin_dir + "/" + ZARN_PLUGIN_FILE_NAME;
    // Plain text cannot be loaded as a shared object; the file serves tests that need only its
    // path or presence.
    write_file(path, "not really a shared object\n");
    return path;
}

std::string real_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string result = resolved;
    free(resolved);
    return result;
}

void install_tree::add_everything() const {
    for (const char* name : {"zarn-ar", "zarn-nm", "zarn-ranlib"})
        add_program(name);
    for (const char* name : {"ar", "nm", "ranlib"})
        add_tool(name);
    add_plugin();
}

std::string install_tree::found_tool_path(const std::string& tool) const {
    const std::string triple = ZARN_TARGET_TRIPLE;
    // The programs resolve symbolic links in their own path before relocating.
    return real_path(bin_dir) + "/../lib/zarn/" + triple + "/" + ZARN_COMPILER_VERSION +
           "/../../../../" + triple + "/bin/" + tool;
}

std::string install_tree::found_plugin_path() const {
    return real_path(bin_dir) + "/../libexec/zarn/" + ZARN_TARGET_TRIPLE + "/" +
           ZARN_COMPILER_VERSION + "/" + ZARN_PLUGIN_FILE_NAME;
}

std::string built_program(const std::string& name) {
    if (name == "zarn-ar")
        return ZARN_AR_PATH;
    if (name == "zarn-nm")
        return ZARN_NM_PATH;
    if (name == "zarn-ranlib")
        return ZARN_RANLIB_PATH;
    if (name == "zarn-config")
        return ZARN_CONFIG_PATH;
    throw std::runtime_error("no such program: " + name);
}

// Empty arguments are preserved, and a record file that was never written gives an empty list.
std::vector<std::string> recorded_args(const std::string& record_file) {
    return split_nul(read_file(record_file));
}

// Takes its lists by value so that sorting leaves the caller's order alone. Ignored {13, 2} with
// nothing blocked gives "ignored: 2 13" and "blocked:", each on its own line.
std::string signal_state_text(std::vector<int> ignored, std::vector<int> blocked) {
    std::string text;
    for (auto [label, sigs] : {std::pair{"ignored:", &ignored}, std::pair{"blocked:", &blocked}}) {
        std::sort(sigs->begin(), sigs->end());
        text += label;
        for (int sig : *sigs)
            text += " " + std::to_string(sig);
        text += "\n";
    }
    return text;
}

const std::string& private_temp_directory() {
    // Kept until the process ends: the library goes on making its files there.
    static const std::unique_ptr<scoped_temp_dir> dir = [] {
        auto made = std::make_unique<scoped_temp_dir>();
        const char* old = std::getenv("TMPDIR");
        // Copied because setenv may invalidate the pointer from getenv. The optional keeps an
        // unset variable apart from an empty one, so the restoring step can unset it again.
        std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        // TMPDIR names the private directory only during the temp_directory() call; programs
        // started later inherit the original value.
        setenv("TMPDIR", made->path().c_str(), 1);
        temp_directory();
        if (saved)
            setenv("TMPDIR", saved->c_str(), 1);
        else
            unsetenv("TMPDIR");
        return made;
    }();
    return dir->path();
}

::testing::Environment* new_private_temp_environment() {
    class private_temp_environment : public ::testing::Environment {
      public:
        void SetUp() override { private_temp_directory(); }
    };
    // GoogleTest takes ownership of an environment once it is registered, so the caller must not
    // delete it.
    return new private_temp_environment;
}

std::vector<std::string> temps_left() {
    return list_dir(private_temp_directory());
}

void remove_temps() {
    for (const std::string& name : temps_left())
        unlink((private_temp_directory() + "/" + name).c_str());
}

// The strings are in their final place before pointers are taken, and the closing null makes the
// array fit for exec-style calls.
arg_list::arg_list(std::vector<std::string> items) : strings_(std::move(items)) {
    for (std::string& s : strings_)
        pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
}

arg_list sh(const std::string& script) {
    return arg_list({"/bin/sh", "-c", script});
}

// F_GETFD only queries, and fails for a number that is not open. Descriptors from 1024 up are not
// looked at.
std::vector<int> open_fds() {
    std::vector<int> fds;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            fds.push_back(fd);
    return fds;
}

// Shared between the owner and the writer thread without a lock: text and deadline are set before
// the thread starts, and written is read only after it has been joined.
struct one_shot_writer::state {
    std::string text;
    std::chrono::steady_clock::time_point deadline;
    bool written = false;
    std::thread thread;

    int milliseconds_left() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped at zero because poll takes a negative timeout as an endless wait; a deadline 5
        // ms in the past gives 0, not -5.
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    // A reader gone early makes the write fail with EPIPE, not end the tests.
    static void block_sigpipe() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    }

    bool write_all(int fd) const {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            // The descriptor is non-blocking, so a full pipe shows up as EAGAIN. Waiting for room
            // here, for no longer than the time left, keeps a stalled reader from holding the
            // thread past the deadline.
            pollfd wait_for = {fd, POLLOUT, 0};
            if (poll(&wait_for, 1, milliseconds_left()) <= 0)
                return false;
        }
        return true;
    }

    void write_and_close(int fd) {
        block_sigpipe();
        const bool all = write_all(fd);
        // close comes first in the condition so that it runs even after a failed write, which lets
        // the reader see end of file. Success needs both.
        written = close(fd) == 0 && all;
    }
};

one_shot_writer::one_shot_writer(const std::string& fifo_path, std::string text, int seconds)
    : state_(std::make_unique<state>()) {
    state_->text = std::move(text);
    state_->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    state* s = state_.get();
    // The path is captured by value because the thread can outlive the constructor's parameter.
    // The raw pointer stays good because the state lives on the heap and is destroyed only after
    // the join.
    s->thread = std::thread([s, fifo_path] {
        // Without a reader a non-blocking open fails with ENXIO; one blocked
        // in its open counts as a reader.
        while (s->milliseconds_left() > 0) {
            const int fd = open(fifo_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                s->write_and_close(fd);
                return;
            }
            // ENXIO means no reader yet and is worth another try until the deadline. Other errors
            // end the attempt with written still false.
            if (errno != ENXIO)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

one_shot_writer::one_shot_writer(int fd, std::string text, int seconds)
    : state_(std::make_unique<state>()) {
    state_->text = std::move(text);
    state_->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Adds to the existing flags instead of replacing them. The writer thread closes the
    // descriptor, so the caller gives it up here.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    state* s = state_.get();
    s->thread = std::thread([s, fd] { s->write_and_close(fd); });
}

one_shot_writer::~one_shot_writer() {
    // The thread has to be joined before the state goes away, since destroying a joinable
    // std::thread terminates the process.
    finish();
}

bool one_shot_writer::finish() {
    if (state_->thread.joinable())
        state_->thread.join();
    return state_->written;
}

#ifdef __linux__
const char namespace_unavailable[] = "mount namespace unavailable: ";

void read_only_temp_places(const std::string& writable) {
    const auto give_up = [](const char* step) {
        const std::string text =
            std::string(namespace_unavailable) + step + ": " + std::strerror(errno) + "\n";
        (void)!write(2, text.data(), text.size());
        _exit(125);
    };
    if (unshare(CLONE_NEWNS) != 0)
        give_up("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        give_up("private /");
    if (!writable.empty() &&
        mount(writable.c_str(), writable.c_str(), nullptr, MS_BIND, nullptr) != 0)
        give_up("bind the writable directory");
    for (const char* dir : {"/tmp", "/var/tmp"}) {
        struct stat info;
        if (stat(dir, &info) != 0)
            continue; // missing is unusable already
        if (mount(dir, dir, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            give_up(dir);
    }
}
#endif

} // namespace zarn::test
