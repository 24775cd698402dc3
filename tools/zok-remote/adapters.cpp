// SPDX-License-Identifier: Apache-2.0
#include "adapters.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/engine_state.h"
#include "sim/remote_bitbang.h"
#include "sim/xvc.h"

namespace zok::remote {

namespace {

int g_copy_fd = -1;  // in the copy: where the cycles it finds go

// The most cycles one copy finds: what a lookahead holds stays bounded.
constexpr std::size_t kMaxAhead = 65536;
// A copy that finds nothing for this long is stopped.
constexpr auto kCopyTimeout = std::chrono::seconds(30);

}  // namespace

bool speculating() {
    return g_copy_fd >= 0;
}

void RemoteAdapter::rising_edge(bool tms, bool tdi) {
    known_ = false;
    const auto levels = static_cast<unsigned char>((tms ? 2 : 0) | (tdi ? 1 : 0));
    if (speculating()) {
        // Only an edge after a sample has levels chosen without TDO.
        if (!read_since_edge_ || ahead_.size() == kMaxAhead) end_copy();
        read_since_edge_ = false;
        ahead_.push_back(levels);
        return;
    }
    ++cycles_;
    if (next_ < ahead_.size()) {
        if (ahead_[next_] != levels)
            adapter_failed(connection_.label(),
                           "the player's cycle after a TDO sample is not the one sent ahead for "
                           "it; the chain's state is unknown");
        ++next_;
        return;
    }
    queue(tms, tdi);
}

bool RemoteAdapter::tdo(bool /*tdi_line*/) const {
    // The board reads TDO twice a sample: the line moves only with TCK.
    if (known_) return tdo_;
    return const_cast<RemoteAdapter*>(this)->sample();
}

bool RemoteAdapter::sample() {
    known_ = true;
    if (speculating()) {
        read_since_edge_ = true;
        tdo_ = false;
        return tdo_;
    }
    if (next_ < ahead_.size()) {
        tdo_ = samples_[next_] != 0;
        return tdo_;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        adapter_failed(connection_.label(),
                       std::string("cannot make a pipe: ") + std::strerror(errno));
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child < 0)
        adapter_failed(connection_.label(),
                       std::string("cannot fork to find the next cycles: ") + std::strerror(errno));
    if (child == 0) {
        ::close(fds[0]);
        g_copy_fd = fds[1];
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0) {
            ::dup2(nowhere, STDOUT_FILENO);
            ::dup2(nowhere, STDERR_FILENO);
        }
        ahead_.clear();
        read_since_edge_ = true;
        tdo_ = false;
        return tdo_;
    }
    ::close(fds[1]);
    ++lookaheads_;
    ahead_.clear();
    const auto deadline = std::chrono::steady_clock::now() + kCopyTimeout;
    bool ended = false;
    unsigned char buffer[4096];
    while (!ended && ahead_.size() <= kMaxAhead) {
        pollfd p{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) break;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        ahead_.insert(ahead_.end(), buffer, buffer + n);
    }
    ::close(fds[0]);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || ahead_.empty() || ahead_.size() > kMaxAhead)
        adapter_failed(connection_.label(),
                       "the player took no TCK cycle after a TDO sample; a sample needs one");
    samples_.clear();
    exchange(ahead_, samples_);
    next_ = 0;
    tdo_ = samples_[0] != 0;
    return tdo_;
}

