// SPDX-License-Identifier: BSD-2-Clause
// A plain, byte-at-a-time statement of the response-file reading rules, for
// the tests and the fuzzers to hold the real reader (which skips plain runs
// sixteen bytes at a time where the machine has 16-byte vectors) and the
// expansion against. Written for clarity, not speed.
#pragma once

#include <string>
#include <vector>

namespace zarn::test {

inline bool model_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The arguments of the text up to its first NUL.
inline std::vector<std::string> model_parse(const char* text) {
    std::vector<std::string> args;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (model_space(*p))
        ++p;
    while (*p != 0) {
        std::string arg;
        bool in_single = false;
        bool in_double = false;
        bool escape = false;
        for (; *p != 0; ++p) {
            const unsigned char c = *p;
            if (model_space(c) && !in_single && !in_double && !escape)
                break;
            if (escape) {
                escape = false;
                if (c != '\n')
                    arg += static_cast<char>(c);
            } else if (c == '\\' && !in_single) {
                if (!in_double) {
                    escape = true;
                } else {
                    const unsigned char next = p[1];
                    if (next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n' ||
                        next == 0)
                        escape = true;
                    else
                        arg += '\\';
                }
            } else if (in_single) {
                if (c == '\'')
                    in_single = false;
                else
                    arg += static_cast<char>(c);
            } else if (in_double) {
                if (c == '"')
                    in_double = false;
                else
                    arg += static_cast<char>(c);
            } else if (c == '\'') {
                in_single = true;
            } else if (c == '"') {
                in_double = true;
            } else {
                arg += static_cast<char>(c);
            }
        }
        args.push_back(std::move(arg));
        while (model_space(*p))
            ++p;
    }
    return args;
}

// The strings of a null-terminated vector.
inline std::vector<std::string> strings_of(char* const* args) {
    std::vector<std::string> out;
    for (; *args != nullptr; ++args)
        out.emplace_back(*args);
    return out;
}

} // namespace zarn::test
