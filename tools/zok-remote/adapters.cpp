// SPDX-License-Identifier: Apache-2.0
#include "adapters.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "core/engine_state.h"
#include "sim/remote_bitbang.h"
#include "sim/xvc.h"

namespace zok::remote {

namespace {

int g_speculation_fd = -1;  // in the copy: where its next cycle goes

// The batch is sent once it holds this much, without waiting for anything.
constexpr std::size_t kBitbangBatch = 64 * 1024;

class BitbangAdapter : public RemoteAdapter {
  public:
    BitbangAdapter(const std::string& address, std::chrono::milliseconds timeout)
        : RemoteAdapter("remote_bitbang", address, timeout) {
        connection_.open();
    }

    void rising_edge(bool tms, bool tdi) override {
        const char levels = static_cast<char>((tms ? 2 : 0) | (tdi ? 1 : 0));
        tms_ = tms;
        tdi_ = tdi;
        // TCK low with the new levels, then high: the edge samples them.
        if (levels != sent_levels_) batch_.push_back(static_cast<char>('0' + levels));
        batch_.push_back(static_cast<char>('4' + levels));
        sent_levels_ = levels;
        ++cycles_;
        known_ = false;
        if (batch_.size() >= kBitbangBatch) flush();
    }
    void falling_edge() override {
        batch_.push_back(static_cast<char>('0' + sent_levels_));
        known_ = false;
    }
    bool tdo(bool tdi_line) const override {
        // The board reads TDO twice a sample: the line moves only with TCK.
        auto* self = const_cast<BitbangAdapter*>(this);
        if (known_ && tdi_line == tdi_at_read_) return tdo_;
        return self->read_tdo(tdi_line);
    }
    void flush() override {
        if (speculating() || batch_.empty()) return;
        connection_.send(batch_, "sending TCK cycles");
        batch_.clear();
    }
    // The last read is answered only once the server has taken every
    // cycle before it; then the session ends.
    void finish() override {
        (void)read_tdo(tdi_);
        batch_.push_back('Q');
        flush();
    }
    std::uint64_t tck_cycles() const override { return cycles_; }

  private:
    bool read_tdo(bool tdi_line) {
        if (speculating()) return false;
        // A chain of no devices wires TDI to TDO: the line as the board has it.
        const char levels = static_cast<char>((tms_ ? 2 : 0) | (tdi_line ? 1 : 0));
        if (levels != sent_levels_) batch_.push_back(static_cast<char>('0' + levels));
        sent_levels_ = levels;
        batch_.push_back('R');
        flush();
        char answer = 0;
        connection_.read(&answer, 1, "reading TDO ('R')");
        if (answer != '0' && answer != '1')
            adapter_failed(connection_.label(),
                           "answered " + sim::describe_byte(static_cast<unsigned char>(answer)) +
                               " to R, not '0' or '1'");
        tdo_ = answer == '1';
        known_ = true;
        tdi_at_read_ = tdi_line;
        return tdo_;
    }

    std::string batch_;
    char sent_levels_ = 0;  // TMS and TDI as the server last got them
    bool tms_ = false;
    bool tdi_ = false;
    bool known_ = false;
    bool tdo_ = false;
    bool tdi_at_read_ = false;
    std::uint64_t cycles_ = 0;
};

class XvcAdapter : public RemoteAdapter {
  public:
    XvcAdapter(const std::string& address, std::chrono::milliseconds timeout)
        : RemoteAdapter("XVC", address, timeout) {
        connection_.open();
        connection_.send("getinfo:", "asking getinfo:");
        const std::string info = connection_.read_line('\n', 64, "reading the answer to getinfo:");
        const std::string prefix = "xvcServer_v1.";
        if (info.rfind(prefix, 0) != 0 || info.back() != '\n')
            adapter_failed(connection_.label(), "answered getinfo: with \"" + printable(info) +
                                                    "\", not xvcServer_v1.x:N");
        const std::size_t colon = info.find(':');
        unsigned long bytes = 0;
        bool digits = colon != std::string::npos && colon + 2 < info.size();
        for (std::size_t i = colon + 1; digits && i + 1 < info.size(); ++i) {
            if (info[i] < '0' || info[i] > '9' || bytes > 100000000) digits = false;
            bytes = bytes * 10 + static_cast<unsigned long>(info[i] - '0');
        }
        if (!digits)
            adapter_failed(connection_.label(), "answered getinfo: with \"" + printable(info) +
                                                    "\": no vector length after the colon");
        // Both vectors of a shift: together within the length, whichever
        // way the server reads it; at least a byte each.
        if (bytes < 2)
            adapter_failed(connection_.label(), "takes vectors of " + std::to_string(bytes) +
                                                    " bytes (getinfo:); zok-remote needs 2 at "
                                                    "least, a byte of TMS and one of TDI");
        const unsigned long per_vector = std::min<unsigned long>(bytes / 2, 1u << 20);
        max_cycles_ = static_cast<std::uint32_t>(per_vector * 8);
    }

