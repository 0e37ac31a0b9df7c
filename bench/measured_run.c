// SPDX-License-Identifier: BSD-2-Clause
/* Starts a command once for every byte read from standard input and answers
   each with its wall-clock time and peak resident set (a double in seconds,
   then a long in KiB, as binary), or with a time of -1 when it failed.

   The benchmark starts this small static program rather than the measured
   command itself because Linux counts the memory of the process that a
   program replaces at exec into the new program's peak: started from the
   benchmark, which holds LLVM and the parsed text, the command's peak would
   be the benchmark's. */
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct figures {
    double seconds;
    long peak_kib;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    char request;
    if (argc < 2)
        return 2;
    while (read(0, &request, 1) == 1) {
        struct figures result = {-1, 0};
        struct rusage usage;
        int status;
        pid_t child;
        const double start = now();
        if (posix_spawn(&child, argv[1], 0, 0, argv + 1, environ) == 0 &&
            wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0) {
            result.seconds = now() - start;
            result.peak_kib = usage.ru_maxrss;
        }
        if (write(1, &result, sizeof result) != sizeof result)
            return 1;
    }
    return 0;
}
