// SPDX-License-Identifier: Apache-2.0
// A seeded generator of well-formed program files, built through the format
// model, with every opcode, both body forms, every data encoding also in
// forms the encoder would not choose, repeat blocks with FILE_ESCAPE data,
// try-loops, both nestings, bodies that never run, and bytes after the end.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "zokformat/program.h"

namespace zok::format::test {

class ProgramGenerator {
  public:
    explicit ProgramGenerator(std::uint32_t seed) : rng_(seed) {}

    // One well-formed file.
    Bytes file();

    // What the files so far have used, to show the set is varied.
    const std::set<std::string>& features() const { return features_; }

  private:
    struct Where {
        bool repeat_body = false;  // FILE_ESCAPE is recognised
        bool in_repeat = false;
        bool in_tryloop = false;
    };

    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(unsigned percent) { return below(100) < percent; }
    std::uint8_t any_byte() { return static_cast<std::uint8_t>(below(256)); }

    Number number(std::uint64_t low16);
    Number number32();
    Bytes data(std::size_t n);
    DataField encoded(std::size_t n, bool avoid_escape_byte);
    Bytes runs_by_hand(const Bytes& data, std::uint8_t run_byte);
    Bytes bitmap_by_hand(const Bytes& data);
    DataField plain(std::size_t n, bool repeat_body, bool allow_escape);
    std::vector<Op> ops(const Where& where, std::size_t count);
    void terminate(std::vector<Op>& body);
    Op simple();
    Op pattern(const Where& where);
    Op scan(const Where& where);
    Op text();
    Op pairs();
    std::vector<Op> repeat(const Where& where);
    Op tryloop(const Where& where);
    void note(const DataField& field);

    std::mt19937 rng_;
    bool compressed_ = false;
    std::set<std::string> features_;
};

}  // namespace zok::format::test