    void rising_edge(bool tms, bool tdi) override {
        known_ = false;
        if (ahead_) {
            ahead_ = false;
            if (tms != ahead_tms_ || tdi != ahead_tdi_)
                adapter_failed(connection_.label(),
                               "the player's cycle after a TDO sample was not the one sent "
                               "ahead for it; the chain's state is unknown");
            ++cycles_;
            return;
        }
        if (speculating()) {
            const char levels[2] = {static_cast<char>(tms), static_cast<char>(tdi)};
            if (::write(g_speculation_fd, levels, 2) != 2) {
                // The run itself reports the copy that said nothing.
            }
            ::_exit(0);
        }
        push(tms, tdi);
        ++cycles_;
        if (count_ == max_cycles_) send_batch();
    }
    void falling_edge() override {}
    bool tdo(bool /*tdi_line*/) const override {
        auto* self = const_cast<XvcAdapter*>(this);
        if (known_) return tdo_;
        return self->sample();
    }
    void flush() override {
        if (speculating()) return;
        set_period();
        if (count_ > 0) send_batch();
    }
    void finish() override { flush(); }
    std::uint64_t tck_cycles() const override { return cycles_; }

  private:
    static std::string printable(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c >= 0x20 && c < 0x7F) {
                out.push_back(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out += hex;
            }
        }
        return out;
    }

    void push(bool tms, bool tdi) {
        const std::size_t byte = count_ / 8;
        if (byte >= tms_.size()) {
            tms_.push_back(0);
            tdi_.push_back(0);
        }
        const auto bit = static_cast<unsigned char>(1u << (count_ % 8));
        if (tms) tms_[byte] = static_cast<unsigned char>(tms_[byte] | bit);
        if (tdi) tdi_[byte] = static_cast<unsigned char>(tdi_[byte] | bit);
        ++count_;
    }

    // The batch as one shift:; the TDO bit of its last cycle.
    bool send_batch() {
        set_period();
        const std::size_t vector = (count_ + 7) / 8;
        message_.assign("shift:");
        sim::put_le32(message_, count_);
        message_.append(reinterpret_cast<const char*>(tms_.data()), vector);
        message_.append(reinterpret_cast<const char*>(tdi_.data()), vector);
        connection_.send(message_, "sending a shift:");
        answer_.resize(vector);
        connection_.read(answer_.data(), vector, "reading the TDO vector of a shift:");
        const std::uint32_t last = count_ - 1;
        const bool tdo = ((static_cast<unsigned char>(answer_[last / 8]) >> (last % 8)) & 1u) != 0;
        count_ = 0;
        tms_.clear();
        tdi_.clear();
        return tdo;
    }

    // FREQUENCY asks for a TCK rate; the server is asked for its period
    // before the next cycles.
    void set_period() {
        const int khz = engine.tck_frequency > 0 ? engine.tck_frequency : 1;
        const auto period = static_cast<std::uint32_t>(1000000 / khz);
        if (period == period_ns_) return;
        std::string message = "settck:";
        sim::put_le32(message, period);
        connection_.send(message, "sending settck:");
        unsigned char answer[4];
        connection_.read(reinterpret_cast<char*>(answer), 4, "reading the answer to settck:");
        period_ns_ = period;
        granted_ns_ = sim::get_le32(answer);
    }

    // The TDO the chain presents now: the next cycle found by a copy of
    // the process, then sent with the batch.
    bool sample() {
        if (speculating()) {
            known_ = true;
            tdo_ = false;
            return false;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            adapter_failed(connection_.label(),
                           std::string("cannot make a pipe: ") + std::strerror(errno));
        const pid_t child = ::fork();
        if (child < 0)
            adapter_failed(
                connection_.label(),
                std::string("cannot fork to find the next cycle: ") + std::strerror(errno));
        if (child == 0) {
            ::close(fds[0]);
            g_speculation_fd = fds[1];
            const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (nowhere >= 0) {
                ::dup2(nowhere, STDOUT_FILENO);
                ::dup2(nowhere, STDERR_FILENO);
            }
            known_ = true;
            tdo_ = false;
            return false;
        }
        ::close(fds[1]);
        char levels[2] = {0, 0};
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (got < 2) {
            pollfd p{fds[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) break;
            const ssize_t n = ::read(fds[0], levels + got, 2 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fds[0]);
        if (got < 2) ::kill(child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (got < 2)
            adapter_failed(connection_.label(),
                           "the player took no TCK cycle after a TDO sample; XVC samples TDO "
                           "only in a cycle");
        ahead_tms_ = levels[0] != 0;
        ahead_tdi_ = levels[1] != 0;
        if (count_ == max_cycles_) send_batch();
        push(ahead_tms_, ahead_tdi_);
        ahead_ = true;
        tdo_ = send_batch();
        known_ = true;
        return tdo_;
    }

    std::uint32_t max_cycles_ = 8;
    std::uint32_t count_ = 0;  // cycles in the batch
    std::vector<unsigned char> tms_;
    std::vector<unsigned char> tdi_;
    std::string message_;
    std::vector<char> answer_;
    std::uint32_t period_ns_ = 0;  // asked for with settck:; 0 before the first
    std::uint32_t granted_ns_ = 0;
    bool ahead_ = false;  // a cycle was sent ahead of the player's rising edge
    bool ahead_tms_ = false;
    bool ahead_tdi_ = false;
    bool known_ = false;
    bool tdo_ = false;
    std::uint64_t cycles_ = 0;
};

}  // namespace

bool speculating() {
    return g_speculation_fd >= 0;
}

std::unique_ptr<RemoteAdapter> make_bitbang_adapter(const std::string& address,
                                                    std::chrono::milliseconds timeout) {
    return std::make_unique<BitbangAdapter>(address, timeout);
}

std::unique_ptr<RemoteAdapter> make_xvc_adapter(const std::string& address,
                                                std::chrono::milliseconds timeout) {
    return std::make_unique<XvcAdapter>(address, timeout);
}

}  // namespace zok::remote
