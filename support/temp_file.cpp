// SPDX-License-Identifier: BSD-2-Clause
#include "support/temp_file.h"

#include "support/alloc.h"
#include "support/owner_rule.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

const char* chosen_temp_dir = nullptr;
// Why the chosen directory cannot take our files, when it is the working
// directory taken as the last resort; none when it can.
temp_dir_refusal chosen_temp_dir_refusal = temp_dir_refusal::none;
int chosen_temp_dir_error = 0;

// The default prefix and the six unique characters: what a directory's name
// must leave room for.
constexpr std::size_t file_name_room = 2 + 6;

// The refusal of a place that fails the owner rule itself.
temp_dir_refusal own_refusal(owner_finding finding) {
    switch (finding) {
    case owner_finding::none:
        break;
    case owner_finding::other_owner:
        return temp_dir_refusal::other_owner;
    case owner_finding::others_may_write:
        return temp_dir_refusal::others_may_write;
    case owner_finding::link_of_other_user: // a resolved place is no link
        return temp_dir_refusal::link_of_other_user;
    }
    return temp_dir_refusal::none;
}

// The refusal of a place reached through a directory or a link that fails it.
temp_dir_refusal above_refusal(owner_finding finding) {
    if (finding == owner_finding::none)
        return temp_dir_refusal::none;
    return finding == owner_finding::link_of_other_user ? temp_dir_refusal::link_of_other_user
                                                        : temp_dir_refusal::changeable_above;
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

// What the creation needs, as the effective user: the real one is asked by
// access().
bool effective_access(const char* path) {
    return faccessat(AT_FDCWD, path, R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

// The reason a message gives for a refusal.
const char* reason_text(temp_dir_refusal refusal, int error_number) {
    return refusal == temp_dir_refusal::cannot_create ? std::strerror(error_number)
                                                      : temp_dir_refusal_text(refusal);
}

[[noreturn]] void cannot_create(const char* dir, const char* reason) {
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, reason);
    fatal_exit(1);
}

struct made_file {
    char* name;
    int fd;
};

// Makes a file in dir, which ends in '/'; 0, or the error number of the step
// that failed, with nothing left behind.
int make_in(const char* dir, const char* prefix, const char* suffix, made_file* file) {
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

    const int fd = mkstemps(name, static_cast<int>(tail.size()));
    // Readable and writable by its owner alone, whatever the umask took away:
    // the tool, run as we are, must be able to read it.
    if (fd == -1 || fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        const int error_number = errno;
        if (fd != -1) {
            close(fd);
            unlink(name);
        }
        std::free(name);
        return error_number;
    }
    *file = {name, fd};
    return 0;
}

// A candidate's value without its trailing '/'s ("/" keeps its one): the
// place it names, spelled once.
std::string_view place_spelled(const char* value) {
    std::string_view place = value;
    while (place.size() > 1 && place.back() == '/')
        place.remove_suffix(1);
    return place;
}

// The directory string for a resolved candidate: "/" is the one resolved
// name that ends in '/'.
void set_choice(const char* resolved, temp_dir_choice* choice) {
    const std::size_t length = std::strlen(resolved);
    std::memcpy(choice->dir, resolved, length);
    std::strcpy(choice->dir + length, resolved[length - 1] == '/' ? "" : "/");
    choice->refusal = temp_dir_refusal::none;
    choice->error_number = 0;
}

// The choice, made by making the file itself in each candidate that
// judge_temp_dir takes until one takes it: one where that fails is passed
// over like any other, and the working directory is the last place. *file
// is the file made, when choice->refusal is none.
void choose_by_making(const char* prefix, const char* suffix, temp_dir_observer passed_over,
                      void* context, temp_dir_choice* choice, made_file* file) {
    const temp_dir_candidate candidates[] = {
        {"TMPDIR", std::getenv("TMPDIR")},
        {"TMP", std::getenv("TMP")},
        {"TEMP", std::getenv("TEMP")},
        {nullptr, "/tmp/"},
        {nullptr, "/var/tmp"},
        {nullptr, "/tmp"},
    };
    // "/tmp/" and "/tmp" are one place, and a variable may name either: each
    // place is judged, tried and told once.
    std::string_view tried[std::size(candidates)];
    std::size_t tried_count = 0;
    temp_dir_verdict verdict;
    for (const temp_dir_candidate& candidate : candidates) {
        if (candidate.value != nullptr) {
            const std::string_view place = place_spelled(candidate.value);
            if (std::find(tried, tried + tried_count, place) != tried + tried_count)
                continue;
            tried[tried_count++] = place;
        }
        judge_temp_dir(candidate.value, &verdict);
        if (verdict.refusal == temp_dir_refusal::none) {
            set_choice(verdict.resolved, choice);
            verdict.error_number = make_in(choice->dir, prefix, suffix, file);
            if (verdict.error_number == 0)
                return;
            verdict.refusal = temp_dir_refusal::cannot_create;
        }
        if (passed_over != nullptr && verdict.refusal != temp_dir_refusal::not_set)
            passed_over(candidate, verdict, context);
    }
    std::strcpy(choice->dir, "./");
    choice->error_number = 0;
    choice->refusal = judge_working_dir();
    if (choice->refusal != temp_dir_refusal::none)
        return;
    choice->error_number = make_in(choice->dir, prefix, suffix, file);
    if (choice->error_number != 0)
        choice->refusal = temp_dir_refusal::cannot_create;
}

void keep_choice(const temp_dir_choice& choice) {
    chosen_temp_dir_refusal = choice.refusal;
    chosen_temp_dir_error = choice.error_number;
    chosen_temp_dir = strdup_or_die(choice.dir);
}

made_file make_temp_file(const char* prefix, const char* suffix) {
    made_file file{nullptr, -1};
    if (chosen_temp_dir == nullptr) {
        temp_dir_choice choice;
        choose_by_making(prefix, suffix, nullptr, nullptr, &choice, &file);
        keep_choice(choice);
        if (choice.refusal != temp_dir_refusal::none)
            cannot_create(chosen_temp_dir, reason_text(choice.refusal, choice.error_number));
        return file;
    }
    if (chosen_temp_dir_refusal != temp_dir_refusal::none)
        cannot_create(chosen_temp_dir, reason_text(chosen_temp_dir_refusal, chosen_temp_dir_error));
    if (const int error_number = make_in(chosen_temp_dir, prefix, suffix, &file); error_number != 0)
        cannot_create(chosen_temp_dir, std::strerror(error_number));
    return file;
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
        return owner_finding_text(owner_finding::other_owner);
    case temp_dir_refusal::others_may_write:
        return owner_finding_text(owner_finding::others_may_write);
    case temp_dir_refusal::changeable_above:
        return "a directory above it can be changed by another user";
    case temp_dir_refusal::link_of_other_user:
        return owner_finding_text(owner_finding::link_of_other_user);
    case temp_dir_refusal::too_long:
        return "too long to hold a file name";
    case temp_dir_refusal::cannot_create:
        return "cannot create a file there";
    }
    return "";
}

void judge_temp_dir(const char* candidate, temp_dir_verdict* verdict) {
    verdict->resolved[0] = '\0';
    verdict->where[0] = '\0';
    verdict->error_number = 0;
    if (candidate == nullptr) {
        verdict->refusal = temp_dir_refusal::not_set;
        return;
    }
    const uid_t user = geteuid();
    held_path held;
    resolve_held(candidate, user, &held);
    if (held.error_number != 0) {
        verdict->refusal = unresolved_because(held.error_number);
        return;
    }
    std::strcpy(verdict->resolved, held.resolved);
    if (!S_ISDIR(held.info.st_mode))
        verdict->refusal = temp_dir_refusal::not_a_directory;
    else if (!effective_access(held.resolved))
        verdict->refusal = temp_dir_refusal::no_access;
    else if (const owner_finding own = owner_rule(held.info, user); own != owner_finding::none)
        verdict->refusal = own_refusal(own);
    else if (held.above != owner_finding::none) {
        verdict->refusal = above_refusal(held.above);
        std::strcpy(verdict->where, held.where);
    } else if (std::strlen(held.resolved) + 1 + file_name_room + 1 > PATH_MAX)
        verdict->refusal = temp_dir_refusal::too_long;
    else
        verdict->refusal = temp_dir_refusal::none;
}

temp_dir_refusal judge_working_dir() {
    struct stat info;
    return stat(".", &info) == 0 ? own_refusal(owner_rule(info, geteuid()))
                                 : temp_dir_refusal::none;
}

void choose_temp_dir(temp_dir_observer passed_over, void* context, temp_dir_choice* choice) {
    made_file probe{nullptr, -1};
    choose_by_making(nullptr, nullptr, passed_over, context, choice, &probe);
    if (probe.name != nullptr) {
        close(probe.fd);
        unlink(probe.name);
        std::free(probe.name);
    }
}

const char* temp_directory() {
    if (chosen_temp_dir != nullptr)
        return chosen_temp_dir;
    temp_dir_choice choice;
    choose_temp_dir(nullptr, nullptr, &choice);
    keep_choice(choice);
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
