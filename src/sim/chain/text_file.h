// SPDX-License-Identifier: Apache-2.0
// The whole text of a file the simulator reads (a chain file, a BSDL file),
// read no further than a bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zok::sim::detail {

// "PATH: larger than N MiB: no WHAT is that large".
std::string too_large_error(const std::string& path, std::size_t max_bytes, std::string_view what);

// True with the file's bytes in `text`; false with `error` set to
// "PATH: cannot open: reason", "PATH: cannot read: reason" or, for more
// than `max_bytes`, too_large_error's message. A regular file too large is
// refused unread; anything else (a device, a FIFO) is read no further than
// just past the bound.
bool read_text_file(const std::string& path, std::size_t max_bytes, std::string_view what,
                    std::string& text, std::string& error);

}  // namespace zok::sim::detail
