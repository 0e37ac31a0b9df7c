// SPDX-License-Identifier: BSD-2-Clause
// Stands in for ar, nm or ranlib in test installation trees.
//
// Environment:
//   RECORD_FILE    where to write the argument vector, each element followed by
//                  a NUL byte; the text of every "@file" argument that can be
//                  read is written to RECORD_FILE.rsp (the wrapper removes its
//                  own response file after the run, so it must be kept here),
//                  the permission bits of each such file, in octal, one line
//                  each, to RECORD_FILE.modes, and the descriptors above 2
//                  that are open to RECORD_FILE.fds.
//   RECORD_STDOUT  text to write to standard output.
//   RECORD_STDERR  text to write to standard error.
//   RECORD_ECHO    when set, copy standard input to standard output.
//   RECORD_EXIT    exit status (default 0).
//   RECORD_SIGNAL  signal number to kill itself with after recording.
//   RECORD_SLEEP   seconds to sleep after recording, before exiting or
//                  killing itself; SIGUSR1 ends the sleep early. Its process id
//                  and its parent's are written to RECORD_FILE.pid once it
//                  sleeps ("PID PARENT\n").
//   RECORD_WAKE    the signal number that ends the sleep instead of SIGUSR1.
//   RECORD_STOP    a signal number to raise once it sleeps, after the .pid
//                  file is written (SIGTSTP: it stops itself, as a program
//                  does that suspends itself).
//   RECORD_BLOCK   a signal number to block while it sleeps, from before the
//                  .pid file is written; let through once the sleep ends (a stop
//                  sent meanwhile then stops it, unless a continue undid it).
//   RECORD_IGNORE  a signal number to ignore from the start on.
//   RECORD_TRAP    a signal number to catch while it sleeps: the sleep goes on,
//                  and the count of those caught so far is written to
//                  RECORD_FILE.trapped after each, and once more as the
//                  sleep ends.
// The signal state it started with goes to RECORD_FILE.signals as two lines,
// "ignored:" and "blocked:", each followed by " N" for every such signal
// (real-time ones included). It never leaves a core file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECORD_TOOL_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define RECORD_TOOL_ASAN 1
#endif
#ifdef RECORD_TOOL_ASAN
// Its leaks are of no interest. Started with real and effective users that
// differ, the system makes it undumpable: the sanitizer can then read neither
// its options from /proc/self/environ nor the process for the leak check,
// which would end the tool with status 1.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::string read_whole(const char* name) {
    std::string text;
    int fd = open(name, O_RDONLY);
    if (fd < 0)
        return text;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

void write_file(const std::string& name, const std::string& text) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    write_all(fd, text.data(), text.size());
    close(fd);
}

std::string signal_state() {
    std::string ignored = "ignored:";
    std::string blocked = "blocked:";
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int sig = 1; sig <= SIGRTMAX; sig = sig == 31 ? SIGRTMIN : sig + 1) {
        struct sigaction action;
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            ignored += " " + std::to_string(sig);
        if (sigismember(&mask, sig) == 1)
            blocked += " " + std::to_string(sig);
    }
    return ignored + "\n" + blocked + "\n";
}

volatile std::sig_atomic_t woken = 0;
volatile std::sig_atomic_t trapped = 0;

void wake(int) {
    woken = 1;
}

void trap(int) {
    trapped = trapped + 1;
}

int signal_from(const char* variable, int otherwise) {
    const char* number = std::getenv(variable);
    return number != nullptr ? std::atoi(number) : otherwise;
}

void catch_with(int sig, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Sleeps for the given seconds or until the wake signal, counting trapped
// signals into record + ".trapped"; the ids go to record + ".pid" once both
// are sure to be caught.
void sleep_a_while(const char* seconds, const char* record) {
    catch_with(signal_from("RECORD_WAKE", SIGUSR1), wake);
    const int trap_signal = signal_from("RECORD_TRAP", 0);
    if (trap_signal != 0)
        catch_with(trap_signal, trap);
    sigset_t held;
    sigemptyset(&held);
    if (const int block = signal_from("RECORD_BLOCK", 0))
        sigaddset(&held, block);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    if (record != nullptr)
        write_file(std::string(record) + ".pid",
                   std::to_string(getpid()) + " " + std::to_string(getppid()) + "\n");
    if (const int stop = signal_from("RECORD_STOP", 0))
        raise(stop);
    const long steps = std::atol(seconds) * 100;
    int counted = 0;
    auto write_count = [&] {
        if (record != nullptr && trapped != counted) {
            counted = trapped;
            write_file(std::string(record) + ".trapped", std::to_string(counted) + "\n");
        }
    };
    for (long step = 0; step < steps && !woken; ++step) {
        struct timespec ten_ms = {0, 10000000};
        nanosleep(&ten_ms, nullptr);
        write_count();
    }
    // One caught with the wake signal counts too.
    write_count();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // Probe descriptors before opening anything of our own.
    std::string fds;
    for (int fd = 3; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            fds += std::to_string(fd) + "\n";
    const std::string signals = signal_state();
    // Whatever the caller allows: a test's directory is to stay clean.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (const int ignored = signal_from("RECORD_IGNORE", 0))
        std::signal(ignored, SIG_IGN);

    if (const char* record = std::getenv("RECORD_FILE")) {
        std::string args;
        std::string rsp;
        std::string modes;
        for (int i = 0; i < argc; ++i) {
            args.append(argv[i], std::strlen(argv[i]) + 1);
            if (argv[i][0] == '@' && i > 0) {
                rsp += read_whole(argv[i] + 1);
                struct stat info;
                if (stat(argv[i] + 1, &info) == 0) {
                    char line[16];
                    std::snprintf(line, sizeof line, "%04o\n", unsigned(info.st_mode & 07777));
                    modes += line;
                }
            }
        }
        write_file(record, args);
        write_file(std::string(record) + ".rsp", rsp);
        write_file(std::string(record) + ".modes", modes);
        write_file(std::string(record) + ".fds", fds);
        write_file(std::string(record) + ".signals", signals);
    }
    if (const char* text = std::getenv("RECORD_STDOUT"))
        write_all(1, text, std::strlen(text));
    if (const char* text = std::getenv("RECORD_STDERR"))
        write_all(2, text, std::strlen(text));
    if (std::getenv("RECORD_ECHO") != nullptr) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(0, buffer, sizeof buffer)) > 0)
            write_all(1, buffer, static_cast<std::size_t>(got));
    }
    if (const char* seconds = std::getenv("RECORD_SLEEP"))
        sleep_a_while(seconds, std::getenv("RECORD_FILE"));
    if (const char* number = std::getenv("RECORD_SIGNAL")) {
        int sig = std::atoi(number);
        std::signal(sig, SIG_DFL);
        kill(getpid(), sig);
    }
    const char* status = std::getenv("RECORD_EXIT");
    return status != nullptr ? std::atoi(status) : 0;
}
