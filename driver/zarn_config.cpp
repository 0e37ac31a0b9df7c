// SPDX-License-Identifier: BSD-2-Clause
#include "driver/zarn_config.h"

#include "driver/build_config.h"
#include "driver/install_lookup.h"
#include "driver/interrupt.h"
#include "driver/trace.h"
#include "pex/posix_ops.h"
#include "pex/streams.h"
#include "support/elf_header.h"
#include "support/elf_object.h"
#include "support/owned.h"
#include "support/owner_rule.h"
#include "support/path_util.h"
#include "support/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn {

namespace {

// Answers one question per run about the installation: where the plugin or a tool is found, which
// directories are searched, or whether it all works. zarn_config_main fills a lookup_state,
// matches argv[1] against the options table and calls that entry's action with the state. Actions
// print their answers to standard output, with failures going to standard error, and return 0 or
// 1. finish_output then has the last word on that status. The order of setup matters: the layout
// seeds the search lists, and -B is taken before the option is read.
const char* const tool_names[] = {"ar", "nm", "ranlib"};

const char usage_text[] =
    "Usage: zarn-config [-B prefix] OPTION\n"
    "Where zarn-ar, zarn-nm and zarn-ranlib find the plugin and the tools.\n"
    "  --version          the version, the target triple and the compiler version\n"
    "  --print-plugin     the plugin's path\n"
    "  --print-tool=TOOL  the path of TOOL: ar, nm or ranlib\n"
    "  --print-dirs       the installation's directories, then both search lists\n"
    "  --prefix           the installation's root\n"
    "  --check            look everything up and check that it is usable\n"
    "  --help             this text\n";

// The function through which a tool's linker plugin interface starts a
// plugin; a plugin without it is refused by the tool.
const char plugin_entry_point[] = "onload";

// How long a tool may take to answer --version before it is ended.
constexpr int version_time_limit_seconds = 10;

// What every option works from: our name for messages, the program's own
// path, the directories and the lists, -B applied.
struct lookup_state {
    const char* name;
    const char* self;
    install_layout layout;
    search_lists lists;
};

// A null what leaves only the usage text, for runs with nothing particular to quote. The result is
// always 1, so callers return it directly as the exit status.
int usage_error(const char* name, const char* what, const char* arg) {
    if (what != nullptr)
        std::fprintf(stderr, "%s: %s '%s'\n", name, what, arg);
    std::fputs(usage_text, stderr);
    return 1;
}

// Prints path (a new string, or null for none) on a line of its own.
bool print_found(char* path) {
    // Ownership is taken before the test, so the string is released on both paths.
    const owned<char> found(path);
    if (found != nullptr)
        std::printf("%s\n", found.get());
    return found != nullptr;
}

// The directories of a list, each quoted, separated by ", ".
std::string quoted_dirs(const search_list& list) {
    std::string dirs;
    for (const search_dir* entry = list.entries; entry != nullptr; entry = entry->next)
        dirs += (dirs.empty() ? "'" : ", '") + std::string(entry->prefix) + "'";
    return dirs;
}

// Why a lookup of name in list found nothing although a file is there: the
// first such file, "is a directory" or failing access(mode) (how_unusable);
// empty when there is none.
std::string unusable_file(const search_list& list, const char* name, int mode,
                          const char* how_unusable) {
    for (const search_dir* entry = list.entries; entry != nullptr; entry = entry->next) {
        const std::string path = std::string(entry->prefix) + name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            return ": '" + path + "' is a directory";
        if (access(path.c_str(), mode) != 0)
            return ": '" + path + "' " + how_unusable;
    }
    return {};
}

// The plugin not found: the directories looked in, and a file there that
// cannot be used.
void report_plugin_not_found(const lookup_state& state) {
    const search_list& dirs = state.lists.install_dirs;
    std::fprintf(stderr, "%s: Cannot find plugin '%s' in %s%s\n", state.name,
                 config::plugin_file_name, quoted_dirs(dirs).c_str(),
                 unusable_file(dirs, config::plugin_file_name, R_OK, "is not readable").c_str());
}

// The tool not found: the installation's directories looked in, its cross
// name in PATH, and a file in either that cannot be used.
void report_tool_missing(const lookup_state& state, const char* tool) {
    const owned<char> cross_name(cross_tool_name(tool));
    std::string unusable = unusable_file(state.lists.install_dirs, tool, X_OK, "is not executable");
    if (unusable.empty())
        unusable =
            unusable_file(state.lists.path_dirs, cross_name.get(), X_OK, "is not executable");
    std::fprintf(stderr, "%s: Cannot find binary '%s' in %s, nor '%s' in PATH%s\n", state.name,
                 tool, quoted_dirs(state.lists.install_dirs).c_str(), cross_name.get(),
                 unusable.c_str());
}

int print_plugin(const lookup_state& state) {
    if (print_found(find_plugin(state.lists)))
        return 0;
    report_plugin_not_found(state);
    return 1;
}

int print_tool(const lookup_state& state, const char* tool) {
    if (print_found(find_tool(state.lists, tool)))
        return 0;
    report_tool_missing(state, tool);
    return 1;
}

void print_list(const char* kind, const search_list& list) {
    // Entries come out in list order; an empty list prints no line at all.
    for (const search_dir* entry = list.entries; entry != nullptr; entry = entry->next)
        std::printf("%s %s\n", kind, entry->prefix);
}

int print_dirs(const lookup_state& state) {
    std::printf("lib %s\nlibexec %s\n", state.layout.lib_dir, state.layout.libexec_dir);
    print_list("install", state.lists.install_dirs);
    print_list("path", state.lists.path_dirs);
    return 0;
}

// Canonical when the tree is there to resolve it, else as computed.
int print_prefix(const lookup_state& state) {
    // Held in a variable of its own because real_path_dup reads it; print_found takes over only
    // the second string.
    const owned<char> root(install_root(state.layout));
    return print_found(real_path_dup(root.get())) ? 0 : 1;
}

int print_version(const lookup_state&) {
    std::printf("zarn %s\ntarget %s\ncompiler %s\n", config::version, config::target_triple,
                config::compiler_version);
    return 0;
}

// "243 (RISC-V)", or the number alone for a machine without a known name.
std::string machine_text(int machine) {
    const char* name = elf_machine_name(machine);
    return std::to_string(machine) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

// Why this program could not load the ELF file open on fd as a shared
// object; empty when it could.
std::string identity_mismatch(int fd) {
    elf_identity self{}, plugin{};
    if (!running_elf_identity(&self))
        return "this program's own ELF header is unknown";
    int error_number = 0;
    if (const char* reason = read_open_elf_identity(fd, &plugin, &error_number))
        return error_number == 0 ? reason
                                 : std::string(reason) + ": " + std::strerror(error_number);
    switch (compare_for_loading(plugin, self)) {
    case elf_mismatch::none:
        break;
    case elf_mismatch::elf_class:
        return std::string(elf_class_name(plugin.elf_class)) + " ELF, this program is " +
               elf_class_name(self.elf_class);
    case elf_mismatch::byte_order:
        return std::string(elf_byte_order_name(plugin.byte_order)) + ", this program is " +
               elf_byte_order_name(self.byte_order);
    case elf_mismatch::machine:
        return "ELF machine " + machine_text(plugin.machine) + ", this program's is " +
               machine_text(self.machine);
    case elf_mismatch::type:
        return "not a shared object (ELF type " + std::to_string(plugin.type) + ")";
    }
    return {};
}

// What a tool's dynamic loader would find missing in the plugin at
// plugin_path, read without loading it; empty when nothing is.
std::string plugin_unusable(const char* plugin_path) {
    int error_number = 0;
    const int fd = open_elf_file(plugin_path, &error_number);
    if (fd < 0)
        return std::string("cannot read it: ") + std::strerror(error_number);
    std::string reason = identity_mismatch(fd);
    if (reason.empty()) {
        const char* missing = check_shared_object(fd, plugin_entry_point, &error_number);
        if (missing == elf_function_missing)
            reason = std::string(missing) + " '" + plugin_entry_point + "'";
        else if (missing != nullptr)
            reason = error_number == 0 ? missing
                                       : std::string(missing) + ": " + std::strerror(error_number);
    }
    close(fd);
    return reason;
}

// Whether the file the programs would load or run at path is out of other
// users' hands, with every directory and link on the way to it (as the
// temporary directory is): whoever can replace it chooses what runs as us.
// Told when not.
bool held_by_owner_rule(const char* name, const char* what, const char* path) {
    const uid_t user = geteuid();
    held_path held;
    resolve_held(path, user, &held);
    if (held.error_number != 0) {
        std::fprintf(stderr, "%s: %s '%s' cannot be resolved: %s\n", name, what, path,
                     std::strerror(held.error_number));
        return false;
    }
    owner_finding finding = owner_rule(held.info, user);
    const char* where = held.resolved;
    if (finding == owner_finding::none) {
        finding = held.above;
        where = held.where;
    }
    if (finding == owner_finding::none)
        return true;
    std::fprintf(stderr, "%s: %s '%s' can be replaced by another user: %s: %s\n", name, what, path,
                 where, owner_finding_text(finding));
    return false;
}

bool check_plugin(const lookup_state& state) {
    const owned<char> plugin_path(find_plugin(state.lists));
    if (plugin_path == nullptr) {
        report_plugin_not_found(state);
        return false;
    }
    if (!held_by_owner_rule(state.name, "plugin", plugin_path.get()))
        return false;
    const std::string reason = plugin_unusable(plugin_path.get());
    if (!reason.empty()) {
        std::fprintf(stderr, "%s: plugin '%s' cannot be loaded here: %s\n", state.name,
                     plugin_path.get(), reason.c_str());
        return false;
    }
    std::printf("plugin: found at %s\n", plugin_path.get());
    return true;
}

double seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Whether the program has ended, its status left to be collected.
bool has_ended(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR)
            return true; // nothing to wait for: collecting the status tells why
    }
}

