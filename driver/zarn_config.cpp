// SPDX-License-Identifier: BSD-2-Clause
#include "driver/zarn_config.h"

#include "driver/build_config.h"
#include "driver/install_lookup.h"
#include "driver/interrupt.h"
#include "pex/posix_ops.h"
#include "pex/streams.h"
#include "support/elf_header.h"
#include "support/owned.h"
#include "support/path_util.h"
#include "support/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>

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

// What every option works from: our name for messages, the directories and
// the lists, -B applied.
struct lookup_state {
    const char* name;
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

// Why this program could not load the plugin; empty when it could.
std::string plugin_unusable(const char* plugin_path) {
    elf_identity self{}, plugin{};
    if (!running_elf_identity(&self))
        return "this program's own ELF header is unknown";
    int error_number = 0;
    if (const char* reason = read_elf_identity(plugin_path, &plugin, &error_number))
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

bool check_plugin(const lookup_state& state) {
    const owned<char> plugin_path(find_plugin(state.lists));
    if (plugin_path == nullptr) {
        report_missing_plugin(state.name);
        return false;
    }
    const std::string reason = plugin_unusable(plugin_path.get());
    if (!reason.empty()) {
        std::fprintf(stderr, "%s: plugin '%s' cannot be loaded here: %s\n", state.name,
                     plugin_path.get(), reason.c_str());
        return false;
    }
    std::printf("plugin: found at %s\n", plugin_path.get());
    return true;
}

// Runs `tool_path --version` as the programs start the tool, its output and
// errors read from a pipe and dropped; the runner's message, or null with
// the wait status.
const char* run_version(const char* name, const char* tool_path, int* wait_status,
                        int* error_number) {
    char* args[] = {const_cast<char*>(tool_path), const_cast<char*>("--version"), nullptr};
    pex_pipeline* pipeline = pex_create(PEX_PIPE_STAGES, name, nullptr);
    const char* message = pex_add_stage(pipeline, PEX_SEARCH_PATH | PEX_ERR_TO_OUT, tool_path, args,
                                        nullptr, nullptr, error_number);
    if (message == nullptr) {
        if (std::FILE* output = pex_open_output(pipeline, 0)) {
            char buffer[4096];
            while (std::fread(buffer, 1, sizeof buffer, output) > 0) {
            }
        }
        if (!pex_get_status(pipeline, 1, wait_status)) {
            message = "pex_get_status failed";
            *error_number = 0;
        }
    }
    pex_release(pipeline);
    return message;
}

// Why a tool that was found is not usable: the runner's message, or how its
// --version ended.
void report_unusable_tool(const char* name, const char* path, const char* message, int error_number,
                          int wait_status) {
    if (message != nullptr && error_number != 0)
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

bool check_tool(const lookup_state& state, const char* tool) {
    const owned<char> tool_path(find_tool(state.lists, tool));
    if (tool_path == nullptr) {
        report_missing_tool(state.name, tool);
        return false;
    }
    int wait_status = 0;
    int error_number = 0;
    const char* path = tool_path.get();
    const char* message = run_version(state.name, path, &wait_status, &error_number);
    if (message == nullptr && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) {
        std::printf("%s: found at %s\n", tool, path);
        return true;
    }
    report_unusable_tool(state.name, path, message, error_number, wait_status);
    return false;
}

void report_passed_over(const temp_dir_candidate& candidate, const temp_dir_verdict& verdict,
                        void* /*context*/) {
    std::printf("temporary directory: passed over %s%s%s: %s",
                candidate.variable != nullptr ? candidate.variable : "",
                candidate.variable != nullptr ? "=" : "", candidate.value,
                temp_dir_refusal_text(verdict.refusal));
    if (verdict.refusal == temp_dir_refusal::changeable_above)
        std::printf(": %.*s", static_cast<int>(verdict.above_length), verdict.resolved);
    std::printf("\n");
}

// Where the programs would make a response file, after each place passed
// over on the way there, as they choose it.
bool check_temp_dir(const lookup_state& state) {
    temp_dir_choice choice;
    choose_temp_dir(report_passed_over, nullptr, &choice);
    if (choice.refusal != temp_dir_refusal::none) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: temporary directory %s cannot be used: %s\n", state.name,
                     choice.dir, temp_dir_refusal_text(choice.refusal));
        return false;
    }
    std::printf("temporary directory: %s\n", choice.dir);
    return true;
}

// Each line goes out before the next check, so that the report reads in
// order when both streams go to one place.
int check(const lookup_state& state) {
    bool usable = check_plugin(state);
    std::fflush(stdout);
    for (const char* tool : tool_names) {
        usable = check_tool(state, tool) && usable;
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

// A status of 0 holds only when everything printed reached standard output.
int finish_output(const char* name, int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name,
                     std::strerror(errno));
        return 1;
    }
    return status;
}

} // namespace

int zarn_config_main(int argc, char** argv) {
    // The tools' statuses must be collectable, whatever the caller ignores.
    reset_child_signal();
    lookup_state state{own_name(argv, config::program_name), {}, {}};
    state.layout = find_install_layout(self_path(argv, config::program_name));
    seed_search_lists(state.layout, &state.lists);
    if (!take_prefix_option(&argc, argv, &state.lists))
        return usage_error(state.name, nullptr, nullptr);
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
    return finish_output(state.name, status);
}

} // namespace zarn
