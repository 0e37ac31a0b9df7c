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
// Set when the chosen directory is the working directory and others may
// write to it: no file is made there.
bool chosen_temp_dir_unsafe = false;

// Others could replace a file of ours by name, unless the sticky bit keeps
// them to their own files.
bool others_may_replace_files(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
}

bool usable_temp_dir(const char* candidate) {
    struct stat info;
    return candidate != nullptr && access(candidate, R_OK | W_OK | X_OK) == 0 &&
           stat(candidate, &info) == 0 && S_ISDIR(info.st_mode) && !others_may_replace_files(info);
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
    if (chosen_temp_dir_unsafe)
        cannot_create(dir, "writable by other users");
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
        chosen_temp_dir_unsafe = stat(chosen, &info) == 0 && others_may_replace_files(info);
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
