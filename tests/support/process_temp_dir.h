// SPDX-License-Identifier: Apache-2.0
// A folder of the system's temporary directory made afresh for this
// process and removed with everything in it when the process ends, for the
// files tests and benchmarks write: no fixed name another process could
// share or plant, and nothing left behind.
#pragma once

namespace zok::test {

// Its path; null when it cannot be made.
const char* process_temp_dir();
// The same folder made in `parent` instead, when this is the first call
// (the benchmarks keep their large files under the build directory).
const char* process_temp_dir_in(const char* parent);

}  // namespace zok::test
