// SPDX-License-Identifier: BSD-2-Clause
// Whether another user can change what a path leads to. A directory's owner
// may rename or replace any entry in it, sticky bit or not, and others who may
// write to it can do the same unless the sticky bit keeps them to their own
// entries; a symbolic link's owner chose where it leads. So the path is
// resolved here component by component, and every directory looked in and
// every link followed on the way is held to the rule.
#pragma once

#include <climits>
#include <sys/stat.h>
#include <sys/types.h>

namespace zarn {

// What puts an entry in another user's hands, or none.
enum class owner_finding {
    none,
    other_owner,        // "owned by another user"
    others_may_write,   // "writable by other users"
    link_of_other_user, // "reached through a link another user owns"
};

const char* owner_finding_text(owner_finding finding);

// The rule for one entry, by its status as lstat gives it: owned by root or by
// user; a directory not writable by group or others unless it has the sticky
// bit; any other file not writable by them at all. A link's mode means
// nothing, so only its owner counts; it is told as link_of_other_user.
owner_finding owner_rule(const struct stat& info, uid_t user);

// A path as resolve_held finds it.
struct held_path {
    // 0 when resolved, else the reason as the system would give it (ENOENT,
    // ENOTDIR, EACCES, ELOOP, ENAMETOOLONG, ...).
    int error_number;
    // The path made absolute, with no symbolic link, "." or ".." left; ""
    // when it could not be resolved.
    char resolved[PATH_MAX];
    // The status of resolved, when resolved.
    struct stat info;
    // The first directory looked in or link followed, from "/" on, that fails
    // the rule for user, and its path: the directory's resolved name, or the
    // link's resolved directory followed by its name. The entry at the end of
    // the path is not judged here: callers hold it to a rule of their own.
    owner_finding above;
    char where[PATH_MAX];
};

// Resolves path as the system would, the working directory in front of a
// relative one, with one lstat for each component, one readlink for each
// link, and at most as many links as the system follows; a link's target is
// resolved from the link's directory, and ".." leaves the directory a link
// led to.
void resolve_held(const char* path, uid_t user, held_path* held);

} // namespace zarn
