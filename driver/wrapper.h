// SPDX-License-Identifier: BSD-2-Clause
// The wrapper's run: the lookups of driver/install_lookup.h, @file
// expansion, the tool's argument vector and its hand-off.
#pragma once

namespace zarn {

// Runs the whole program once and returns its exit status.
int wrapper_main(int argc, char** argv);

} // namespace zarn
