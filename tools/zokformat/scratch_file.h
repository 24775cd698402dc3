// SPDX-License-Identifier: Apache-2.0
// A temporary file without a name, for data that has to be read twice or
// written before it can be checked: it disappears with the process, also
// when the process is killed.
#pragma once

#include <cstdio>
#include <string>

namespace zok::format {

// Open for reading and writing, in `folder` (beside the output the data
// serves, so it takes room where the output will, not in a shared
// temporary folder), or in $TMPDIR (or /tmp) when `folder` is empty or no
// file can be made there. Null with errno set when none can be made.
std::FILE* open_scratch_file(const std::string& folder = {});

// Where a scratch file for the output at `path` goes: its folder (the
// folder of a link's target) when it is a regular file or does not exist
// yet; empty (the temporary folder) for standard output ("-"), a device, a
// FIFO or a socket, beside which nothing may be made.
std::string scratch_folder_for(const std::string& path);

}  // namespace zok::format
