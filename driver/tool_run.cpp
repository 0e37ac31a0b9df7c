// SPDX-License-Identifier: BSD-2-Clause
#include "driver/tool_run.h"

#include "driver/interrupt.h"
#include "pex/pipeline.h"
#include "pex/posix_ops.h"
#include "support/concat.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace zarn {

int ending_signal(int wait_status) {
    const int signal_number = wait_status & wait_signal_mask;
    if (signal_number == wait_stopped || wait_status == wait_continued)
        return 0;
    return signal_number;
}

int exit_status_from_wait(int wait_status, const char* tool_path) {
    const int signal_number = ending_signal(wait_status);
    if (wait_status == 0)
        return 0;
    if (signal_number != 0) {
        std::fprintf(stderr, "%s terminated with signal %d [%s]%s\n", tool_path, signal_number,
                     strsignal(signal_number),
                     (wait_status & wait_core_flag) != 0 ? ", core dumped" : "");
        return 1;
    }
    if ((wait_status & wait_signal_mask) == 0)
        return wait_status >> 8;
    return 1; // stopped or continued
}

tool_run run_tool(interrupt_guard& interrupts, const char* tool_path, char* const* args) {
    // Kept alive until the process ends: the pipeline only borrows it.
    char* caller_name = concat_strings("zarn-", tool_path, nullptr);
    // Started by fork and exec: a stop during the start must find us free to
    // stop too.
    pex_pipeline* pipeline = pex_create_with_ops(0, caller_name, nullptr, &pex_fork_ops);
    pipeline->child_signal_mask = interrupts.child_signal_mask();
    tool_run run = {nullptr, 0, 0, 0};

    const bool started_in_time = interrupts.start_forwarding([&]() -> pid_t {
        run.message = pex_add_stage(pipeline, PEX_FINAL_STAGE | PEX_SEARCH_PATH, tool_path, args,
                                    nullptr, nullptr, &run.error_number);
        return run.message == nullptr ? pipeline->program_ids[0] : 0;
    });
    if (!started_in_time)
        run.message = "interrupted";

    if (run.message == nullptr) {
        // A start that failed in the child is reported by the collection.
        const bool collected = interrupts.forward_until_collected(
            [&] { return pex_collect_status(pipeline, 0, &run.message, &run.error_number) != 0; });
        if (collected)
            pex_get_status(pipeline, 1, &run.wait_status);
        else if (run.message == nullptr)
            run.message = "pex_get_status failed";
        run.forwarded_signal = interrupts.first_passed_on();
    }
    pex_release(pipeline);
    return run;
}

int finish_tool_run(interrupt_guard& interrupts, const tool_run& run, const char* tool_path) {
    // Before the start or after the end: no end of the tool's to show.
    interrupts.end_if_received(nullptr);
    if (run.message != nullptr) {
        // Passed on to a tool whose end is unknown: ours is the signal's.
        if (run.forwarded_signal != 0)
            end_by_signal(run.forwarded_signal);
        std::fprintf(stderr, "Error running %s: %s\n", tool_path, run.message);
        return 1;
    }
    // Death by a signal that reached the tool is what the direct call would
    // show; SIGPIPE is how a pipeline's reader stops a writer. Either way no
    // message, the same end. Any other signal is the tool's own fault, even
    // with another passed on.
    const int signal_number = ending_signal(run.wait_status);
    if (signal_number != 0 && (interrupts.passed_on(signal_number) || signal_number == SIGPIPE))
        end_by_signal(signal_number);
    // A message that met a closed pipe ends us by SIGPIPE when interrupts goes.
    return exit_status_from_wait(run.wait_status, tool_path);
}

} // namespace zarn