// How much of a tool's errors is kept, for the first lines of a failure.
constexpr std::size_t kept_error_bytes = 1024;

// A tool's output and errors, read as they come so that it never waits on a
// full pipe: the output dropped, the start of the errors kept. A descriptor
// is -1 once it is at its end, or was never there.
struct tool_streams {
    int output_fd;
    int error_fd;
    std::string errors;
};

// Reads what is there to read on fd, which does not block, keeping what
// fits in *kept (when not null) and dropping the rest; false once fd is at
// its end or fails.
bool read_available(int fd, std::string* kept) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            if (kept != nullptr && kept->size() < kept_error_bytes)
                kept->append(buffer, std::min(static_cast<std::size_t>(got),
                                              kept_error_bytes - kept->size()));
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

// Makes fd non-blocking for read_available; -1 when it cannot be read.
int nonblocking(int fd) {
    const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? fd : -1;
}

// Waits for at most 10 ms for either stream to have something to read, and
// reads it.
void read_streams(tool_streams* streams) {
    pollfd readable[2] = {{streams->output_fd, POLLIN, 0}, {streams->error_fd, POLLIN, 0}};
    if (poll(readable, 2, 10) <= 0)
        return;
    if (readable[0].revents != 0 && !read_available(streams->output_fd, nullptr))
        streams->output_fd = -1;
    if (readable[1].revents != 0 && !read_available(streams->error_fd, &streams->errors))
        streams->error_fd = -1;
}

