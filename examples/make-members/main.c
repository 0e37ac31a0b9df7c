// SPDX-License-Identifier: BSD-2-Clause
#include <stdio.h>

// Prints 19: parts_first turns 5 into 15, parts_second adds 4.
int parts_first(int a);
int parts_second(int a);

int main(void) {
    printf("parts %d\n", parts_second(parts_first(5)));
    return 0;
}
