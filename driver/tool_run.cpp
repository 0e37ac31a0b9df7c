#include "driver/tool_run.h"

#include "pex/pipeline.h"
#include "pex/posix_ops.h"
#include "support/concat.h"

#include <cstdio>
#include <cstring>

namespace zarn {

int exit_status_from_wait(int wait_status, const char* tool_path) {
    int signal_number = wait_status & wait_signal_mask;
    if (wait_status == 0)
        return 0;
    if (signal_number != 0 && signal_number != wait_stopped && wait_status != wait_continued) {
        std::fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool_path, signal_number,
                     strsignal(signal_number),
                     (wait_status & wait_core_flag) != 0 ? ", core dumped" : "");
        return 1;
    }
    if (signal_number == 0)
        return wait_status >> 8;
    return 1; // stopped or continued
}

int run_tool(const char* tool_path, char* const* args) {
    // Kept alive until the process ends: the pipeline only borrows it.
    char* caller_name = concat_strings("zarn-", tool_path, nullptr);
    int wait_status = 0;
    int error_number = 0;
    const char* message = pex_run_once(PEX_FINAL_STAGE | PEX_SEARCH_PATH, tool_path, args,
                                       caller_name, nullptr, nullptr, &wait_status, &error_number);
    if (message != nullptr) {
        std::fprintf(stderr, "Error running %s: %s\n", tool_path, message);
        return 1;
    }
    return exit_status_from_wait(wait_status, tool_path);
}

} // namespace zarn
