// SPDX-License-Identifier: BSD-2-Clause
static int offset(void) { return 4; }
// offset is static, so other files may reuse its name.
int parts_second(int a) { return a + offset(); }
