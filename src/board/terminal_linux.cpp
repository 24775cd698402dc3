// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include "board/terminal.h"

namespace zok {

bool standard_error_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace zok
