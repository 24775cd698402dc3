// SPDX-License-Identifier: Apache-2.0
#include "core/file_facts.h"

#include <cstring>

namespace zok {

// Facts about the current program file gather in one global: facts_start must come first to clear
// it, and later calls fill in values and raise flags.
FileFacts file_facts;
bool file_facts_wanted = false;

void facts_start() {
    file_facts = FileFacts{};
    sha256_start(file_facts.hash);
}

void facts_size(std::uint64_t size) {
    file_facts.opened = true;
    file_facts.size = size;
}

void facts_bytes(const std::uint8_t* data, std::size_t length) {
    if (!file_facts_wanted) return;
    // Set even when length is 0, so the flag records that hashing was on.
    file_facts.hashed = true;
    sha256_update(file_facts.hash, data, length);
}

void facts_integrity(std::uint16_t stored, std::uint16_t computed) {
    file_facts.has_integrity = true;
    file_facts.stored = stored;
    file_facts.computed = computed;
}

void facts_tag(const std::uint8_t (&tag)[8]) {
    file_facts.has_tag = true;
    std::memcpy(file_facts.tag, tag, sizeof tag);
}

}  // namespace zok
