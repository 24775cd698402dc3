// SPDX-License-Identifier: Apache-2.0
// Whether a person may be watching: the one question the player asks of
// the operating system besides the board's primitives.
#pragma once

namespace zok {

bool standard_error_is_terminal();

}  // namespace zok
