// SPDX-License-Identifier: Apache-2.0
// Each man page against the executable it describes: its synopsis is the
// usage line of --help, its OPTIONS section names exactly the options the
// help names, and its version is the project's. The pages are written by
// hand; this keeps them from drifting away from the executables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace zok::test {
namespace {

// The words of a roff argument list: blank-separated, "..." quoted.
std::vector<std::string> roff_arguments(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i == text.size()) break;
        std::string word;
        if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            word =
                text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            i = close == std::string::npos ? text.size() : close + 1;
        } else {
            const std::size_t space = text.find(' ', i);
            word = text.substr(i, space == std::string::npos ? std::string::npos : space - i);
            i = space == std::string::npos ? text.size() : space;
        }
        words.push_back(word);
    }
    return words;
}

// The text of one roff line of the macros the pages use: font escapes
// dropped, \- a hyphen, .B and .I words joined by blanks, the alternating
// macros (.BR, .IR, ...) without.
std::string roff_text(const std::string& line) {
    std::string text;
    if (!line.empty() && line[0] == '.') {
        const std::size_t space = line.find(' ');
        const std::string macro = line.substr(1, space == std::string::npos ? space : space - 1);
        const std::vector<std::string> words =
            roff_arguments(space == std::string::npos ? "" : line.substr(space + 1));
        const bool alternating =
            macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos;
        if (macro != "B" && macro != "I" && !alternating) return "";
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0 && !alternating) text += ' ';
            text += words[i];
        }
    } else {
        text = line;
    }
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'f') {
                i += 2;  // \fB, \fI, \fR, \fP
                continue;
            }
            if (text[i + 1] == '-') {
                plain += '-';
                ++i;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

struct ManPage {
    std::string title_source;  // .TH title section date source manual
    std::string synopsis;      // rendered, blanks collapsed
    std::set<std::string> options;
};

// The option names in a text: a word of one or two hyphens and a letter
// on, at its start or after a blank, "[", "(", "," or "|".
std::set<std::string> option_names(const std::string& text) {
    const auto is_name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
    };
    std::set<std::string> names;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-') continue;
        if (i > 0 && std::string(" \t\n[(,|").find(text[i - 1]) == std::string::npos) continue;
        std::size_t letter = i + 1;
        if (letter < text.size() && text[letter] == '-') ++letter;
        if (letter >= text.size() || std::isalpha(static_cast<unsigned char>(text[letter])) == 0)
            continue;
        std::size_t end = letter;
        while (end < text.size() && is_name_char(text[end]))
            ++end;
        names.insert(text.substr(i, end - i));
        i = end;
    }
    return names;
}

std::string collapse_blanks(const std::string& text) {
    std::istringstream words(text);
    std::string word, joined;
    while (words >> word)
        joined.append(joined.empty() ? "" : " ").append(word);
    return joined;
}

ManPage read_man_page(const std::string& path) {
    ManPage page;
    std::istringstream lines(read_file(path));
    std::string line, section;
    bool option_header = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".TH ", 0) == 0) {
            const std::vector<std::string> words = roff_arguments(line.substr(4));
            if (words.size() > 3) page.title_source = words[3];
        } else if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
        } else if (section == "SYNOPSIS") {
            page.synopsis.append(" ").append(roff_text(line));
        } else if (section == "OPTIONS" && line == ".TP") {
            option_header = true;
            continue;
        } else if (option_header) {
            for (const std::string& n : option_names(roff_text(line)))
                page.options.insert(n);
        }
        option_header = false;
    }
    page.synopsis = collapse_blanks(page.synopsis);
    return page;
}

struct ManCase {
    const char* name;
    std::string path;
    std::vector<std::string> help_args;
    bool usage_line;  // --help has a "Usage: " line that the synopsis repeats
    std::set<std::string> beyond_help = {};  // options the page has and the help does not
};

// The label, for the test's name in listings.
void PrintTo(const ManCase& c, std::ostream* os) {
    *os << c.name;
}

class ManPages : public ::testing::TestWithParam<ManCase> {};

TEST_P(ManPages, MatchTheExecutable) {
    const ManCase& c = GetParam();
    // The hardware zok is run; on the board it runs over the real pins.
    if (std::string(c.name) == "zok" && access("/dev/cpu/0/msr", F_OK) == 0)
        GTEST_SKIP() << "this machine has an MSR device; the hardware zok must not reach it";
    const ManPage page = read_man_page(std::string(ZOK_SOURCE_DIR) + "/docs/man/" + c.name + ".1");
    EXPECT_EQ(page.title_source, std::string(c.name) + " " + ZOK_PROJECT_VERSION);

    const ProcessResult help = run_process(c.path, c.help_args);
    std::set<std::string> options = option_names(help.out);
    options.insert(c.beyond_help.begin(), c.beyond_help.end());
    EXPECT_EQ(page.options, options) << help.out;
    if (c.usage_line) {
        const std::size_t at = help.out.find("Usage: ");
        ASSERT_NE(at, std::string::npos) << help.out;
        const std::string usage = help.out.substr(at + 7, help.out.find('\n', at) - at - 7);
        EXPECT_EQ(page.synopsis, collapse_blanks(usage));
    }
}

std::vector<ManCase> man_cases() {
    std::vector<ManCase> cases = {
        {"zok-sim", ZOK_SIM_PATH, {"--help"}, true},
        {"zok-remote", ZOK_REMOTE_PATH, {"--help"}, true},
        {"zokdump", ZOKDUMP_PATH, {"--help"}, true},
        {"zokasm", ZOKASM_PATH, {"--help"}, true},
        {"svf2zok", SVF2ZOK_PATH, {"--help"}, true},
    };
#ifdef ZOK_PATH
    // The player's usage, printed when it is given nothing, stands for its
    // help: its wording is the player's own, so only the options compare,
    // and the options beyond the player's command line, which the usage
    // does not name.
    cases.push_back({"zok", ZOK_PATH, {}, false, {"--version", "--fast-pins", "--board-info"}});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Executables, ManPages, ::testing::ValuesIn(man_cases()),
                         [](const ::testing::TestParamInfo<ManCase>& p) {
                             std::string name = p.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace zok::test
