// SPDX-License-Identifier: Apache-2.0
// When a log's buffer goes to its file although it is not full: a moment
// after the records in it completed, so someone following the file
// (tail -f) sees a slow run as it goes, while a fast one still writes
// 64 KiB at a time.
#pragma once

#include <chrono>
#include <cstdint>

namespace zok::sim {

class LogClock {
  public:
    // Records may wait this long in a buffer.
    static constexpr std::chrono::milliseconds kEvery{100};

    // Called once per record; looks at the clock every `stride` calls (a
    // power of two), so a record costs no clock read on the fast path.
    bool due(std::uint32_t stride) {
        if ((++calls_ & (stride - 1)) != 0) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < kEvery) return false;
        last_ = now;
        return true;
    }
    void written() { last_ = std::chrono::steady_clock::now(); }

  private:
    std::uint32_t calls_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace zok::sim
