// SPDX-License-Identifier: BSD-2-Clause
#include "support/owner_rule.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace zarn {

namespace {

// As many links as the system follows in one resolution.
#ifdef SYMLOOP_MAX
const int link_bound = SYMLOOP_MAX;
#else
const int link_bound = 40;
#endif

// What is left of the path to resolve; a link's target takes the place of
// the link in front of it.
struct rest_of_path {
    char text[PATH_MAX];
    std::size_t start;
};

// The walk so far: held->resolved, of the given length, and its status when
// known (after a ".." it is looked up again when needed).
struct walk_state {
    held_path* held;
    uid_t user;
    std::size_t length;
    struct stat info;
    bool info_known;
    struct stat root_info;
    int links;
};

// The absolute path to walk: a relative one behind the working directory.
int start_walk(const char* path, rest_of_path* rest) {
    rest->start = 0;
    if (*path == '\0')
        return ENOENT;
    std::size_t front = 0;
    if (*path != '/') {
        if (getcwd(rest->text, sizeof rest->text) == nullptr)
            return errno == ERANGE ? ENAMETOOLONG : errno;
        front = std::strlen(rest->text);
        rest->text[front++] = '/';
    }
    const std::size_t length = std::strlen(path);
    if (front + length >= sizeof rest->text)
        return ENAMETOOLONG;
    std::memcpy(rest->text + front, path, length + 1);
    return 0;
}

// The next component, and whether a '/' follows it; false at the end.
bool next_component(rest_of_path* rest, std::string_view* name, bool* then_slash) {
    const char* at = rest->text + rest->start;
    while (*at == '/')
        ++at;
    if (*at == '\0')
        return false;
    const char* end = std::strchr(at, '/');
    if (end == nullptr)
        end = at + std::strlen(at);
    *name = std::string_view(at, static_cast<std::size_t>(end - at));
    *then_slash = *end == '/';
    rest->start = static_cast<std::size_t>(end - rest->text);
    return true;
}

// Keeps the first finding on the way, with its path.
void note(walk_state* walk, owner_finding finding) {
    if (finding == owner_finding::none || walk->held->above != owner_finding::none)
        return;
    walk->held->above = finding;
    std::memcpy(walk->held->where, walk->held->resolved, walk->length + 1);
}

void set_root(walk_state* walk) {
    std::strcpy(walk->held->resolved, "/");
    walk->length = 1;
    walk->info = walk->root_info;
    walk->info_known = true;
}

// The directory resolved so far is about to be looked in.
int look_in(walk_state* walk) {
    if (!walk->info_known && lstat(walk->held->resolved, &walk->info) != 0)
        return errno;
    walk->info_known = true;
    note(walk, owner_rule(walk->info, walk->user));
    return 0;
}

bool append(walk_state* walk, std::string_view name) {
    char* resolved = walk->held->resolved;
    const std::size_t separator = walk->length > 1 ? 1 : 0;
    if (walk->length + separator + name.size() >= PATH_MAX)
        return false;
    if (separator != 0)
        resolved[walk->length++] = '/';
    std::memcpy(resolved + walk->length, name.data(), name.size());
    walk->length += name.size();
    resolved[walk->length] = '\0';
    return true;
}

// Back to the directory above the last component ("/" stays itself).
void drop_last(walk_state* walk) {
    char* resolved = walk->held->resolved;
    char* slash = std::strrchr(resolved, '/');
    walk->length = slash == resolved ? 1 : static_cast<std::size_t>(slash - resolved);
    resolved[walk->length] = '\0';
}

// The link just appended, of status info: its target replaces it in front
// of the rest, read from the link's own directory.
int follow_link(walk_state* walk, const struct stat& info, rest_of_path* rest, bool then_slash) {
    if (++walk->links > link_bound)
        return ELOOP;
    note(walk, owner_rule(info, walk->user));
    char target[PATH_MAX];
    const ssize_t got = readlink(walk->held->resolved, target, sizeof target);
    if (got < 0)
        return errno;
    const std::size_t length = static_cast<std::size_t>(got);
    if (length == 0)
        return ENOENT;
    const char* remaining = rest->text + rest->start;
    const std::size_t remaining_length = then_slash ? std::strlen(remaining) : 0;
    if (length + remaining_length >= sizeof target)
        return ENAMETOOLONG;
    std::memcpy(target + length, remaining, remaining_length);
    target[length + remaining_length] = '\0';
    std::memcpy(rest->text, target, length + remaining_length + 1);
    rest->start = 0;
    if (target[0] == '/')
        set_root(walk);
    else
        drop_last(walk); // the status known is still the link's directory's
    return 0;
}

int walk_all(walk_state* walk, rest_of_path* rest) {
    if (lstat("/", &walk->root_info) != 0)
        return errno;
    set_root(walk);
    std::string_view name;
    bool then_slash = false;
    while (next_component(rest, &name, &then_slash)) {
        if (name == ".")
            continue;
        if (name == "..") {
            if (walk->length > 1) {
                drop_last(walk);
                walk->info_known = false;
            }
            continue;
        }
        if (const int error = look_in(walk); error != 0)
            return error;
        if (!append(walk, name))
            return ENAMETOOLONG;
        struct stat info;
        if (lstat(walk->held->resolved, &info) != 0)
            return errno;
        if (S_ISLNK(info.st_mode)) {
            if (const int error = follow_link(walk, info, rest, then_slash); error != 0)
                return error;
            continue;
        }
        if (then_slash && !S_ISDIR(info.st_mode))
            return ENOTDIR;
        walk->info = info;
    }
    return 0;
}

} // namespace

const char* owner_finding_text(owner_finding finding) {
    switch (finding) {
    case owner_finding::none:
        break;
    case owner_finding::other_owner:
        return "owned by another user";
    case owner_finding::others_may_write:
        return "writable by other users";
    case owner_finding::link_of_other_user:
        return "reached through a link another user owns";
    }
    return "";
}

owner_finding owner_rule(const struct stat& info, uid_t user) {
    const bool owned = info.st_uid == user || info.st_uid == 0;
    if (S_ISLNK(info.st_mode))
        return owned ? owner_finding::none : owner_finding::link_of_other_user;
    if (!owned)
        return owner_finding::other_owner;
    const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_write && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0))
        return owner_finding::others_may_write;
    return owner_finding::none;
}

void resolve_held(const char* path, uid_t user, held_path* held) {
    held->error_number = 0;
    held->resolved[0] = '\0';
    held->above = owner_finding::none;
    held->where[0] = '\0';
    rest_of_path rest;
    walk_state walk{held, user, 0, {}, false, {}, 0};
    int error = start_walk(path, &rest);
    if (error == 0)
        error = walk_all(&walk, &rest);
    if (error == 0 && !walk.info_known && lstat(held->resolved, &walk.info) != 0)
        error = errno;
    if (error != 0) {
        held->error_number = error;
        held->resolved[0] = '\0';
        return;
    }
    held->info = walk.info;
}

} // namespace zarn