// Waits until the program has ended, without collecting its status, for at
// most limit seconds; false when it still runs then. Meanwhile its streams
// are read; their end is not waited for, so a child it leaves holding them
// holds nothing up.
bool ended_within(pid_t pid, tool_streams* streams, int limit) {
    const double deadline = seconds_now() + limit;
    streams->output_fd = nonblocking(streams->output_fd);
    streams->error_fd = nonblocking(streams->error_fd);
    long pause_ns = 1000000;
    while (!has_ended(pid)) {
        if (seconds_now() >= deadline)
            return false;
        if (streams->output_fd >= 0 || streams->error_fd >= 0) {
            read_streams(streams);
        } else {
            const timespec pause{0, pause_ns};
            nanosleep(&pause, nullptr);
            pause_ns = pause_ns < 50000000 ? pause_ns * 2 : pause_ns;
        }
    }
    // What the tool wrote before it ended.
    if (streams->error_fd >= 0)
        read_available(streams->error_fd, &streams->errors);
    return true;
}

// How a tool's --version went: the runner's message and error number, or
// null and the wait status; answered is false when it was ended for taking
// too long; errors, the start of what it wrote to its standard error.
struct version_run {
    const char* message;
    int error_number;
    int wait_status;
    bool answered;
    std::string errors;
};

