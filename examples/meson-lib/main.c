// SPDX-License-Identifier: BSD-2-Clause
#include <stdio.h>

// Exits 0 only when 10 * 4 + 2 comes to 42.
int count_scale(int a);
int count_up(int a);

int main(void) {
    int result = count_up(count_scale(4));
    printf("count %d\n", result);
    return result == 42 ? 0 : 1;
}
