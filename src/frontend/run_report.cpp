// SPDX-License-Identifier: Apache-2.0
#include "frontend/run_report.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/record_file.h"
#include "core/escaped_text.h"
#include "core/file_facts.h"
#include "core/opcodes.h"
#include "core/scan_report.h"
#include "frontend/run_driver.h"

namespace zok {

namespace {

using WallClock = std::chrono::steady_clock;

// One record as it is put together: a heap buffer that grows, so a long
// file name or argument fits; a record the heap refuses is reported, not
// cut.
struct Line {
    // Owned by this object and null until the first growth. It is not terminated, so used is the
    // only measure of its length.
    char* text = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;
    // Once set it stays set and later pieces are dropped, so callers can append freely and leave
    // the one check to put_line.
    bool failed = false;

    ~Line() { std::free(text); }
    // Makes space for more bytes after used, or sets failed. It relies on used never exceeding
    // capacity, which keeps the subtraction from wrapping.
    bool room(std::size_t more) {
        if (failed) return false;
        if (capacity - used >= more) return true;
        std::size_t wanted = capacity < 512 ? 512 : capacity;
        // Doubles until the piece fits: with 500 of 512 bytes used and 100 wanted, 512 leaves 12,
        // so 1024 is asked for. The test inside stops before doubling could overflow size_t.
        while (wanted - used < more) {
            if (wanted > (static_cast<std::size_t>(-1) >> 2)) {
                failed = true;
                return false;
            }
            wanted *= 2;
        }
        auto* grown = static_cast<char*>(std::realloc(text, wanted));
        // A failed realloc leaves the old block allocated; text still points to it, so the
        // destructor frees it.
        if (grown == nullptr) {
            failed = true;
            return false;
        }
        text = grown;
        capacity = wanted;
        return true;
    }
    void raw(const char* piece) {
        const std::size_t length = std::strlen(piece);
        if (!room(length)) return;
        std::memcpy(text + used, piece, length);
        used += length;
    }
    // `"name":`, after a comma unless it is the first member.
    void key(const char* name) {
        // A record opens with a raw "{", so used is 1 exactly when no member has been written.
        // Names are not escaped and must be plain text.
        if (used > 1) raw(",");
        raw("\"");
        raw(name);
        raw("\":");
    }
    void string(const char* value, std::size_t length) {
        if (length > (static_cast<std::size_t>(-1) - 2) / 6 || !room(6 * length + 2)) {
            failed = true;
            return;
        }
        json_string(value, length, text, capacity, &used);
    }
    void string(const char* value) { string(value, std::strlen(value)); }
    void member(const char* name, const char* value) {
        key(name);
        if (value == nullptr) {
            raw("null");
        } else {
            string(value);
        }
    }
    void member(const char* name, unsigned long long value) {
        // The largest 64-bit value has 20 digits, so 24 characters hold it with its terminator.
        char digits[24];
        std::snprintf(digits, sizeof digits, "%llu", value);
        key(name);
        raw(digits);
    }
    void member_signed(const char* name, long value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%ld", value);
        key(name);
        raw(digits);
    }
    void member_null(const char* name) {
        key(name);
        raw("null");
    }
    void member_bool(const char* name, bool value) {
        key(name);
        raw(value ? "true" : "false");
    }
    // Seconds with microseconds: enough for a TCK cycle, short for a shift.
    void member_seconds(const char* name, double seconds) {
        char digits[40];
        // A negative time is written as zero.
        std::snprintf(digits, sizeof digits, "%.6f", seconds < 0 ? 0.0 : seconds);
        key(name);
        raw(digits);
    }
};

// The program file that runs, as the front end sees it; the loader's facts
// are in file_facts.
struct ProgramFile {
    // Borrowed from the caller, not copied: it must stay valid until report_program_end has run.
    const char* name = nullptr;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    // The engine's count at the start of the file; the file's own cycles are the difference from
    // it.
    std::uint64_t tck_at_start = 0;
    WallClock::time_point start;
};

// State of the one report, shared by all report functions. The setters fill in the echo, clock and
// command line before the run, report_run_start takes the starting marks, and each file's start
// and end calls update the rest until report_run_end writes the totals.
struct Report {
    // Negative means no report is open, and every function that would write a record tests for
    // that.
    int fd = -1;
    int argc = 0;
    char** argv = nullptr;
    // A command line set by report_set_command_line. When given_argv is not null it is recorded
    // instead of the one passed to report_run_start.
    int given_argc = 0;
    char** given_argv = nullptr;
    // Prefix of the line per file on standard error; null turns that line off. It works with or
    // without a report file.
    const char* echo = nullptr;
    const char* target_kind = nullptr;
    // Optional clock of the target. When null, the run record names the target "board" and gives
    // the wall time as target time.
    double (*target_seconds)() = nullptr;
    double target_at_start = 0;
    char start_utc[80] = {};
    WallClock::time_point start;
    std::uint64_t tck_at_start = 0;
    std::uint64_t scans = 0;
    std::uint32_t files_run = 0;
    bool wrote_failed = false;
    ProgramFile file;
};

Report report;

// Keeps what follows the last slash: "/usr/bin/zok" gives "zok". Without a path the name is "zok"
// too.
const char* tool_name(const char* path) {
    if (path == nullptr) return "zok";
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// A 16-bit value always takes four digits here, so the text is six characters and a terminator:
// 0xAB becomes "0x00AB".
void hex_word(char (&out)[8], std::uint16_t value) {
    std::snprintf(out, sizeof out, "0x%04X", static_cast<unsigned>(value));
}

// Closes the record and appends it in a single call, so a record that ran out of memory is not
// written even in part. json_string escapes line breaks inside values, which keeps each record on
// one line.
bool put_line(Line& line, const char** reason) {
    line.raw("}\n");
    if (line.failed) {
        *reason = "the record does not fit in memory";
        return false;
    }
    return record_file_append(report.fd, line.text, line.used, reason);
}

const char* result_word(ResultCode code) {
    if (code > 0) return nullptr;  // a USERCODE already programmed has no word
    // One static buffer serves all calls: the next call overwrites the word, so use it before
    // asking for another.
    static char word[32];
    result_message(code, word);
    return word;
}

// Adds the "failure" object to an open record. The caller must first know that scan_report holds a
// failed compare, since the fields are written without a check.
void failure_members(Line& line) {
    const CompareFailure& f = scan_report.failure;
    line.key("failure");
    line.raw("{");
    // Offset just past the nested "{". While used still equals it the object is empty and the next
    // member takes no comma; Line::key would put one there, because used is already above 1.
    const std::size_t open = line.used;
    // `key` counts a member as first only right after the record's "{".
    auto member_key = [&line, open](const char* name) {
        if (line.used > open) line.raw(",");
        line.raw("\"");
        line.raw(name);
        line.raw("\":");
    };
    char number[24];
    auto number_member = [&](const char* name, unsigned long long value) {
        std::snprintf(number, sizeof number, "%llu", value);
        member_key(name);
        line.raw(number);
    };
    auto string_member = [&](const char* name, const char* value) {
        member_key(name);
        if (value == nullptr) {
            line.raw("null");
        } else {
            line.string(value);
        }
    };
    // Any opcode other than SIR and SDR_CHAINED is reported as a plain SDR.
    string_member("scan", f.opcode == SIR           ? "SIR"
                          : f.opcode == SDR_CHAINED ? "SDR_CHAINED"
                                                    : "SDR");
    number_member("offset", f.opcode_offset);
    number_member("ordinal", f.scan_ordinal);
    string_member("register", f.instruction_register ? "IR" : "DR");
    number_member("bits", f.bits);
    string_member("comment", f.has_comment ? f.comment : nullptr);
    number_member("scans_since_comment", f.scans_since_comment);
    string_member("expected", f.expected);
    string_member("read", f.read);
    string_member("mask", f.mask);
    number_member("first_differing_bit", f.first_difference);
    number_member("expected_bit", f.expected_bit);
    number_member("read_bit", f.read_bit);
    string_member("hint", f.read_all_ones ? "every bit read is 1, as when TDO is stuck high or the "
                                            "chain is broken"
                          : f.read_all_zeros ? "every bit read is 0, as when TDO is stuck low or "
                                               "the chain is broken"
                                             : nullptr);
    number_member("compares", f.compares);
    number_member("tryloop_try", f.tryloop_try);
    number_member("tryloop_tries", f.tryloop_tries);
    // Outside a repeat, when repeat_passes is 0, the pass is written as 0 whatever repeat_pass
    // holds.
    number_member("repeat_pass", f.repeat_passes > 0 ? f.repeat_pass : 0u);
    number_member("repeat_passes", f.repeat_passes);
    line.raw("}");
}

// Measured on the steady clock, so setting the system time during a run does not change a
// duration.
double seconds_since(WallClock::time_point start) {
    return std::chrono::duration<double>(WallClock::now() - start).count();
}

void utc_now(char (&out)[80]) {
    const auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds come from the same reading of the clock, so the fraction belongs to
    // the second printed before it.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    // The player is single-threaded: gmtime's one buffer is its own.
    const std::tm* parts = std::gmtime(&seconds);
    if (parts == nullptr) {
        std::snprintf(out, sizeof out, "unknown");
        return;
    }
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", parts->tm_year + 1900,
                  parts->tm_mon + 1, parts->tm_mday, parts->tm_hour, parts->tm_min, parts->tm_sec,
                  millis % 1000u);
}

// Bytes that start a well-formed UTF-8 sequence at `p` (at most `left`),
// or 0 when the byte there is not the start of one.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
    const unsigned char c = p[0];
    std::size_t length = 0;
    // Allowed range of the second byte. Some lead bytes narrow it below: E0 80 80 is turned down
    // because its second byte is under A0, and ED A0 80 because it is above 9F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong form
        if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;   // no overlong form
        if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        // Covers stray continuation bytes, C0 and C1, which could only begin overlong forms, and
        // F5 and above.
        return 0;
    }
    // Must come before the reads of p[1] and beyond: a sequence cut off by the end of the text is
    // not read past it.
    if (left < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

// Prints one line on standard error, built up clause by clause: a fact the loader did not gather
// is left out, not shown as empty.
void echo_file(ResultCode result) {
    const ProgramFile& p = report.file;
    FileFacts& f = file_facts;
    std::fprintf(stderr, "%s: ", report.echo);
    print_escaped(stderr, p.name != nullptr ? p.name : "");
    std::fprintf(stderr, " (%lu of %lu):", static_cast<unsigned long>(p.index),
                 static_cast<unsigned long>(p.count));
    if (f.opened) std::fprintf(stderr, " %llu bytes,", static_cast<unsigned long long>(f.size));
    if (f.hashed) {
        // Finishing alters the hash, and report_program_end may still need it for the record, so a
        // copy is finished here.
        Sha256 copy = f.hash;
        char digest[65];
        sha256_finish(copy, digest);
        std::fprintf(stderr, " SHA-256 %s,", digest);
    }
    if (f.has_tag) {
        std::fputs(" tag ", stderr);
        char tag[9];
        // Only printable ASCII goes out as it is; other bytes become '?', so a tag cannot send
        // control codes to a terminal.
        for (int i = 0; i < 8; ++i) {
            const auto c = f.tag[i];
            tag[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        tag[8] = '\0';
        std::fprintf(stderr, "%s,", tag);
    }
    if (f.has_integrity) {
        std::fprintf(stderr, " integrity word 0x%04X stored, 0x%04X computed,",
                     static_cast<unsigned>(f.stored), static_cast<unsigned>(f.computed));
    }
    const char* word = result_word(result);
    std::fprintf(stderr, " %s; %lu scans, %llu TCK cycles, %.3f s\n",
                 word != nullptr ? word : "USERCODE already programmed",
                 static_cast<unsigned long>(scan_report.scan_ordinal),
                 static_cast<unsigned long long>(engine.tck_cycles - p.tck_at_start),
                 seconds_since(p.start));
    std::fflush(stderr);
}

}  // namespace

// Appends text as a quoted JSON string at out + *used. On success *used moves past the closing
// quote; on failure it keeps its value, though bytes after it may have been overwritten. No
// terminator is added, and *used must not exceed capacity on entry.
bool json_string(const char* text, std::size_t length, char* out, std::size_t capacity,
                 std::size_t* used) {
    std::size_t at = *used;
    auto put = [&](const char* piece, std::size_t n) {
        if (capacity - at < n) return false;
        std::memcpy(out + at, piece, n);
        at += n;
        return true;
    };
    if (!put("\"", 1)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        bool fits = true;
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            fits = put(escaped, 2);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            // The short escapes where JSON has them, \u00XX for the rest;
            // DEL too, so no control byte reaches a terminal that shows
            // the file.
            char escaped[8];
            const char* named = c == '\b'   ? "\\b"
                                : c == '\f' ? "\\f"
                                : c == '\n' ? "\\n"
                                : c == '\r' ? "\\r"
                                : c == '\t' ? "\\t"
                                            : nullptr;
            if (named != nullptr) {
                fits = put(named, 2);
            } else {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                fits = put(escaped, 6);
            }
            ++i;
        } else if (c < 0x80) {
            fits = put(text + i, 1);
            ++i;
        } else if (const std::size_t n = utf8_sequence(bytes + i, length - i); n != 0) {
            // A well-formed sequence is copied whole. For the bytes E2 82 22 the check fails, so
            // E2 and then 82 each become a replacement character, and 22 is still seen and escaped
            // as a quote.
            fits = put(text + i, n);
            i += n;
        } else {
            // JSON text is UTF-8: a byte that is no part of a character
            // (a name in another encoding, a damaged comment) becomes the
            // replacement character, one for each such byte.
            fits = put("\xEF\xBF\xBD", 3);
            ++i;
        }
        if (!fits) return false;
    }
    if (!put("\"", 1)) return false;
    *used = at;
    return true;
}

bool report_open(const char* path, const char** reason) {
    report.fd = record_file_open(path, reason);
    // The loader's facts are wanted when either the report or the echo uses them. Each function
    // that changes one of the two works this flag out again.
    file_facts_wanted = report.fd >= 0 || report.echo != nullptr;
    return report.fd >= 0;
}

bool report_on() {
    return report.fd >= 0;
}

// False when no report is open, so it can be asked for any argument without a check first.
bool report_is_file(const char* path) {
    return report.fd >= 0 && record_file_is(report.fd, path);
}

// Writes nothing itself. report_run_end also uses it to close the file after the last record.
void report_close_unwritten() {
    record_file_close(report.fd);
    report.fd = -1;
    file_facts_wanted = report.echo != nullptr;
}

// Only the pointers are kept, so the arguments must live until report_run_end. Call it before
// report_run_start, which makes the choice between the two command lines.
void report_set_command_line(int argc, char** argv) {
    report.given_argc = argc;
    report.given_argv = argv;
}

void report_set_echo(const char* prefix) {
    report.echo = prefix;
    file_facts_wanted = report.fd >= 0 || prefix != nullptr;
}

void report_set_target_clock(const char* kind, double (*seconds)()) {
    report.target_kind = kind;
    report.target_seconds = seconds;
}

// Takes the marks that report_run_end subtracts from and clears the totals. It runs whether or not
// a report is open.
void report_run_start(int argc, char** argv) {
    report.argc = report.given_argv != nullptr ? report.given_argc : argc;
    report.argv = report.given_argv != nullptr ? report.given_argv : argv;
    utc_now(report.start_utc);
    report.start = WallClock::now();
    report.target_at_start = report.target_seconds != nullptr ? report.target_seconds() : 0.0;
    report.tck_at_start = engine.tck_cycles;
    report.scans = 0;
    report.files_run = 0;
}

void report_program_start(const char* name, std::uint32_t index, std::uint32_t count) {
    ProgramFile& p = report.file;
    // Starts from a fresh value so that nothing of the previous file is left over.
    p = ProgramFile{};
    p.name = name;
    p.index = index;
    p.count = count;
    p.tck_at_start = engine.tck_cycles;
    p.start = WallClock::now();
}

// Returns true when no report is open, as there was nothing to write; the totals and the echo are
// still handled. With a report open, false means the record was not written and *reason says why.
bool report_program_end(ResultCode result, const char** reason) {
    ++report.files_run;
    report.scans += scan_report.scan_ordinal;
    // Must stay ahead of the record: the echo finishes a copy of the hash, while the record below
    // finishes the hash itself.
    if (report.echo != nullptr) echo_file(result);
    if (report.fd < 0) return true;
    const ProgramFile& p = report.file;
    FileFacts& f = file_facts;
    Line line;
    line.raw("{");
    line.member("record", "file");
    line.member("name", p.name);
    line.member("index", static_cast<unsigned long long>(p.index));
    line.member("files", static_cast<unsigned long long>(p.count));
    // An opened file of zero bytes is recorded with a null size, the same as one that was not
    // opened.
    if (f.opened && f.size > 0) {
        line.member("size", static_cast<unsigned long long>(f.size));
    } else {
        line.member_null("size");
    }
    if (f.hashed) {
        char digest[65];
        sha256_finish(f.hash, digest);
        line.member("sha256", digest);
    } else {
        line.member_null("sha256");
    }
    if (f.has_tag) {
        line.key("tag");
        line.string(reinterpret_cast<const char*>(f.tag), sizeof f.tag);
    } else {
        line.member_null("tag");
    }
    if (f.has_integrity) {
        char word[8];
        hex_word(word, f.stored);
        line.member("integrity_stored", word);
        hex_word(word, f.computed);
        line.member("integrity_computed", word);
    } else {
        line.member_null("integrity_stored");
        line.member_null("integrity_computed");
    }
    line.member_signed("result", result);
    line.member("result_word", result_word(result));
    line.member("scans", static_cast<unsigned long long>(scan_report.scan_ordinal));
    line.member("tck_cycles", static_cast<unsigned long long>(engine.tck_cycles - p.tck_at_start));
    line.member_seconds("wall_time_s", seconds_since(p.start));
    // Both conditions are needed: the result must be a failed verification and scan_report must
    // hold the details of the compare.
    if (result == RESULT_VERIFY_FAIL && scan_report.failed) {
        failure_members(line);
    } else {
        line.member_null("failure");
    }
    return put_line(line, reason);
}

// Writes the totals as the last record and closes the report. A second call finds no open file and
// returns true without writing.
bool report_run_end(int exit_code, const char* verdict, const char** reason) {
    if (report.fd < 0) return true;
    Line line;
    line.raw("{");
    line.member("record", "run");
    line.member("tool", tool_name(report.argc > 0 ? report.argv[0] : nullptr));
    line.member("version", ZOK_VERSION);
    line.key("arguments");
    line.raw("[");
    // Argument 0 is left out because its base name is already the "tool" member. Array items have
    // no key, so the commas are placed here.
    for (int i = 1; i < report.argc; ++i) {
        if (i > 1) line.raw(",");
        line.string(report.argv[i]);
    }
    line.raw("]");
    if (engine.delay_percent != 0) {
        line.member("t_percent", static_cast<unsigned long long>(engine.delay_percent));
    } else {
        line.member_null("t_percent");
    }
    line.member("start_utc", report.start_utc);
    // Read once, so that on the board wall_time_s and target_time_s show the same figure.
    const double wall = seconds_since(report.start);
    line.member_seconds("wall_time_s", wall);
    if (report.target_seconds != nullptr) {
        line.member("target", report.target_kind);
        line.member_seconds("target_time_s", report.target_seconds() - report.target_at_start);
    } else {
        line.member("target", "board");
        line.member_seconds("target_time_s", wall);
    }
    line.member("tck_cycles",
                static_cast<unsigned long long>(engine.tck_cycles - report.tck_at_start));
    line.member("scans", static_cast<unsigned long long>(report.scans));
    line.member("files_run", static_cast<unsigned long long>(report.files_run));
    line.member("verdict", verdict);
    line.member_signed("exit_code", exit_code);
    // The outcome is kept before closing, so a failed write still reaches the caller while the
    // file is closed either way.
    const bool written = put_line(line, reason);
    report_close_unwritten();
    return written;
}

}  // namespace zok
