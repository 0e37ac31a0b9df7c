// SPDX-License-Identifier: BSD-2-Clause
#include "lto_stats.h"

// Finds both extremes in one pass. Zero values return early because values[0] seeds low and high.
int lto_stats_spread(const int *values, int count) {
    if (count == 0)
        return 0;
    int low = values[0], high = values[0];
    for (int i = 1; i < count; i++) {
        if (values[i] < low)
            low = values[i];
        if (values[i] > high)
            high = values[i];
    }
    return high - low;
}
