// SPDX-License-Identifier: BSD-2-Clause
// zarn-config: where the programs beside it find the plugin and the tools,
// asked through the lookups they use themselves (driver/install_lookup.h),
// and whether what they find is usable.
#pragma once

namespace zarn {

// Runs the whole program once and returns its exit status.
int zarn_config_main(int argc, char** argv);

} // namespace zarn