int stream_fd(std::FILE* stream) {
    return stream != nullptr ? fileno(stream) : -1;
}

// Runs `tool_path --version` as the programs start the tool, its output and
// errors read from pipes, and waits for it for a limited time.
version_run run_version(const char* name, const char* tool_path) {
    version_run run{nullptr, 0, 0, true, {}};
    char* args[] = {const_cast<char*>(tool_path), const_cast<char*>("--version"), nullptr};
    trace_command(args);
    pex_pipeline* pipeline = pex_create(PEX_PIPE_STAGES, name, nullptr);
    run.message = pex_add_stage(pipeline, PEX_SEARCH_PATH | PEX_STDERR_TO_PIPE, tool_path, args,
                                nullptr, nullptr, &run.error_number);
    if (run.message == nullptr) {
        tool_streams streams{
            stream_fd(pex_open_output(pipeline, 0)), stream_fd(pex_open_error(pipeline, 0)), {}};
        const pid_t pid = pipeline->program_ids[0];
        if (!ended_within(pid, &streams, version_time_limit_seconds)) {
            kill(pid, SIGKILL);
            run.answered = false;
        }
        run.errors = std::move(streams.errors);
        if (!pex_get_status(pipeline, 1, &run.wait_status)) {
            run.message = "pex_get_status failed";
            run.error_number = 0;
        }
    }
    pex_release(pipeline);
    return run;
}

// How many lines of a failing tool's errors are shown.
constexpr int shown_error_lines = 3;

