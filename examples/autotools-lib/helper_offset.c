// SPDX-License-Identifier: BSD-2-Clause
int helper_offset(int a) { return a + 2; }
