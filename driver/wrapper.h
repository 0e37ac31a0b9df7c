// SPDX-License-Identifier: BSD-2-Clause
// The wrapper's start-up: where the installation lies, the -B option, the
// plugin and tool lookups, @file expansion and the tool's argument vector.
#pragma once

namespace zarn {

// Runs the whole program once and returns its exit status.
int wrapper_main(int argc, char** argv);

} // namespace zarn
