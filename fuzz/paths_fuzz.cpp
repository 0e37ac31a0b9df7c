// SPDX-License-Identifier: BSD-2-Clause
// The path utilities: split_path_components gives components whose
// concatenation is the path, the basenames point inside the path, and
// relocate_dir_keep_links on fuzzer-chosen program, bin and target paths ends
// and gives what a plain statement of the computation gives.
//
// Input: up to three strings separated by NUL bytes: the program path, the
// bin prefix and the target prefix; a missing one is passed as null.
#include "support/path_util.h"
#include "support/relocate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Components as the rule states them: each piece runs up to and including the
// whole run of '/' that follows it.
strings model_split(const std::string& path) {
    strings parts;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        while (end < path.size() && path[end] == '/')
            ++end;
        parts.push_back(path.substr(start, end - start));
        start = end;
    }
    return parts;
}

void check_split(const char* path) {
    int count = -7;
    char** parts = zarn::split_path_components(path, &count);
    if (*path == '\0') {
        if (parts != nullptr || count != -7)
            std::abort();
        return;
    }
    if (parts == nullptr)
        std::abort();
    const strings expected = model_split(path);
    std::string joined;
    int n = 0;
    for (; parts[n] != nullptr; ++n) {
        if (parts[n][0] == '\0')
            std::abort(); // no empty component
        joined += parts[n];
    }
    if (joined != path || n != count || static_cast<std::size_t>(n) != expected.size())
        std::abort();
    for (int i = 0; i < n; ++i) {
        if (expected[static_cast<std::size_t>(i)] != parts[i])
            std::abort();
        std::free(parts[i]);
    }
    std::free(parts);
}

void check_basenames(const char* path) {
    const std::size_t length = std::strlen(path);
    const char* base = zarn::path_basename(path);
    const char* last_slash = std::strrchr(path, '/');
    if (base != (last_slash != nullptr ? last_slash + 1 : path))
        std::abort();

    const char* dos = zarn::dos_path_basename(path);
    const char* start = path;
    const bool drive = ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
                       path[1] == ':';
    if (drive)
        start += 2;
    const char* expected = start;
    for (const char* p = start; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            expected = p + 1;
    }
    if (dos != expected || dos < path || dos > path + length)
        std::abort();
}

std::string join(const strings& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += parts[i];
    return out;
}

// With PATH unset a bare name names no file, and keeping links means no file
// system.
std::optional<std::string> model_relocate(const char* program, const char* bin,
                                          const char* target) {
    if (program == nullptr || bin == nullptr || target == nullptr)
        return std::nullopt;
    if (std::strchr(program, '/') == nullptr)
        return std::nullopt;
    const strings p = model_split(program);
    const strings b = model_split(bin);
    if (p.empty() || b.empty())
        return std::nullopt;
    const std::size_t dir = p.size() - 1;
    if (dir == b.size() && std::equal(b.begin(), b.end(), p.begin()))
        return std::nullopt;
    const strings t = model_split(target);
    if (t.empty())
        return std::nullopt;
    std::size_t common = 0;
    while (common < b.size() && common < t.size() && b[common] == t[common])
        ++common;
    if (common == 0)
        return std::nullopt;
    std::string result = join(p, 0, dir);
    for (std::size_t i = common; i < b.size(); ++i)
        result += "../";
    return result + join(t, common, t.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("PATH");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exact-size copies, so that the sanitizer sees any read past a NUL.
    std::vector<char*> pieces;
    for (std::size_t start = 0; start <= size && pieces.size() < 3;) {
        const auto* nul =
            static_cast<const std::uint8_t*>(std::memchr(data + start, 0, size - start));
        const std::size_t end = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
        char* piece = static_cast<char*>(std::malloc(end - start + 1));
        std::memcpy(piece, data + start, end - start);
        piece[end - start] = '\0';
        pieces.push_back(piece);
        if (nul == nullptr)
            break;
        start = end + 1;
    }
    for (char* piece : pieces) {
        check_split(piece);
        check_basenames(piece);
    }
    const char* program = pieces.size() > 0 ? pieces[0] : nullptr;
    const char* bin = pieces.size() > 1 ? pieces[1] : nullptr;
    const char* target = pieces.size() > 2 ? pieces[2] : nullptr;

    char* kept = zarn::relocate_dir_keep_links(program, bin, target);
    const std::optional<std::string> expected = model_relocate(program, bin, target);
    if (expected.has_value() != (kept != nullptr) || (kept != nullptr && *expected != kept))
        std::abort();
    std::free(kept);

    // Resolving links reads the file system; it must end and give a string.
    if (char* resolved = zarn::relocate_dir(program, bin, target)) {
        if (std::strlen(resolved) > 4 * 4096 + std::strlen(target) + 3 * std::strlen(bin))
            std::abort();
        std::free(resolved);
    }
    for (char* piece : pieces)
        std::free(piece);
    return 0;
}
