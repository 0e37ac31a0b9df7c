// SPDX-License-Identifier: BSD-2-Clause
// The process's temporary directory and new, empty temporary files in it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

namespace zarn {

// Why a place is not taken for temporary files. The tool opens a file made
// there again by name, so nothing on the way to it may be in another user's
// hands (support/owner_rule.h).
enum class temp_dir_refusal {
    none,               // taken
    not_set,            // the variable that would name it is not set
    missing,            // "does not exist"
    unreachable,        // "cannot be resolved" (no search right on the way, a loop of links)
    not_a_directory,    // "not a directory"
    no_access,          // "not readable, writable and searchable"
    other_owner,        // "owned by another user"
    others_may_write,   // "writable by other users"
    changeable_above,   // "a directory above it can be changed by another user"
    link_of_other_user, // "reached through a link another user owns"
    too_long,           // "too long to hold a file name"
    cannot_create,      // "cannot create a file there", with the system's reason
};

// The text of a refusal, as the messages give it; "" for none and not_set.
const char* temp_dir_refusal_text(temp_dir_refusal refusal);

// What one candidate directory is found to be. The candidate is resolved
// component by component (no symbolic link, "." or ".." left) and taken only
// when it is a directory that the effective user may read, write and search,
// every directory from "/" down to it and every directory and link met on the
// way is out of other users' hands by owner_rule (support/owner_rule.h), as
// the effective user, and it leaves room for a file name within PATH_MAX.
// Files are then made under the resolved name, so nothing on their way can
// be repointed by someone else. Whether a file can be made there is not
// judged here: choose_temp_dir tries that.
struct temp_dir_verdict {
    temp_dir_refusal refusal;
    // The candidate resolved, or "" when it could not be.
    char resolved[PATH_MAX];
    // changeable_above, link_of_other_user: the directory or the link that
    // another user can change.
    char where[PATH_MAX];
    // cannot_create: why the file could not be made.
    int error_number;
};
void judge_temp_dir(const char* candidate, temp_dir_verdict* verdict);

// The working directory, the last place, by the same owner and mode rule.
// Files are made there under "./", which passes through no directory above
// it, so those are not looked at. Only other_owner and others_may_write are
// given: one that cannot be looked at is left for the creation to report.
temp_dir_refusal judge_working_dir();

// A candidate as the temporary directory is chosen from: the variable that
// gives it (null for a fixed place) and its value (null when not set).
struct temp_dir_candidate {
    const char* variable;
    const char* value;
};

// Told of each candidate passed over, in the order they are tried.
using temp_dir_observer = void (*)(const temp_dir_candidate& candidate,
                                   const temp_dir_verdict& verdict, void* context);

// The directory that choose_temp_dir gives: a resolved candidate followed by
// '/', or "./" for the working directory, with the working directory's
// refusal when that is where it ended and no file could be made there
// (cannot_create with the error number, else the owner and mode rule's).
struct temp_dir_choice {
    char dir[PATH_MAX + 1];
    temp_dir_refusal refusal;
    int error_number;
};

// The choice as temp_directory makes it, from TMPDIR, TMP, TEMP, "/tmp/",
// "/var/tmp" and "/tmp", each place once however it is spelled ("/tmp/" and
// "/tmp" are one), else the working directory: the first that
// judge_temp_dir takes and where a file can be made, tried by making one
// (a probe, removed at once). Nothing is kept. passed_over may be null.
void choose_temp_dir(temp_dir_observer passed_over, void* context, temp_dir_choice* choice);

// The chosen directory followed by '/', chosen once, on the first call or
// the first file made, as choose_temp_dir gives it; the first file made
// chooses it by being made, with no probe. Borrowed by the caller.
const char* temp_directory();

// A new empty, closed file named directory + prefix + six unique characters +
// suffix; null prefix means "cc", null suffix "", mode 0600 whatever the
// umask. The name is the caller's to free. Never returns failure: the process
// ends with status 1 instead, also when the only place left is a working
// directory that another user owns or others may write to.
char* create_temp_file_with_prefix(const char* prefix, const char* suffix);
char* create_temp_file(const char* suffix);

// A temporary file as create_temp_file makes it, left open for writing.
struct open_temp_file {
    char* name;        // the caller's to free
    std::FILE* stream; // null when no stream could be made; the file exists
};

// As create_temp_file, but the stream writes through the descriptor that
// created the file: what is written cannot go to a file put in its place
// under the same name.
open_temp_file create_open_temp_file(const char* suffix);

} // namespace zarn
