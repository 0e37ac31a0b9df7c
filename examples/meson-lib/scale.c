// SPDX-License-Identifier: BSD-2-Clause
int count_scale(int a) { return 10 * a; }
