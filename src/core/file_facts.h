// SPDX-License-Identifier: Apache-2.0
// What the program file loader learns about a file for the run report: its
// size, the SHA-256 of its bytes as the integrity pass read them, the
// stored and computed integrity word and the tag. Kept only while a report
// is written; the front end reads it when the file has run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sha256.h"

namespace zok {

struct FileFacts {
    bool opened = false;
    std::uint64_t size = 0;  // 0: not known
    bool hashed = false;
    Sha256 hash;
    bool has_integrity = false;
    std::uint16_t stored = 0;
    std::uint16_t computed = 0;
    bool has_tag = false;
    std::uint8_t tag[8] = {};
};

extern FileFacts file_facts;
// Set by the front end while a report is written: only then are the bytes
// hashed.
extern bool file_facts_wanted;

// A program file begins: nothing of the last one is kept.
void facts_start();
// The open file's size (0: unknown).
void facts_size(std::uint64_t size);
// Bytes of the file in order, from its first.
void facts_bytes(const std::uint8_t* data, std::size_t length);
void facts_integrity(std::uint16_t stored, std::uint16_t computed);
void facts_tag(const std::uint8_t (&tag)[8]);

}  // namespace zok
