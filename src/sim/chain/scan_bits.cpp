// SPDX-License-Identifier: Apache-2.0
#include "sim/chain/scan_bits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace zok::sim {

namespace {

// Keeps the newest bits of a scan in memory, moves older ones to an unnamed temporary file, and
// turns the whole back into digits or bits. push_back fills word_, end_word gathers whole words in
// words_, and each full set of 1024 goes out as one block of 8192 bytes. Blocks lie in order from
// byte 0, so write_hex can fetch them last to first through read_block. A failure stays in error_
// and stops further block writes until clear() resets it.
constexpr std::size_t kBlockBytes = ScanBits::kBlockWords * sizeof(std::uint64_t);

std::string& spill_folder() {
    static std::string folder;
    return folder;
}

int spill_in(const std::string& dir) {
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        // No O_TMPFILE on this file system: a fresh name, removed at once.
        std::string name = dir + "/.zok-scan-XXXXXX";
        // mkostemp replaces the X's inside the string itself, so unlink sees the name really made.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    return fd;
}

// An unnamed file beside the scan log, or in $TMPDIR when there is none
// or nothing can be made there.
std::FILE* open_spill() {
    const int fd = spill_folder().empty() ? -1 : spill_in(spill_folder());
    if (fd < 0) return std::tmpfile();
    std::FILE* file = ::fdopen(fd, "w+b");
    // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed here.
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

void ScanBits::set_spill_folder(std::string folder) {
    spill_folder() = std::move(folder);
}

ScanBits::~ScanBits() {
    if (spill_ != nullptr) std::fclose(spill_);
}

ScanBits::ScanBits(ScanBits&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      limit_(other.limit_),
      word_(std::exchange(other.word_, 0)),
      words_(std::move(other.words_)),
      blocks_(std::exchange(other.blocks_, 0)),
      spill_(std::exchange(other.spill_, nullptr)),
      error_(std::exchange(other.error_, 0)) {
    // The standard leaves a moved-from vector's contents unspecified; emptying it keeps it in step
    // with the zeroed size_.
    other.words_.clear();
}

ScanBits& ScanBits::operator=(ScanBits&& other) noexcept {
    if (this != &other) {
        if (spill_ != nullptr) std::fclose(spill_);
        size_ = std::exchange(other.size_, 0);
        limit_ = other.limit_;
        word_ = std::exchange(other.word_, 0);
        words_ = std::move(other.words_);
        other.words_.clear();
        blocks_ = std::exchange(other.blocks_, 0);
        spill_ = std::exchange(other.spill_, nullptr);
        error_ = std::exchange(other.error_, 0);
    }
    return *this;
}

void ScanBits::clear() {
    size_ = 0;
    word_ = 0;
    words_.clear();
    // The next spill starts at offset 0 again and overwrites the old blocks, so read_block must
    // stay below blocks_.
    blocks_ = 0;
    error_ = 0;
}

void ScanBits::end_word() {
    words_.push_back(word_);
    word_ = 0;
    if (words_.size() < kBlockWords) return;
    if (error_ == 0 && spill_ == nullptr) {
        spill_ = open_spill();
        // intact() compares error_ with 0, so a failure without an errno still needs a nonzero
        // value.
        if (spill_ == nullptr) error_ = errno != 0 ? errno : EIO;
    }
    if (error_ == 0) {
        // With two blocks already written, the third starts at byte 2 * 8192 = 16384.
        const auto at = static_cast<off_t>(blocks_ * kBlockBytes);
        if (pwrite(fileno(spill_), words_.data(), kBlockBytes, at) ==
            static_cast<ssize_t>(kBlockBytes)) {
            ++blocks_;
        } else {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    // The words go even when the write failed, which keeps memory bounded; size_ goes on counting.
    words_.clear();
}

bool ScanBits::read_block(std::uint64_t block, std::vector<std::uint64_t>& words) const {
    words.resize(kBlockWords);
    const auto at = static_cast<off_t>(block * kBlockBytes);
    return pread(fileno(spill_), words.data(), kBlockBytes, at) ==
           static_cast<ssize_t>(kBlockBytes);
}

// Shifts four bits less for each digit: word 0x1A5 with count 3 shifts by 8, 4 and 0 and gives
// "1A5". No terminating zero is written.
void ScanBits::word_digits(std::uint64_t word, unsigned count, char* to) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (unsigned d = count; d-- > 0;)
        *to++ = kDigits[(word >> (4 * d)) & 0xFu];
}

std::string ScanBits::hex() const {
    std::string text;
    write_hex([&text](const char* digits, std::size_t count) { text.append(digits, count); });
    return text;
}

std::vector<bool> ScanBits::bits() const {
    std::vector<bool> all;
    const std::uint64_t size = kept();
    all.reserve(static_cast<std::size_t>(size));
    // The hexadecimal form already walks every kept block; read the bits
    // back from it, least significant digit first.
    const std::string text = hex();
    // The size test drops the padding in the top digit: five bits 1,0,0,0,1 read as "11", where
    // the last digit yields four bits and the first only one.
    for (std::size_t d = text.size(); d-- > 0 && all.size() < size;) {
        const char c = text[d];
        const unsigned nibble = static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        for (unsigned b = 0; b < 4 && all.size() < size; ++b)
            all.push_back(((nibble >> b) & 1u) != 0);
    }
    return all;
}

}  // namespace zok::sim
