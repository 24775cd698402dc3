// SPDX-License-Identifier: Apache-2.0
#include "frontend/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/gpio.h"
#include "board/platform.h"
#include "core/console.h"
#include "core/progress.h"
#include "core/scan_report.h"
#include "frontend/run_report.h"
#include "progfile/program_file.h"

namespace zok {

namespace {

// Indexed by the negated result code, so the order is fixed: -1 finds "verification fail" and -5
// "option error". The longest word takes 23 characters with its terminator.
const char* const result_words[7] = {
    "pass",       "verification fail", "can't find the file",    "wrong file type",
    "file error", "option error",      "crc verification error",
};

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_OPTION = 251;  // the low byte of RESULT_OPTION_ERROR

// The first record of the run report that could not be written.
const char* report_failure = nullptr;

void print_banner() {
    std::printf("%17s%s\n", "", "The ZOK Project");
    std::printf("\n%13s%s", "", "ZOK Embedded Player ");
    std::printf("V%s\n", ZOK_VERSION);
    std::printf("\nFor daisy chain programming of all in-system programmable devices\n\n");
}

void print_usage() {
    std::printf("\nUsage: zok [option] zok_file [zok_file]\n");
    std::printf("Example: zok -t 10 zok_file1.zok zok_file2.zok\n");
    std::printf("option           -t:       Increase delay time by percent\n");
    std::printf("                 -t 25 \n");
    std::printf("                 example:  Increase delay time by 25 percent \n");
    std::printf("\n\n");
}

void lower_case(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

// A lower-cased copy of an argument; arguments of any length are kept whole.
struct Argument {
    // Null when the allocation failed; validate_arguments ends the run on that, while zok_main
    // falls back to the original argument.
    char* text = nullptr;
    explicit Argument(const char* source) {
        std::size_t length = std::strlen(source);
        text = static_cast<char*>(std::malloc(length + 1));
        if (text != nullptr) {
            std::memcpy(text, source, length + 1);
            lower_case(text);
        }
    }
    ~Argument() { std::free(text); }
    // A copy would free the same text twice.
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    bool is_delay_option() const { return text != nullptr && std::strcmp(text, "-t") == 0; }
};

bool has_zok_extension(const char* argument) {
    std::size_t length = std::strlen(argument);
    // A shorter name would put the start of the copy before the argument.
    if (length < 4) return false;
    char probe[5];
    // Five bytes take the terminator along: for "A.ZOK" the copy starts at index 1 and probe
    // becomes ".zok".
    std::memcpy(probe, argument + length - 4, 5);
    lower_case(probe);
    return std::strcmp(probe, ".zok") == 0;
}

// Validates every argument before any file is opened. Returns -1 when the
// command line is fine, else the exit code to end with. Counts the files.
int validate_arguments(int argc, char** argv, int* file_count) {
    *file_count = 0;
    for (int i = 1; i < argc; ++i) {
        Argument argument(argv[i]);
        if (argument.text == nullptr) return EXIT_USAGE;
        // Argument lower-cases its text, so -T counts as well.
        if (argument.is_delay_option() && i == 1) {
            ++i;
            if (i >= argc) {
                std::printf("Error: delay value not given\n\n");
                return EXIT_OPTION;
            }
            // Text that does not begin with a number gives 0 and is refused together with the
            // negative values.
            long value = std::strtol(argv[i], nullptr, 10);
            if (value <= 0) {
                std::printf("Error: delay value must be a number greater than zero\n\n");
                return EXIT_OPTION;
            }
            // delay_percent has 16 bits: 65536 would be stored as 0, which wait_delay takes as no
            // increase.
            if (value > 65535) {
                std::printf("Error: delay value must be at most 65535\n\n");
                return EXIT_OPTION;
            }
            engine.delay_percent = static_cast<std::uint16_t>(value);
            continue;
        }
        if (argument.is_delay_option()) {
            std::printf("Error: delay option -t must be the first argument\n\n");
            return EXIT_USAGE;
        }
        if (!has_zok_extension(argv[i])) {
            std::printf("Error: ZOK files must end with the extension *.zok\n\n");
            return EXIT_USAGE;
        }
        ++*file_count;
    }
    // Cannot be mistaken for one of the exit codes returned above, which are all positive.
    return -1;
}

}  // namespace

void result_message(ResultCode code, char* destination) {
    int index = -code;
    if (index < 0 || index > 6) index = 4;  // never reached: every negative code has a word
    std::strcpy(destination, result_words[index]);
}

int player_option_values(const char* argument) {
    return std::strcmp(argument, "--report") == 0 ? 1 : -1;
}

namespace {

// The run after the banner and the report: every line as the original
// tool prints it. `verdict` is set when a verdict box is printed.
int run_command_line(int argc, char** argv, const char** verdict) {
    if (argc < 2) {
        print_usage();
        return EXIT_USAGE;
    }
    const char* reason = nullptr;
    if (!platform_open(&reason)) {
        std::printf("Error: %s\n\n", reason != nullptr ? reason : "the board cannot be reached");
        return EXIT_USAGE;
    }
    board_init();

    int file_count = 0;
    int exit_code = validate_arguments(argc, argv, &file_count);
    if (exit_code >= 0) return exit_code;
    if (file_count == 0) {
        // Nothing to run is not a pass.
        print_usage();
        return EXIT_USAGE;
    }

    int kept = 0;
    std::uint32_t index = 0;
    for (int i = 1; i < argc; ++i) {
        Argument argument(argv[i]);
        if (argument.is_delay_option() && i == 1) {
            ++i;
            continue;
        }
        std::printf("Processing virtual machine file (%s)......\n\n",
                    argument.text != nullptr ? argument.text : argv[i]);
        ++index;
        progress_set_file(index, static_cast<std::uint32_t>(file_count));
        report_program_start(argv[i], index, static_cast<std::uint32_t>(file_count));
        // The file is opened by the name exactly as given: lower-casing it
        // would open another file, or none, on a case-sensitive file system.
        kept = run_program_file(argv[i]);
        // Where the compare failed goes to standard error; standard output
        // stays as it always was.
        if (kept == RESULT_VERIFY_FAIL) print_failure_report(false);
        if (!report_program_end(static_cast<ResultCode>(kept), &reason) &&
            report_failure == nullptr)
            report_failure = reason;
        if (kept < 0) break;
    }

    if (kept >= 0) {
        std::printf("+=======+\n| PASS! |\n+=======+\n\n");
        *verdict = "PASS";
    } else {
        char word[300];
        result_message(static_cast<ResultCode>(kept), word);
        std::printf("Failed due to %s\n\n", word);
        std::printf("+=======+\n| FAIL! |\n+=======+\n\n");
        *verdict = "FAIL";
    }
    return kept & 0xFF;
}

}  // namespace

int zok_main(int argc, char** argv) {
    console_line_buffered();
    // Options of this player's own come first and begin with "--": each of
    // them would fail the original tool's extension test, so no command
    // line that tool takes changes its meaning.
    const char* report_path = nullptr;
    const char* option_error = nullptr;
    int first = 1;
    while (first < argc && player_option_values(argv[first]) >= 0) {
        if (first + 1 >= argc) {
            option_error = "Error: --report needs a file name\n\n";
        } else if (report_path != nullptr) {
            option_error = "Error: --report is given twice\n\n";
        } else {
            report_path = argv[first + 1];
        }
        first += 2;
    }
    if (first > argc) first = argc;
    print_banner();
    if (option_error != nullptr) {
        std::printf("%s", option_error);
        return EXIT_USAGE;
    }
    const char* reason = nullptr;
    if (report_path != nullptr && !report_open(report_path, &reason)) {
        std::printf("Error: --report: cannot write %s: %s\n\n", report_path, reason);
        return EXIT_USAGE;
    }
    // A record appended to a program file would change the bytes it runs:
    // nothing at all is written then.
    for (int i = first; i < argc; ++i) {
        if (report_is_file(argv[i])) {
            report_close_unwritten();
            std::printf("Error: --report names the program file %s\n\n", argv[i]);
            return EXIT_USAGE;
        }
    }
    report_failure = nullptr;
    report_run_start(argc, argv);
    // The player's arguments, with the options taken out: argument 0 is
    // not looked at.
    const char* verdict = nullptr;
    int code = run_command_line(argc - (first - 1), argv + (first - 1), &verdict);
    if (!report_run_end(code, verdict, &reason) && report_failure == nullptr)
        report_failure = reason;
    if (report_failure != nullptr) {
        // The line keeps a record of every board: one that is not in the
        // record did not pass.
        std::printf("Error: --report: cannot write %s: %s\n\n", report_path, report_failure);
        if (code == 0 || code == 1) code = EXIT_USAGE;
    }
    std::fflush(stdout);
    return code;
}

}  // namespace zok
