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

bool usable_temp_dir(const char* candidate) {
    struct stat info;
    return candidate != nullptr && access(candidate, R_OK | W_OK | X_OK) == 0 &&
           stat(candidate, &info) == 0 && S_ISDIR(info.st_mode);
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
    const char* chosen = ".";
    for (const char* candidate : candidates) {
        if (usable_temp_dir(candidate)) {
            chosen = candidate;
            break;
        }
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
    const char* dir = temp_directory();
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
    if (fd == -1) {
        std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir, std::strerror(errno));
        std::abort();
    }
    if (close(fd) != 0)
        std::abort();
    return name;
}

char* create_temp_file(const char* suffix) {
    return create_temp_file_with_prefix(nullptr, suffix);
}

} // namespace zarn
