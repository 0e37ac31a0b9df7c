// SPDX-License-Identifier: BSD-2-Clause
#include <stdio.h>

// Exits 0 only when parts_compute(10) gives 42: 4 * 10 + 2.
int parts_compute(int a);
const char *parts_name(void);

int main(void) {
    int result = parts_compute(10);
    printf("%s %d\n", parts_name(), result);
    return result == 42 ? 0 : 1;
}
