// SPDX-License-Identifier: BSD-2-Clause
static int base(void) { return 2; }
// base is static, private to this file; 40 gives 42.
int count_up(int a) { return a + base(); }
