// SPDX-License-Identifier: Apache-2.0
// Temporary output files that an interrupted tool must not leave behind.
// SIGINT, SIGTERM and SIGHUP, when not ignored, remove every registered
// temporary file (or, for a log, rename it into place) and then end the
// process as the signal would have.
#pragma once

namespace zok::tools {

// An async-signal-safe function those signals call first, before the
// temporary files are dealt with: a log that holds complete records writes
// them out (null for none). Installs the handlers if they are not yet.
void on_signal_first(void (*first)());

// Both strings must stay valid until unregister_temporary. Returns the
// slot, or -1 when every slot is taken.
int register_temporary(const char* temporary, const char* target, bool keep_on_signal);
void unregister_temporary(int slot);

}  // namespace zok::tools
