// SPDX-License-Identifier: BSD-2-Clause
#ifndef PARTS_H
#define PARTS_H

// Two steps that main chains, scaling first and shifting its result.
int parts_scale(int a);
int parts_shift(int a);

#endif
