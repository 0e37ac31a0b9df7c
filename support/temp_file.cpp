// SPDX-License-Identifier: BSD-2-Clause
#include "support/temp_file.h"

#include "support/alloc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

const char* chosen_temp_dir = nullptr;
// Why the chosen directory cannot take our files, when it is the working
// directory taken as the last resort; none when it can.
temp_dir_refusal chosen_temp_dir_refusal = temp_dir_refusal::none;

// The default prefix and the six unique characters: what a directory's name
// must leave room for.
constexpr std::size_t file_name_room = 2 + 6;

// Why a directory on the way to our files is no place for them, or none.
temp_dir_refusal unsafe_because(const struct stat& info, uid_t user) {
    if (info.st_uid != user && info.st_uid != 0)
        return temp_dir_refusal::other_owner;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return temp_dir_refusal::others_may_write;
    return temp_dir_refusal::none;
}

temp_dir_refusal unresolved_because(int error_number) {
    switch (error_number) {
    case ENOENT:
        return temp_dir_refusal::missing;
    case ENOTDIR:
        return temp_dir_refusal::not_a_directory;
    case ENAMETOOLONG:
        return temp_dir_refusal::too_long;
    default:
        return temp_dir_refusal::unreachable;
    }
}

// Looks at every directory of an absolute, resolved path, "/" first, without
// following links: a link found now was put there since it was resolved.
// Stores the status of the path itself in *last and returns the length of
// the first directory above it that is not safe (0 for none); -1 when one of
// them is not there or not a directory any more.
long walk_resolved(char* path, uid_t user, struct stat* last) {
    const std::size_t length = std::strlen(path);
    long unsafe_above = 0;
    for (std::size_t end = 1; end < length; ++end) {
        if (end > 1 && path[end] != '/')
            continue;
        const char kept = path[end];
        path[end] = '\0';
        struct stat info;
        const bool found = lstat(path, &info) == 0;
        path[end] = kept;
        if (!found || !S_ISDIR(info.st_mode))
            return -1;
        if (unsafe_above == 0 && unsafe_because(info, user) != temp_dir_refusal::none)
            unsafe_above = static_cast<long>(end);
    }
    return lstat(path, last) == 0 ? unsafe_above : -1;
}

// What the creation needs, as the effective user: the real one is asked by
// access().
bool effective_access(const char* path) {
    return faccessat(AT_FDCWD, path, R_OK | W_OK | X_OK, AT_EACCESS) == 0;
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
    if (chosen_temp_dir_refusal != temp_dir_refusal::none)
        cannot_create(dir, temp_dir_refusal_text(chosen_temp_dir_refusal));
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

const char* temp_dir_refusal_text(temp_dir_refusal refusal) {
    switch (refusal) {
    case temp_dir_refusal::none:
    case temp_dir_refusal::not_set:
        break;
    case temp_dir_refusal::missing:
        return "does not exist";
    case temp_dir_refusal::unreachable:
        return "cannot be resolved";
    case temp_dir_refusal::not_a_directory:
        return "not a directory";
    case temp_dir_refusal::no_access:
        return "not readable, writable and searchable";
    case temp_dir_refusal::other_owner:
        return "owned by another user";
    case temp_dir_refusal::others_may_write:
        return "writable by other users";
    case temp_dir_refusal::changeable_above:
        return "a directory above it can be changed by another user";
    case temp_dir_refusal::too_long:
        return "too long to hold a file name";
    }
    return "";
}

void judge_temp_dir(const char* candidate, temp_dir_verdict* verdict) {
    verdict->resolved[0] = '\0';
    verdict->above_length = 0;
    if (candidate == nullptr) {
        verdict->refusal = temp_dir_refusal::not_set;
        return;
    }
    if (realpath(candidate, verdict->resolved) == nullptr) {
        verdict->refusal = unresolved_because(errno);
        verdict->resolved[0] = '\0';
        return;
    }
    struct stat info;
    const uid_t user = geteuid();
    const long unsafe_above = walk_resolved(verdict->resolved, user, &info);
    const std::size_t length = std::strlen(verdict->resolved);
    if (unsafe_above < 0)
        verdict->refusal = temp_dir_refusal::unreachable;
    else if (!S_ISDIR(info.st_mode))
        verdict->refusal = temp_dir_refusal::not_a_directory;
    else if (!effective_access(verdict->resolved))
        verdict->refusal = temp_dir_refusal::no_access;
    else if (const temp_dir_refusal own = unsafe_because(info, user); own != temp_dir_refusal::none)
        verdict->refusal = own;
    else if (unsafe_above > 0)
        verdict->refusal = temp_dir_refusal::changeable_above;
    else if (length + 1 + file_name_room + 1 > PATH_MAX)
        verdict->refusal = temp_dir_refusal::too_long;
    else
        verdict->refusal = temp_dir_refusal::none;
    if (verdict->refusal == temp_dir_refusal::changeable_above)
        verdict->above_length = static_cast<std::size_t>(unsafe_above);
}

temp_dir_refusal judge_working_dir() {
    struct stat info;
    return stat(".", &info) == 0 ? unsafe_because(info, geteuid()) : temp_dir_refusal::none;
}

void choose_temp_dir(temp_dir_observer passed_over, void* context, temp_dir_choice* choice) {
    const temp_dir_candidate candidates[] = {
        {"TMPDIR", std::getenv("TMPDIR")},
        {"TMP", std::getenv("TMP")},
        {"TEMP", std::getenv("TEMP")},
        {nullptr, "/tmp/"},
        {nullptr, "/var/tmp"},
        {nullptr, "/tmp"},
    };
    temp_dir_verdict verdict;
    for (const temp_dir_candidate& candidate : candidates) {
        judge_temp_dir(candidate.value, &verdict);
        if (verdict.refusal == temp_dir_refusal::none) {
            // "/" is the one resolved name that ends in '/'.
            const std::size_t length = std::strlen(verdict.resolved);
            std::memcpy(choice->dir, verdict.resolved, length);
            std::strcpy(choice->dir + length, verdict.resolved[length - 1] == '/' ? "" : "/");
            choice->refusal = temp_dir_refusal::none;
            return;
        }
        if (passed_over != nullptr && verdict.refusal != temp_dir_refusal::not_set)
            passed_over(candidate, verdict, context);
    }
    std::strcpy(choice->dir, "./");
    choice->refusal = judge_working_dir();
}

const char* temp_directory() {
    if (chosen_temp_dir != nullptr)
        return chosen_temp_dir;
    temp_dir_choice choice;
    choose_temp_dir(nullptr, nullptr, &choice);
    chosen_temp_dir_refusal = choice.refusal;
    const std::size_t length = std::strlen(choice.dir);
    char* dir = static_cast<char*>(alloc_or_die(length + 1));
    std::memcpy(dir, choice.dir, length + 1);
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