void RemoteAdapter::end_copy() {
    std::size_t sent = 0;
    while (sent < ahead_.size()) {
        const ssize_t n = ::write(g_copy_fd, ahead_.data() + sent, ahead_.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

void RemoteAdapter::flush() {
    if (speculating()) end_copy();
    send_batch();
}

void RemoteAdapter::finish() {
    if (speculating()) end_copy();
    end_session();
}

namespace {

// The batch is sent once it holds this much, without waiting for anything.
constexpr std::size_t kBitbangBatch = 64 * 1024;

class BitbangAdapter : public RemoteAdapter {
  public:
    BitbangAdapter(const std::string& address, std::chrono::milliseconds timeout)
        : RemoteAdapter("remote_bitbang", address, timeout) {
        connection_.open();
    }

  private:
    // TCK low with the new levels (when they change), high, and low again:
    // the rising edge samples them, the falling edge lets TDO move.
    void put_cycle(unsigned levels) {
        const char low = static_cast<char>('0' + levels);
        if (low != sent_) batch_.push_back(low);
        batch_.push_back(static_cast<char>('4' + levels));
        batch_.push_back(low);
        sent_ = low;
    }
    void queue(bool tms, bool tdi) override {
        put_cycle((tms ? 2u : 0u) | (tdi ? 1u : 0u));
        if (batch_.size() >= kBitbangBatch) send_batch();
    }
    void exchange(const std::vector<unsigned char>& ahead,
                  std::vector<unsigned char>& samples) override {
        for (unsigned char levels : ahead) {
            batch_.push_back('R');
            put_cycle(levels);
        }
        send_batch();
        read_replies(ahead.size(), samples);
    }
    void read_replies(std::size_t count, std::vector<unsigned char>& samples) {
        // Each reply is checked as it comes: a server that answers garbage
        // is stopped at once, not after the time-out.
        char replies[4096];
        for (std::size_t got = 0; got < count;) {
            const std::size_t n = connection_.read_some(
                replies, std::min(sizeof replies, count - got), got, count, "reading TDO ('R')");
            for (std::size_t i = 0; i < n; ++i) {
                const char reply = replies[i];
                if (reply != '0' && reply != '1')
                    adapter_failed(connection_.label(),
                                   "answered " +
                                       sim::describe_byte(static_cast<unsigned char>(reply)) +
                                       " to R, not '0' or '1'");
                samples.push_back(reply == '1' ? 1 : 0);
            }
            got += n;
        }
        connection_.expect_nothing_more("one reply to each R");
    }
    void send_batch() override {
        if (batch_.empty()) return;
        connection_.send(batch_, "sending TCK cycles");
        batch_.clear();
    }
    void end_session() override {
        batch_.push_back('R');
        send_batch();
        std::vector<unsigned char> last;
        read_replies(1, last);
        batch_.push_back('Q');
        send_batch();
    }

    std::string batch_;
    char sent_ = '0';  // the levels the server has, as their TCK-low byte
};

class XvcAdapter : public RemoteAdapter {
  public:
    XvcAdapter(const std::string& address, std::chrono::milliseconds timeout)
        : RemoteAdapter("XVC", address, timeout) {
        connection_.open();
        connection_.send("getinfo:", "asking getinfo:");
        const std::string info = connection_.read_line('\n', 64, "reading the answer to getinfo:");
        connection_.expect_nothing_more("the answer to getinfo:");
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

    // FREQUENCY asks for a TCK rate: the period of the cycles from now on.
    static std::uint32_t wanted_period() {
        const int khz = engine.tck_frequency > 0 ? engine.tck_frequency : 1;
        return static_cast<std::uint32_t>(1000000 / khz);
    }

    void push(bool tms, bool tdi) {
        // A shift: runs at one period: cycles made at another rate go in
        // a shift: of their own.
        const std::uint32_t period = wanted_period();
        if (count_ > 0 && period != batch_period_) shift(nullptr);
        if (count_ == 0) batch_period_ = period;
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
    void queue(bool tms, bool tdi) override {
        push(tms, tdi);
        if (count_ == max_cycles_) send_batch();
    }
    void exchange(const std::vector<unsigned char>& ahead,
                  std::vector<unsigned char>& samples) override {
        for (unsigned char levels : ahead) {
            if (count_ == max_cycles_) shift(nullptr);
            push((levels & 2u) != 0, (levels & 1u) != 0);
            ahead_in_batch_.push_back(count_ - 1);
        }
        shift(&samples);
    }
    void send_batch() override {
        if (count_ > 0) shift(nullptr);
    }
    void end_session() override { send_batch(); }

    // The batch as one shift:; `samples` gets the TDO of its cycles that
    // were sent ahead.
    void shift(std::vector<unsigned char>* samples) {
        set_period();
        const std::size_t vector = (count_ + 7) / 8;
        message_.assign("shift:");
        sim::put_le32(message_, count_);
        message_.append(reinterpret_cast<const char*>(tms_.data()), vector);
        message_.append(reinterpret_cast<const char*>(tdi_.data()), vector);
        connection_.send(message_, "sending a shift:");
        answer_.resize(vector);
        connection_.read(answer_.data(), vector, "reading the TDO vector of a shift:");
        connection_.expect_nothing_more("the TDO vector of a shift:");
        // Cycles sent ahead that had to go in an earlier, full shift: keep
        // their samples for the shift: that ends the exchange.
        for (std::uint32_t at : ahead_in_batch_) {
            const unsigned byte = static_cast<unsigned char>(answer_[at / 8]);
            const auto bit = static_cast<unsigned char>((byte >> (at % 8)) & 1u);
            (samples != nullptr ? *samples : early_).push_back(bit);
        }
        if (samples != nullptr && !early_.empty()) {
            samples->insert(samples->begin(), early_.begin(), early_.end());
            early_.clear();
        }
        ahead_in_batch_.clear();
        count_ = 0;
        tms_.clear();
        tdi_.clear();
    }

    // The server is asked for the batch's period before its cycles.
    void set_period() {
        if (batch_period_ == period_ns_) return;
        std::string message = "settck:";
        sim::put_le32(message, batch_period_);
        connection_.send(message, "sending settck:");
        unsigned char answer[4];
        connection_.read(reinterpret_cast<char*>(answer), 4, "reading the answer to settck:");
        connection_.expect_nothing_more("the answer to settck:");
        period_ns_ = batch_period_;
    }

    std::uint32_t max_cycles_ = 8;
    std::uint32_t count_ = 0;  // cycles in the batch
    std::vector<unsigned char> tms_;
    std::vector<unsigned char> tdi_;
    std::vector<std::uint32_t> ahead_in_batch_;  // where the cycles sent ahead are
    std::vector<unsigned char> early_;           // samples of cycles sent ahead in earlier shifts
    std::string message_;
    std::vector<char> answer_;
    std::uint32_t batch_period_ = 0;  // the period of the batch's cycles, in ns
    std::uint32_t period_ns_ = 0;     // asked for with settck:; 0 before the first
};

}  // namespace

std::unique_ptr<RemoteAdapter> make_bitbang_adapter(const std::string& address,
                                                    std::chrono::milliseconds timeout) {
    return std::make_unique<BitbangAdapter>(address, timeout);
}

std::unique_ptr<RemoteAdapter> make_xvc_adapter(const std::string& address,
                                                std::chrono::milliseconds timeout) {
    return std::make_unique<XvcAdapter>(address, timeout);
}

}  // namespace zok::remote
