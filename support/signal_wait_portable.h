// SPDX-License-Identifier: BSD-2-Clause
// The wait of the portable form, for the system files of the signal wait.
#pragma once

#include "support/signal_wait.h"

namespace zarn {

// Takes the next signal of the set with sigwaitinfo and holds it for
// take_signal, unless one is held already; a stop signal is raised again.
void wait_by_taking(signal_wait* wait);

} // namespace zarn
