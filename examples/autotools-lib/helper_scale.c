// SPDX-License-Identifier: BSD-2-Clause
int helper_scale(int a) { return 4 * a; }
