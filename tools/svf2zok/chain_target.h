// SPDX-License-Identifier: Apache-2.0
// One device of a chain as the target of an SVF file written for that
// device alone: the other devices are held in BYPASS by header and trailer
// bits around every scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chain/chain.h"

namespace svf2zok {

// An IDCODE the device may answer: the bits under `mask` are its own, the
// others (a BSDL file's X bits, the version mostly) may be anything.
struct IdcodePattern {
    std::uint32_t value = 0;
    std::uint32_t mask = 0xFFFFFFFF;
    std::string origin;  // where it is written, for a message
};

struct ChainTarget {
    std::string name;
    std::size_t position = 0;  // in the chain, 0 nearest the board's TDI
    unsigned ir_length = 0;
    // Bits shifted first travel farthest, so the header pads the devices
    // nearer TDO and the trailer those nearer TDI: for an SIR all ones (the
    // BYPASS instruction of each), for an SDR one BYPASS bit per device.
    std::uint32_t ir_head_bits = 0;
    std::uint32_t ir_tail_bits = 0;
    std::uint32_t dr_head_bits = 0;
    std::uint32_t dr_tail_bits = 0;
    // The IDCODEs the device may answer (none: it has no IDCODE register),
    // and the opcodes of the instructions that select that register; a
    // reset selects it too.
    std::vector<IdcodePattern> idcodes{};
    std::vector<std::uint64_t> idcode_opcodes{};
};

// A chain file read as zok-sim reads it, with the text of each BSDL file
// it names, in the order of the devices that name them.
struct ChainFile {
    zok::sim::ChainConfig config;
    std::string text;
    std::vector<std::string> bsdl_texts;
};

// nullopt with `error` set as zok-sim's reader sets it.
std::optional<ChainFile> read_chain_file(const std::string& path, std::string& error,
                                         std::vector<std::string>* warnings);

// The device `device` names: a device name, or else its position (0 for the
// device nearest TDI). nullopt with `error` set when there is no such
// device, the name is given to several, or the padding would not fit the
// player's 16-bit header and trailer lengths.
std::optional<ChainTarget> find_target(const zok::sim::ChainConfig& chain, std::string_view device,
                                       std::string& error);

// The same in a chain file: a device of a BSDL file whose idcode the chain
// file does not give may answer every IDCODE of the file's IDCODE_REGISTER.
std::optional<ChainTarget> find_target(const ChainFile& chain, std::string_view device,
                                       std::string& error);

}  // namespace svf2zok
