// SPDX-License-Identifier: Apache-2.0
// The platform's port primitives, the signal handler and the release of
// the chain. The handler may run between any two instructions of the run;
// it lets a port access under way finish first (the primitives mark each
// one, and the handler leaves the end to the primitive when it lands in
// one), so the release never lands between the halves of a register
// update. Everything on the way to _exit is async-signal-safe: no stdio,
// no allocation, only port writes, write(2) and flags.
#include "board/chain_release.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "board/gpio.h"
#include "board/machine.h"
#include "board/platform.h"
#include "core/escaped_text.h"
#include "core/progress.h"
#include "core/scan_report.h"

namespace zok {

namespace {

volatile std::sig_atomic_t access_in_flight = 0;
volatile std::sig_atomic_t deferred_signal = 0;
volatile std::sig_atomic_t pins_driven = 0;
// Set when an end has begun: a second signal then changes nothing.
volatile std::sig_atomic_t ending = 0;
std::uint16_t release_base = 0;

// Keeps the compiler from moving the flag stores across the access; the
// handler runs on this thread, so no hardware fence is needed.
inline void fence() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

[[noreturn]] void end_on_signal(int signo);

// The end that a signal asked for while an access was under way.
inline void end_if_deferred() {
    if (deferred_signal != 0) [[unlikely]]
        end_on_signal(deferred_signal);
}

void on_signal(int signo) {
    if (ending != 0) return;
    if (access_in_flight != 0) {
        deferred_signal = signo;
        return;
    }
    end_on_signal(signo);
}

// One line for standard error, built without stdio; a line longer than the
// buffer goes out in pieces.
class Line {
  public:
    Line& add(const char* text) {
        for (; *text != '\0'; ++text) {
            if (used_ == sizeof text_) flush();
            text_[used_++] = *text;
        }
        return *this;
    }
    // A file name as the failure report shows it: an escape sequence in it
    // would act on the terminal, so such bytes are written as \xNN.
    Line& add_escaped(const char* text) {
        static constexpr char hex[] = "0123456789ABCDEF";
        for (; *text != '\0'; ++text) {
            const auto c = static_cast<unsigned char>(*text);
            if (shown_as_is(c)) {
                const char one[2] = {static_cast<char>(c), '\0'};
                add(one);
            } else {
                const char code[5] = {'\\', 'x', hex[c >> 4], hex[c & 15], '\0'};
                add(code);
            }
        }
        return *this;
    }
    Line& add_number(std::uint32_t value) {
        char digits[10];
        unsigned count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        char text[11];
        for (unsigned i = 0; i < count; ++i)
            text[i] = digits[count - 1 - i];
        text[count] = '\0';
        return add(text);
    }
    void flush() {
        unsigned done = 0;
        while (done < used_) {
            const ssize_t wrote = ::write(STDERR_FILENO, text_ + done, used_ - done);
            if (wrote <= 0) break;  // nowhere to say it; the end goes on
            done += static_cast<unsigned>(wrote);
        }
        used_ = 0;
    }

  private:
    char text_[256];
    unsigned used_ = 0;
};

const char* signal_name(int signo) {
    switch (signo) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGPIPE:
            return "SIGPIPE";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

// The rest of "Error: CAUSE in FILE at scan N: the run stops; ...": where
// the run stood (scan N is the last one begun in the file) and what the
// pins were left at.
void say_where_the_run_stopped(Line& line, bool released) {
    if (!jtag_pins_driven()) {
        line.add(" before any JTAG pin was driven: the run stops\n").flush();
        return;
    }
    const char* file = scan_report.file;
    if (file == nullptr) {
        line.add(" before the first program file");
    } else {
        line.add(" in ").add_escaped(file);
        if (scan_report.scan_ordinal == 0) {
            line.add(" before its first scan");
        } else {
            line.add(" at scan ").add_number(scan_report.scan_ordinal);
        }
    }
    line.add(": the run stops; ");
    line.add(released ? "TCK, TMS and TDI are released" : "the JTAG pins are left as they were");
    if (file != nullptr) line.add("; the devices on the chain may be half programmed");
    line.add("\n").flush();
}

// A progress line on the terminal is wiped first.
void start_error_line(Line& line) {
    if (progress_mode() == PROGRESS_REDRAW) line.add("\r\x1b[K");
    line.add("Error: ");
}

[[noreturn]] void end_on_signal(int signo) {
    ending = 1;
    const bool released = release_jtag_pins();
    Line line;
    start_error_line(line);
    line.add("interrupted by ").add(signal_name(signo));
    say_where_the_run_stopped(line, released);
    _exit(128 + signo);
}

// The process is ending by itself (main has returned, or exit was called):
// the run is over and keeps what it left on the pins, whatever comes now.
void mark_run_over() {
    ending = 1;
}

// A write of the release: the pin's pattern to one of its registers.
void release_write(const PinAddress& pin, std::uint16_t offset, std::uint32_t pattern) {
    machine_port_out32(pin_port(pin, offset), pattern);
}

}  // namespace

int chain_release_arm(std::uint16_t probed_base) {
    // Once per run: nothing has been driven or asked for yet.
    release_base = probed_base;
    pins_driven = 0;
    deferred_signal = 0;
    ending = 0;
    // Once main has returned the run is no longer cut short by a signal.
    static const bool registered = std::atexit(mark_run_over) == 0;
    if (!registered) return ENOMEM;
    return catch_signals(CUT_SHORT_SIGNALS, CUT_SHORT_SIGNAL_COUNT, on_signal);
}

bool jtag_pins_driven() {
    return pins_driven != 0;
}

bool release_jtag_pins() {
    // The pins are driven only where the pin driver located them; a block
    // that is not the probed one is none the release may write to.
    if (!jtag_pins_driven() || release_base == 0 || gpio_base != release_base) return false;
    constexpr PinAddress tck = pin_address(ROLE_TCK);
    release_write(tck, GPIO_OUT_VAL, tck.clear_pattern);
    release_write(tck, GPIO_OUT_VAL, tck.clear_pattern);
    release_write(tck, GPIO_PULL_UP_EN, tck.clear_pattern);
    release_write(tck, GPIO_PULL_DOWN_EN, tck.set_pattern);
    release_write(tck, GPIO_OUT_EN, tck.clear_pattern);
    // Each pull is on before the output lets go, so no line floats.
    for (const std::uint8_t role : {ROLE_TMS, ROLE_TDI}) {
        const PinAddress pin = pin_address(role);
        release_write(pin, GPIO_PULL_DOWN_EN, pin.clear_pattern);
        release_write(pin, GPIO_PULL_UP_EN, pin.set_pattern);
        release_write(pin, GPIO_OUT_EN, pin.clear_pattern);
    }
    return true;
}

[[noreturn]] void end_run_on_msr_failure(const char* cause) {
    ending = 1;
    const bool released = release_jtag_pins();
    std::fflush(stdout);
    Line line;
    start_error_line(line);
    line.add(cause);
    say_where_the_run_stopped(line, released);
    std::exit(1);
}

std::uint32_t port_in32(std::uint16_t port) {
    access_in_flight = 1;
    fence();
    const std::uint32_t value = machine_port_in32(port);
    fence();
    access_in_flight = 0;
    fence();
    end_if_deferred();
    return value;
}

void port_out32(std::uint16_t port, std::uint32_t value) {
    access_in_flight = 1;
    fence();
    machine_port_out32(port, value);
    fence();
    pins_driven = 1;
    access_in_flight = 0;
    fence();
    end_if_deferred();
}

}  // namespace zok
