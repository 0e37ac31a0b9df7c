// SPDX-License-Identifier: BSD-2-Clause
#include "support/temp_file.h"

#include "support/alloc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

const char* chosen_temp_dir = nullptr;
// Why the chosen directory cannot take our files, when it is the working
// directory taken as the last resort; null when it can.
const char* chosen_temp_dir_problem = nullptr;

// Why a directory is no place for a file that is opened again by name, or
// null. Its owner may rename or replace any entry in it, sticky bit or not, so
// it must be ours or root's; others who may write to it could do the same
// unless the sticky bit keeps them to their own files. The directories above
// it are not looked at.
const char* unsafe_because(const struct stat& info) {
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return "owned by another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return "writable by other users";
    return nullptr;
}

bool usable_temp_dir(const char* candidate) {
    struct stat info;
    return candidate != nullptr && access(candidate, R_OK | W_OK | X_OK) == 0 &&
           stat(candidate, &info) == 0 && S_ISDIR(info.st_mode) && unsafe_because(info) == nullptr;
}

[[noreturn]] void cannot_create(const char* dir, const char* reason) {
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, reason);
    fatal_exit(1);
}

struct made_file {
    char* name;
    int fd;
};

made_file make_temp_file(const char* prefix, const char* suffix) {
    const char* dir = temp_directory();
    if (chosen_temp_dir_problem != nullptr)
        cannot_create(dir, chosen_temp_dir_problem);
    std::string_view head = prefix != nullptr ? prefix : "cc";
    std::string_view tail = suffix != nullptr ? suffix : "";
    std::size_t dir_length = std::strlen(dir);
    char* name = static_cast<char*>(alloc_or_die(dir_length + head.size() + tail.size() + 7));
    char* end = name;
    std::memcpy(end, dir, dir_length);
    end += dir_length;
    std::memcpy(end, head.data(), head.size());
    end += head.size();
    std::memcpy(end, "XXXXXX", 6);
    end += 6;
    std::memcpy(end, tail.data(), tail.size());
    end[tail.size()] = '\0';

    int fd = mkstemps(name, static_cast<int>(tail.size()));
    if (fd == -1)
        cannot_create(dir, std::strerror(errno));
    // Readable and writable by its owner alone, whatever the umask took away:
    // the tool, run as we are, must be able to read it.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        const int error_number = errno;
        close(fd);
        unlink(name);
        cannot_create(dir, std::strerror(error_number));
    }
    return {name, fd};
}

} // namespace

const char* temp_directory() {
    if (chosen_temp_dir != nullptr)
        return chosen_temp_dir;
    const char* const candidates[] = {std::getenv("TMPDIR"),
                                      std::getenv("TMP"),
                                      std::getenv("TEMP"),
                                      "/tmp/",
                                      "/var/tmp",
                                      "/tmp"};
    const char* chosen = nullptr;
    for (const char* candidate : candidates) {
        if (usable_temp_dir(candidate)) {
            chosen = candidate;
            break;
        }
    }
    if (chosen == nullptr) {
        chosen = ".";
        // One that cannot be used at all is left for the creation to report.
        struct stat info;
        if (stat(chosen, &info) == 0)
            chosen_temp_dir_problem = unsafe_because(info);
    }
    std::size_t length = std::strlen(chosen);
    char* dir = static_cast<char*>(alloc_or_die(length + 2));
    std::memcpy(dir, chosen, length);
    dir[length] = '/';
    dir[length + 1] = '\0';
    chosen_temp_dir = dir;
    return chosen_temp_dir;
}

char* create_temp_file_with_prefix(const char* prefix, const char* suffix) {
    made_file file = make_temp_file(prefix, suffix);
    if (close(file.fd) != 0) {
        std::fprintf(stderr, "Cannot close temporary file %s\n", file.name);
        fatal_exit(1);
    }
    return file.name;
}

char* create_temp_file(const char* suffix) {
    return create_temp_file_with_prefix(nullptr, suffix);
}

open_temp_file create_open_temp_file(const char* suffix) {
    made_file file = make_temp_file(nullptr, suffix);
    std::FILE* stream = fdopen_stream(file.fd, "w");
    if (stream == nullptr)
        close(file.fd);
    return {file.name, stream};
}

} // namespace zarn
