// SPDX-License-Identifier: BSD-2-Clause
#include "parts.h"

int parts_shift(int a) { return a + 2; }
