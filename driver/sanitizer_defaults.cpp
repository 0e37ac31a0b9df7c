// SPDX-License-Identifier: BSD-2-Clause
// Built into the programs only in sanitizer builds. The programs free nothing
// by design (the process ends right after the run), so a leak report at their
// exit would be noise; the library's own tests keep leak detection on. Options
// in ASAN_OPTIONS override these, which is why the sanitizer test preset does
// not name detect_leaks at all.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
