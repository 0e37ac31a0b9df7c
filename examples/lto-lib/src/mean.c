// SPDX-License-Identifier: BSD-2-Clause
#include "lto_stats.h"

// Adds up in a long; the mean divides that, dropping any fraction, and gives 0 for no values.
long lto_stats_sum(const int *values, int count) {
    long sum = 0;
    for (int i = 0; i < count; i++)
        sum += values[i];
    return sum;
}

int lto_stats_mean(const int *values, int count) {
    return count > 0 ? (int)(lto_stats_sum(values, count) / count) : 0;
}
