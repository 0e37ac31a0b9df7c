// SPDX-License-Identifier: BSD-2-Clause
#ifndef LTO_STATS_H
#define LTO_STATS_H

// Statistics over count ints; the mean is built on the sum.
long lto_stats_sum(const int *values, int count);
int lto_stats_mean(const int *values, int count);
int lto_stats_spread(const int *values, int count);

#endif