// The first lines of what a failing tool wrote to its standard error, each
// a line of ours naming the tool; control characters become '?', so that
// they cannot act on a terminal.
void report_first_lines(const char* name, const char* path, const std::string& errors) {
    int shown = 0;
    for (std::size_t at = 0; at < errors.size() && shown < shown_error_lines;) {
        const std::size_t end = std::min(errors.find('\n', at), errors.size());
        std::string line = errors.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        for (char& c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                c = '?';
        std::fprintf(stderr, "%s: tool '%s' said: %s\n", name, path, line.c_str());
        ++shown;
    }
}

// Why a tool that was found is not usable: the runner's message, or how its
// --version ended.
void report_unusable_tool(const char* name, const char* path, const version_run& run) {
    const char* message = run.message;
    const int error_number = run.error_number;
    const int wait_status = run.wait_status;
    if (message == nullptr && !run.answered)
        std::fprintf(stderr,
                     "%s: tool '%s' --version did not answer within %d seconds and was ended\n",
                     name, path, version_time_limit_seconds);
    else if (message != nullptr && error_number != 0)
        std::fprintf(stderr, "%s: tool '%s' cannot be started: %s: %s\n", name, path, message,
                     std::strerror(error_number));
    else if (message != nullptr)
        std::fprintf(stderr, "%s: tool '%s' cannot be started: %s\n", name, path, message);
    else if (WIFSIGNALED(wait_status))
        std::fprintf(stderr, "%s: tool '%s' --version was ended by signal %d (%s)\n", name, path,
                     WTERMSIG(wait_status), strsignal(WTERMSIG(wait_status)));
    else
        std::fprintf(stderr, "%s: tool '%s' --version exited with status %d\n", name, path,
                     WEXITSTATUS(wait_status));
    report_first_lines(name, path, run.errors);
}

bool is_directory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A tool that is not found: when the versioned library directory is missing,
// that is the cause, told once for all the tools it hides.
void report_tool_not_found(const lookup_state& state, const char* tool, bool* cause_told) {
    const owned<char> versioned(versioned_lib_dir(state.layout));
    if (is_directory(versioned.get())) {
        report_tool_missing(state, tool);
    } else if (!*cause_told) {
        std::fprintf(stderr,
                     "%s: Cannot find the installation's tools: no directory '%s', through which "
                     "they are reached\n",
                     state.name, versioned.get());
        *cause_told = true;
    }
}

bool check_tool(const lookup_state& state, const char* tool, bool* cause_told) {
    const owned<char> tool_path(find_tool(state.lists, tool));
    if (tool_path == nullptr) {
        report_tool_not_found(state, tool, cause_told);
        return false;
    }
    const char* path = tool_path.get();
    // Not run when another user could have put it there.
    if (!held_by_owner_rule(state.name, "tool", path))
        return false;
    const version_run run = run_version(state.name, path);
    if (run.message == nullptr && run.answered && WIFEXITED(run.wait_status) &&
        WEXITSTATUS(run.wait_status) == 0) {
        std::printf("%s: found at %s\n", tool, path);
        return true;
    }
    report_unusable_tool(state.name, path, run);
    return false;
}

// ZARN_EXEC_PREFIX is joined to the program's name as it stands; without a
// trailing '/' it makes a name in the directory above, which is harmless only
// when a program is there. False, told, when none is.
bool check_exec_prefix(const lookup_state& state) {
    const char* prefix = std::getenv("ZARN_EXEC_PREFIX");
    if (prefix == nullptr || *prefix == '\0' || prefix[std::strlen(prefix) - 1] == '/')
        return true;
    struct stat info;
    if (stat(state.self, &info) == 0 && S_ISREG(info.st_mode))
        return true;
    std::fprintf(stderr,
                 "%s: ZARN_EXEC_PREFIX makes the program's path '%s', and there is no program "
                 "there (a directory needs a trailing '/')\n",
                 state.name, state.self);
    return false;
}

// A refusal's text and what it names: the directory or the link another
// user can change, or the system's reason a file could not be made.
std::string refusal_text(temp_dir_refusal refusal, const char* where, int error_number) {
    std::string text = temp_dir_refusal_text(refusal);
    if (refusal == temp_dir_refusal::changeable_above ||
        refusal == temp_dir_refusal::link_of_other_user)
        text = text + ": " + where;
    else if (refusal == temp_dir_refusal::cannot_create)
        text = text + ": " + std::strerror(error_number);
    return text;
}

void report_passed_over(const temp_dir_candidate& candidate, const temp_dir_verdict& verdict,
                        void* /*context*/) {
    std::printf("temporary directory: passed over %s%s%s: %s\n",
                candidate.variable != nullptr ? candidate.variable : "",
                candidate.variable != nullptr ? "=" : "", candidate.value,
                refusal_text(verdict.refusal, verdict.where, verdict.error_number).c_str());
}

// Where the programs would make a response file, after each place passed
// over on the way there, as they choose it: by making a file, here a probe
// that is removed at once.
bool check_temp_dir(const lookup_state& state) {
    temp_dir_choice choice;
    choose_temp_dir(report_passed_over, nullptr, &choice);
    if (choice.refusal != temp_dir_refusal::none) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: temporary directory %s cannot be used: %s\n", state.name,
                     choice.dir, refusal_text(choice.refusal, "", choice.error_number).c_str());
        return false;
    }
    std::printf("temporary directory: %s\n", choice.dir);
    return true;
}

// Whether the tree lacks what the compiler package installs: the plugin or
// a tool, in a tree whose own directories are there (else the tree is not
// found, and those are not the cause).
bool lacks_compiler_files(const lookup_state& state) {
    const owned<char> versioned(versioned_lib_dir(state.layout));
    if (!is_directory(versioned.get()))
        return false;
    if (owned<char>(find_plugin(state.lists)) == nullptr)
        return true;
    for (const char* tool : tool_names)
        if (owned<char>(find_tool(state.lists, tool)) == nullptr)
            return true;
    return false;
}

// Each line goes out before the next check, so that the report reads in
// order when both streams go to one place.
int check(const lookup_state& state) {
    bool usable = check_exec_prefix(state);
    usable = check_plugin(state) && usable;
    std::fflush(stdout);
    bool cause_told = false;
    for (const char* tool : tool_names) {
        usable = check_tool(state, tool, &cause_told) && usable;
        std::fflush(stdout);
    }
    usable = check_temp_dir(state) && usable;
    if (lacks_compiler_files(state)) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "%s: the plugin and the tools are not zarn's: the compiler package for %s "
                     "installs them (on a development machine, scripts/stage-tree.sh stages "
                     "stand-ins)\n",
                     state.name, config::target_triple);
    }
    return usable ? 0 : 1;
}

