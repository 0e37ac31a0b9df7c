// SPDX-License-Identifier: BSD-2-Clause
#include <stdio.h>

#include "parts.h"

// Exits 0 only when 8 * 5 + 2 comes to 42.
int main(void) {
    int result = parts_shift(parts_scale(5));
    printf("parts %d\n", result);
    return result == 42 ? 0 : 1;
}
