// SPDX-License-Identifier: BSD-2-Clause
int helper_scale(int a);
int helper_offset(int a);

/* Global, but not exported from the shared library (no parts_ prefix). */
int unexported_calls;

int parts_compute(int a) {
    unexported_calls++;
    return helper_offset(helper_scale(a));
}

const char *parts_name(void) { return "lto-parts"; }
