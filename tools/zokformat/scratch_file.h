// SPDX-License-Identifier: Apache-2.0
// A temporary file without a name, for data that has to be read twice or
// written before it can be checked: it disappears with the process, also
// when the process is killed.
#pragma once

#include <cstdio>

namespace zok::format {

// Open for reading and writing, in $TMPDIR (or /tmp). Null with errno set
// when none can be made.
std::FILE* open_scratch_file();

}  // namespace zok::format
