// SPDX-License-Identifier: Apache-2.0
#include "sim/chain/scan_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zok::sim {

namespace {

// The signals whose handler may write the log out; blocked while the buffer
// is being written, so the handler never writes a byte twice.
sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

// Calls `line_part` with the pieces of a record's line, newline included.
template <class Out>
bool record_text(const ScanRecord& record, Out&& out) {
    if (record.kind == ScanRecord::Kind::Idle) {
        const std::string text =
            std::string("idle ").append(std::to_string(record.count)).append("\n");
        out(text.data(), text.size());
        return true;
    }
    std::string head = record.device_name;
    if (record.kind == ScanRecord::Kind::Ir) {
        head += " IR ";
    } else {
        head += " DR ";
        head += record.register_name;
        head += ' ';
    }
    head += std::to_string(record.count);
    if (record.in.cut()) {
        head += " cut to ";
        head += std::to_string(record.in.kept());
    }
    head += " in 0x";
    out(head.data(), head.size());
    if (!record.in.write_hex(out)) return false;
    out(" out 0x", 7);
    if (!record.out.write_hex(out)) return false;
    out("\n", 1);
    return true;
}

}  // namespace

std::string bits_to_hex(const Bits& bits) {
    const std::size_t digits = bits.empty() ? 1 : (bits.size() + 3) / 4;
    std::string text(digits, '0');
    for (std::size_t d = 0; d < digits; ++d) {
        unsigned nibble = 0;
        for (std::size_t b = 0; b < 4 && d * 4 + b < bits.size(); ++b) {
            if (bits[d * 4 + b]) nibble |= 1U << b;
        }
        // The first bit shifted is the least significant, so it ends up last.
        text[digits - 1 - d] = "0123456789ABCDEF"[nibble];
    }
    return text;
}

std::string format_scan_record(const ScanRecord& record) {
    std::string line;
    record_text(record, [&line](const char* data, std::size_t count) { line.append(data, count); });
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

void ScanLogCollector::write(ScanRecord& record) {
    ScanRecord& kept = records.emplace_back();
    kept.kind = record.kind;
    kept.device = record.device;
    kept.device_name = record.device_name;
    kept.register_name = record.register_name;
    kept.count = record.count;
    kept.in = std::move(record.in);
    kept.out = std::move(record.out);
}

std::string ScanLogCollector::text() const {
    std::string text;
    for (const ScanRecord& record : records) {
        text += format_scan_record(record);
        text += '\n';
    }
    return text;
}

ScanLogFile::ScanLogFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    // The bits of a long scan wait beside the log (beside its temporary
    // file, which is beside its name), where the log itself takes room;
    // for a log on a terminal, a pipe or a device, in $TMPDIR.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (!error && path.is_absolute()) ScanBits::set_spill_folder(path.parent_path().string());
}

void ScanLogFile::fail(const std::string& reason) {
    if (problem_.empty())
        problem_ = std::string("cannot write ").append(name_).append(": ").append(reason);
}

void ScanLogFile::write(ScanRecord& record) {
    if (!problem_.empty()) return;
    for (const ScanBits* bits : {&record.in, &record.out}) {
        if (!bits->intact()) {
            fail(std::string("cannot keep the bits of a scan of ")
                     .append(std::to_string(record.count))
                     .append(" bits: ")
                     .append(std::strerror(bits->error())));
            return;
        }
    }
    // A line longer than the buffer goes out in pieces; the handled signals
    // wait until the whole line is out, so a stopped run never ends the log
    // with a part of a line.
    const std::uint64_t digits = (record.count + 3) / 4;
    const bool long_line =
        2 * digits + record.device_name.size() + record.register_name.size() + 64 >
        kBufferSize - used_;
    sigset_t blocked;
    sigset_t previous;
    if (long_line) {
        flush();
        blocked = handled_signals();
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    }
    if (!record_text(record,
                     [this](const char* data, std::size_t count) { append(data, count); }) &&
        problem_.empty()) {
        fail(std::string("cannot read back the bits of a scan of ")
                 .append(std::to_string(record.count))
                 .append(" bits: ")
                 .append(std::strerror(errno)));
    }
    complete_ = static_cast<std::sig_atomic_t>(used_);
    if (long_line) {
        flush();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (clock_.due(1)) flush();
}

void ScanLogFile::append(const char* data, std::size_t count) {
    while (count > 0) {
        if (used_ == kBufferSize) flush();
        const std::size_t n = count < kBufferSize - used_ ? count : kBufferSize - used_;
        std::memcpy(buffer_.data() + used_, data, n);
        used_ += n;
        data += n;
        count -= n;
    }
}

void ScanLogFile::flush() {
    if (used_ == 0) return;
    const sigset_t blocked = handled_signals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    write_all(buffer_.data(), used_);
    // Whatever of a record was not complete has been written with it; only
    // a record longer than the buffer does that, with the signals held off.
    used_ = 0;
    complete_ = 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void ScanLogFile::write_all(const char* data, std::size_t count) {
    while (count > 0 && errno_ == 0) {
        const ssize_t n = ::write(fd_, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errno_ = n < 0 ? errno : EIO;
            fail(std::strerror(errno_));
            return;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

bool ScanLogFile::finish(std::string& error) {
    flush();
    if (problem_.empty()) return true;
    error = problem_;
    return false;
}

void ScanLogFile::write_out_from_signal_handler() noexcept {
    const char* data = buffer_.data();
    auto left = static_cast<std::size_t>(complete_);
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    complete_ = 0;
    used_ = 0;
}

}  // namespace zok::sim
