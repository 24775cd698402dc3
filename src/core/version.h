// SPDX-License-Identifier: Apache-2.0
// What every executable's --version prints: its name and the project's one
// version on the first line, then the copyright and the licence.
#pragma once

namespace zok {

inline constexpr const char* PROJECT_VERSION = ZOK_PROJECT_VERSION;

inline constexpr const char* COPYRIGHT_AND_LICENCE =
    "Copyright 2026-2027 The zok developers\n"
    "Licensed under the Apache License, Version 2.0 (SPDX: Apache-2.0);\n"
    "on Debian systems its text is /usr/share/common-licenses/Apache-2.0.";

}  // namespace zok
