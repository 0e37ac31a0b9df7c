// SPDX-License-Identifier: BSD-2-Clause
// The ELF files that zarn-config's plugin check is tried on; none is ever
// run. Built as a shared object it is a plugin: it defines the linker plugin
// interface's entry point. Built as a program it is a PIE with a program
// interpreter, or, started from _start without a C library, a static PIE.
extern "C" __attribute__((visibility("default"))) int onload(void*) {
    return 0;
}

#if defined(ZARN_FIXTURE_NO_LIBC)
extern "C" void _start() {
    for (;;) {
    }
}
#elif defined(ZARN_FIXTURE_PROGRAM)
int main() {
    return 0;
}
#endif
