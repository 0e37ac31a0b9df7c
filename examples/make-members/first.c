// SPDX-License-Identifier: BSD-2-Clause
int parts_first(int a) { return a * 3; }
