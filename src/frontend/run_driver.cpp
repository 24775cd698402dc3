// SPDX-License-Identifier: Apache-2.0
#include "frontend/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/gpio.h"
#include "board/platform.h"
#include "core/console.h"
#include "core/scan_report.h"
#include "progfile/program_file.h"

namespace zok {

namespace {

const char* const result_words[7] = {
    "pass",       "verification fail", "can't find the file",    "wrong file type",
    "file error", "option error",      "crc verification error",
};

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_OPTION = 251;  // the low byte of RESULT_OPTION_ERROR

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
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    bool is_delay_option() const { return text != nullptr && std::strcmp(text, "-t") == 0; }
};

bool has_zok_extension(const char* argument) {
    std::size_t length = std::strlen(argument);
    if (length < 4) return false;
    char probe[5];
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
        if (argument.is_delay_option() && i == 1) {
            ++i;
            if (i >= argc) {
                std::printf("Error: delay value not given\n\n");
                return EXIT_OPTION;
            }
            long value = std::strtol(argv[i], nullptr, 10);
            if (value <= 0) {
                std::printf("Error: delay value must be a number greater than zero\n\n");
                return EXIT_OPTION;
            }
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
    return -1;
}

}  // namespace

void result_message(ResultCode code, char* destination) {
    int index = -code;
    if (index < 0 || index > 6) index = 4;  // never reached: every negative code has a word
    std::strcpy(destination, result_words[index]);
}

int zok_main(int argc, char** argv) {
    console_line_buffered();
    print_banner();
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
    for (int i = 1; i < argc; ++i) {
        Argument argument(argv[i]);
        if (argument.is_delay_option() && i == 1) {
            ++i;
            continue;
        }
        std::printf("Processing virtual machine file (%s)......\n\n",
                    argument.text != nullptr ? argument.text : argv[i]);
        // The file is opened by the name exactly as given: lower-casing it
        // would open another file, or none, on a case-sensitive file system.
        kept = run_program_file(argv[i]);
        // Where the compare failed goes to standard error; standard output
        // stays as it always was.
        if (kept == RESULT_VERIFY_FAIL) print_failure_report(false);
        if (kept < 0) break;
    }

    if (kept >= 0) {
        std::printf("+=======+\n| PASS! |\n+=======+\n\n");
    } else {
        char word[300];
        result_message(static_cast<ResultCode>(kept), word);
        std::printf("Failed due to %s\n\n", word);
        std::printf("+=======+\n| FAIL! |\n+=======+\n\n");
    }
    std::fflush(stdout);
    return kept & 0xFF;
}

}  // namespace zok
