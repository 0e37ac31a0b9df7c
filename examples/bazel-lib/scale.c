// SPDX-License-Identifier: BSD-2-Clause
#include "parts.h"

int parts_scale(int a) { return 8 * a; }
