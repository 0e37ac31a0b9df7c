// SPDX-License-Identifier: BSD-2-Clause
#include <stdio.h>

#include "lto_stats.h"

// Prints mean 7 and spread 9 for its values: 35 / 5 and 12 - 3.
int main(void) {
    const int values[] = {3, 9, 4, 12, 7};
    int count = (int)(sizeof values / sizeof values[0]);
    printf("mean %d, spread %d\n", lto_stats_mean(values, count), lto_stats_spread(values, count));
    return 0;
}