// Whole names only: "ranlib" matches, "ran" and an empty name give null. The pointer returned is
// the table's own, not the argument.
const char* tool_named(const char* name) {
    for (const char* tool : tool_names)
        if (std::strcmp(name, tool) == 0)
            return tool;
    return nullptr;
}

int print_tool_named(const lookup_state& state, const char* name) {
    if (const char* tool = tool_named(name))
        return print_tool(state, tool);
    return usage_error(state.name, "unknown tool", name);
}

int print_usage(const lookup_state&) {
    std::fputs(usage_text, stdout);
    return 0;
}

// An option is its name; one with a value (value_what says what it is) is
// followed by '=' and the value, or by the value as the next argument, as
// GNU options are.
struct config_option {
    const char* name;
    int (*action)(const lookup_state& state);
    int (*action_with_value)(const lookup_state& state, const char* value);
    const char* value_what;
};

const config_option options[] = {
    {"--help", print_usage, nullptr, nullptr},
    {"--version", print_version, nullptr, nullptr},
    {"--print-plugin", print_plugin, nullptr, nullptr},
    {"--print-tool", nullptr, print_tool_named, "a tool"},
    {"--print-dirs", print_dirs, nullptr, nullptr},
    {"--prefix", print_prefix, nullptr, nullptr},
    {"--check", check, nullptr, nullptr},
};

// The option that arg is, with the value joined to it by '=' in *value.
const config_option* find_option(const char* arg, const char** value) {
    for (const config_option& option : options) {
        if (std::strcmp(arg, option.name) == 0)
            return &option;
        const std::size_t length = std::strlen(option.name);
        if (option.action_with_value != nullptr && std::strncmp(arg, option.name, length) == 0 &&
            arg[length] == '=') {
            *value = arg + length + 1;
            return &option;
        }
    }
    return nullptr;
}

// Descriptors 0 to 2 that are closed are opened on /dev/null before anything
// else is opened: else the first file or pipe opened would take the place of
// one, and a tool would be started with it as that stream. Tells whether
// standard output was closed.
bool open_closed_standard_streams() {
    bool output_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        output_closed = output_closed || fd == 1;
        // Lower descriptors are open, so open gives this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
    return output_closed;
}

// A status of 0 holds only when everything printed reached standard output.
int finish_output(const char* name, int status, bool output_closed) {
    if (output_closed) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name,
                     std::strerror(EBADF));
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name,
                     std::strerror(errno));
        return 1;
    }
    return status;
}

} // namespace

int zarn_config_main(int argc, char** argv) {
    const bool output_closed = open_closed_standard_streams();
    start_trace_from_environment();
    // The tools' statuses must be collectable, whatever the caller ignores.
    reset_child_signal();
    lookup_state state{
        own_name(argv, config::program_name), self_path(argv, config::program_name), {}, {}};
    state.layout = find_install_layout(state.self);
    seed_search_lists(state.layout, &state.lists);
    // A separate -B at the end, or one followed by what cannot be a prefix
    // and so left in place.
    if (!take_prefix_option(&argc, argv, &state.lists) ||
        (argc >= 2 && std::strcmp(argv[1], "-B") == 0)) {
        std::fprintf(stderr, "%s: -B needs a prefix\n", state.name);
        return usage_error(state.name, nullptr, nullptr);
    }
    if (argc < 2)
        return usage_error(state.name, nullptr, nullptr);
    const char* value = nullptr;
    const config_option* option = find_option(argv[1], &value);
    if (option == nullptr)
        return usage_error(state.name, "unknown option", argv[1]);
    int used = 2;
    if (option->action_with_value != nullptr && value == nullptr) {
        if (argc <= used) {
            std::fprintf(stderr, "%s: %s needs %s\n", state.name, option->name, option->value_what);
            return usage_error(state.name, nullptr, nullptr);
        }
        value = argv[used++];
    }
    if (argc > used)
        return usage_error(state.name, "unexpected argument", argv[used]);
    const int status =
        option->action != nullptr ? option->action(state) : option->action_with_value(state, value);
    return finish_output(state.name, status, output_closed);
}

} // namespace zarn
