// SPDX-License-Identifier: Apache-2.0
#include "common/signal_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace zok::tools {

namespace {

struct Slot {
    // Published last and cleared first, so the handler never sees a half
    // made entry.
    std::atomic<const char*> temporary{nullptr};
    // Meaningful only while temporary is set; a freed slot keeps its old values until it is
    // reused.
    const char* target = nullptr;
    bool keep = false;
};

constexpr int SLOTS = 16;
Slot slots[SLOTS];
std::atomic<bool> installed{false};
std::atomic<void (*)()> first_of_all{nullptr};

extern "C" void clean_up_and_die(int signal_number) {
    if (void (*first)() = first_of_all.load(std::memory_order_acquire)) first();
    for (Slot& slot : slots) {
        const char* temporary = slot.temporary.load(std::memory_order_acquire);
        if (temporary == nullptr) continue;
        // rename and unlink are async-signal-safe; nothing here allocates.
        if (slot.keep) {
            ::rename(temporary, slot.target);
        } else {
            ::unlink(temporary);
        }
    }
    // The signal is blocked while its handler runs, so the raised one stays pending and ends the
    // process by the default action once the handler returns.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handlers() {
    if (installed.exchange(true)) return;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(signal_number, nullptr, &old);
        // An ignored signal (nohup) stays ignored; a handler of the tool's
        // own stays in charge.
        if (old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = clean_up_and_die;
        sigemptyset(&action.sa_mask);
        // Blocking all three keeps a second signal from interrupting the cleanup halfway.
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGHUP);
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

void on_signal_first(void (*first)()) {
    // Stored before installation, so a signal arriving right afterwards already finds the
    // function.
    first_of_all.store(first, std::memory_order_release);
    install_handlers();
}

int register_temporary(const char* temporary, const char* target, bool keep_on_signal) {
    install_handlers();
    for (int i = 0; i < SLOTS; ++i) {
        Slot& slot = slots[i];
        if (slot.temporary.load(std::memory_order_acquire) != nullptr) continue;
        slot.target = target;
        slot.keep = keep_on_signal;
        slot.temporary.store(temporary, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregister_temporary(int slot) {
    // The -1 of a failed registration is ignored here.
    if (slot >= 0 && slot < SLOTS) slots[slot].temporary.store(nullptr, std::memory_order_release);
}

}  // namespace zok::tools
