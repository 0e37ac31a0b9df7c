// SPDX-License-Identifier: BSD-2-Clause
#include "driver/zarn_config.h"

#include "driver/build_config.h"
#include "driver/install_lookup.h"
#include "driver/interrupt.h"
#include "pex/posix_ops.h"
#include "pex/streams.h"
#include "support/elf_header.h"
#include "support/elf_object.h"
#include "support/owned.h"
#include "support/owner_rule.h"
#include "support/path_util.h"
#include "support/temp_file.h"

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

int usage_error(const char* name, const char* what, const char* arg) {
    if (what != nullptr)
        std::fprintf(stderr, "%s: %s '%s'\n", name, what, arg);
    std::fputs(usage_text, stderr);
    return 1;
}

// Prints path (a new string, or null for none) on a line of its own.
bool print_found(char* path) {
    const owned<char> found(path);
    if (found != nullptr)
        std::printf("%s\n", found.get());
    return found != nullptr;
}

int print_plugin(const lookup_state& state) {
    if (print_found(find_plugin(state.lists)))
        return 0;
    report_missing_plugin(state.name);
    return 1;
}

int print_tool(const lookup_state& state, const char* tool) {
    if (print_found(find_tool(state.lists, tool)))
        return 0;
    report_missing_tool(state.name, tool);
    return 1;
}

void print_list(const char* kind, const search_list& list) {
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
        report_missing_plugin(state.name);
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

// Reads and drops what is there to read on fd, which does not block; false
// once it is at its end or fails.
bool drop_input(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

// Waits until the program has ended, without collecting its status, for at
// most limit seconds; false when it still runs then. Meanwhile its output
// is read from output_fd and dropped, so that it never waits on a full pipe;
// the end of that output is not waited for, so a child it leaves holding the
// pipe holds nothing up.
bool ended_within(pid_t pid, int output_fd, int limit) {
    const double deadline = seconds_now() + limit;
    const int flags = fcntl(output_fd, F_GETFL);
    bool reading = flags != -1 && fcntl(output_fd, F_SETFL, flags | O_NONBLOCK) == 0;
    long pause_ns = 1000000;
    while (!has_ended(pid)) {
        if (seconds_now() >= deadline)
            return false;
        if (reading) {
            pollfd readable{output_fd, POLLIN, 0};
            if (poll(&readable, 1, 10) != 0)
                reading = drop_input(output_fd);
        } else {
            const timespec pause{0, pause_ns};
            nanosleep(&pause, nullptr);
            pause_ns = pause_ns < 50000000 ? pause_ns * 2 : pause_ns;
        }
    }
    return true;
}

// How a tool's --version went: the runner's message and error number, or
// null and the wait status; answered is false when it was ended for taking
// too long.
struct version_run {
    const char* message;
    int error_number;
    int wait_status;
    bool answered;
};

// Runs `tool_path --version` as the programs start the tool, its output and
// errors read from a pipe and dropped, and waits for it for a limited time.
version_run run_version(const char* name, const char* tool_path) {
    version_run run{nullptr, 0, 0, true};
    char* args[] = {const_cast<char*>(tool_path), const_cast<char*>("--version"), nullptr};
    pex_pipeline* pipeline = pex_create(PEX_PIPE_STAGES, name, nullptr);
    run.message = pex_add_stage(pipeline, PEX_SEARCH_PATH | PEX_ERR_TO_OUT, tool_path, args,
                                nullptr, nullptr, &run.error_number);
    std::FILE* output = run.message == nullptr ? pex_open_output(pipeline, 0) : nullptr;
    if (run.message == nullptr) {
        const pid_t pid = pipeline->program_ids[0];
        if (!ended_within(pid, output != nullptr ? fileno(output) : -1,
                          version_time_limit_seconds)) {
            kill(pid, SIGKILL);
            run.answered = false;
        }
        if (!pex_get_status(pipeline, 1, &run.wait_status)) {
            run.message = "pex_get_status failed";
            run.error_number = 0;
        }
    }
    pex_release(pipeline);
    return run;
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
        report_missing_tool(state.name, tool);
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
    return usable ? 0 : 1;
}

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

// An option is its name, or, for one that ends in '=', its name followed by
// the value its action is given.
struct config_option {
    const char* name;
    int (*action)(const lookup_state& state);
    int (*action_with_value)(const lookup_state& state, const char* value);
};

const config_option options[] = {
    {"--help", print_usage, nullptr},
    {"--version", print_version, nullptr},
    {"--print-plugin", print_plugin, nullptr},
    {"--print-tool=", nullptr, print_tool_named},
    {"--print-dirs", print_dirs, nullptr},
    {"--prefix", print_prefix, nullptr},
    {"--check", check, nullptr},
};

const config_option* find_option(const char* arg, const char** value) {
    for (const config_option& option : options) {
        const std::size_t length = std::strlen(option.name);
        if (option.action_with_value != nullptr && std::strncmp(arg, option.name, length) == 0) {
            *value = arg + length;
            return &option;
        }
        if (option.action != nullptr && std::strcmp(arg, option.name) == 0)
            return &option;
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
    if (argc > 2)
        return usage_error(state.name, "unexpected argument", argv[2]);
    const int status =
        option->action != nullptr ? option->action(state) : option->action_with_value(state, value);
    return finish_output(state.name, status, output_closed);
}

} // namespace zarn
