// SPDX-License-Identifier: Apache-2.0
// The documents work as written: every command in README.md, docs/*.md and
// the comments of examples/* is run, in a copy of the source tree beside
// the build, as a user who has built the project would run it.
//
// How a document says what is run:
// - A fenced block whose info string is `sh` is a command block. Each runs
//   in a new `bash -e -o pipefail` from the top of the tree, in document
//   order, and must exit 0. The build's executables are on PATH under their
//   names (zok-sim, zok-remote, zokdump, zokasm, svf2zok) and under build/release/.
//   Background jobs are stopped when the block ends.
// - A line just before the fence changes that:
//     <!-- doc-test: not run: REASON -->   not run; REASON is printed (a
//                                          command that needs the board, or
//                                          builds the project)
//     <!-- doc-test: needs PROGRAM -->     not run when PROGRAM is missing
//     <!-- doc-test: exit N -->            must exit N
//     <!-- doc-test: output -->            (on any block) its text must be
//                                          in the standard output of the
//                                          command block before it
// - A block whose info string is `LANG file=NAME` (`toml file=board.toml`)
//   is written to NAME before the document's first command runs.
// - In examples/*, a comment line `#   $ COMMAND` is a command.
// A new document, block or example is picked up without a change here. A
// block that builds (cmake, ctest, run.sh) must be marked not run: run here
// it would build and test the copy, this test included.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/background_process.h"
#include "support/process.h"

namespace zok::test {
namespace {

namespace fs = std::filesystem;

struct Block {
    int line = 0;  // of the opening fence, or of the command in an example
    std::string info;
    std::string text;
    std::string marker;  // the doc-test marker before it, if any
};

struct Document {
    std::string name;  // relative to the source tree
    std::vector<Block> blocks;
};

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string after(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0 ? trim(text.substr(prefix.size())) : std::string();
}

// "<!-- doc-test: WHAT -->": WHAT, or nullopt for any other line.
std::optional<std::string> marker_of(const std::string& line) {
    const std::string stripped = trim(line);
    const std::string open = "<!--", close = "-->";
    if (stripped.rfind(open, 0) != 0 || stripped.size() < open.size() + close.size() ||
        stripped.compare(stripped.size() - close.size(), close.size(), close) != 0) {
        return std::nullopt;
    }
    const std::string inside =
        trim(stripped.substr(open.size(), stripped.size() - open.size() - close.size()));
    if (inside.rfind("doc-test:", 0) != 0) return std::nullopt;
    return after(inside, "doc-test:");
}

// Fenced blocks and the marker line before each.
std::vector<Block> markdown_blocks(const std::string& text) {
    std::vector<Block> blocks;
    std::optional<Block> open;
    std::string fence;
    std::string previous;
    int number = 0;
    for (const std::string& line : lines_of(text)) {
        ++number;
        if (open) {
            if (trim(line).rfind(fence, 0) == 0 &&
                trim(line).find_first_not_of('`') == std::string::npos) {
                blocks.push_back(*open);
                open.reset();
            } else {
                open->text.append(line).append("\n");
            }
            continue;
        }
        const std::string stripped = trim(line);
        if (stripped.rfind("```", 0) == 0) {
            fence = stripped.substr(0, stripped.find_first_not_of('`'));
            open = Block{number, trim(stripped.substr(fence.size())), "", ""};
            if (const auto marker = marker_of(previous)) open->marker = *marker;
        }
        previous = line;
    }
    return blocks;
}

// `#   $ COMMAND` comment lines of an example.
std::vector<Block> example_commands(const std::string& text) {
    std::vector<Block> blocks;
    int number = 0;
    for (const std::string& line : lines_of(text)) {
        ++number;
        if (line.size() < 2 || line[0] != '#' || (line[1] != ' ' && line[1] != '\t')) continue;
        const std::string command = after(trim(line.substr(1)), "$ ");
        if (!command.empty()) blocks.push_back(Block{number, "sh", command + "\n", ""});
    }
    return blocks;
}

// "LANG file=NAME": NAME.
std::string file_of(const std::string& info) {
    const std::size_t at = info.find(" file=");
    return at == std::string::npos ? std::string() : trim(info.substr(at + 6));
}

// Whether a command block builds: run here, it would build and test the
// copy, this test included.
bool builds(const std::string& text) {
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (std::string(" \t\n;&|()").find(c) == std::string::npos) {
            word.push_back(c);
            continue;
        }
        const auto ends = [&word](const std::string& tail) {
            return word.size() >= tail.size() &&
                   word.compare(word.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (word == "cmake" || word == "ctest" || ends("run.sh") || ends(".ci/run")) return true;
        word.clear();
    }
    return false;
}

std::vector<Document> documents() {
    const fs::path source(ZOK_SOURCE_DIR);
    std::vector<Document> all;
    auto add = [&](const fs::path& path, bool markdown) {
        const std::string text = read_file(path.string());
        Document d{fs::relative(path, source).string(),
                   markdown ? markdown_blocks(text) : example_commands(text)};
        if (!d.blocks.empty()) all.push_back(std::move(d));
    };
    add(source / "README.md", true);
    std::vector<fs::path> paths;
    for (const char* folder : {"docs", "examples"}) {
        for (const auto& entry : fs::directory_iterator(source / folder))
            if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        if (path.parent_path().filename() == "docs" && path.extension() != ".md") continue;
        add(path, path.parent_path().filename() == "docs");
    }
    return all;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path == nullptr ? "" : path;
    std::size_t at = 0;
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        std::error_code error;
        if (fs::exists(fs::path(dirs.substr(at, end - at)) / program, error)) return true;
        at = end + 1;
    }
    return false;
}

// A copy of the source tree after a build: what the documents' commands
// see. The build's executables stay where they are; the copy links to them.
class Tree {
  public:
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "zok-docs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make " << pattern;
            return;
        }
        base_ = pattern;
        const fs::path source(ZOK_SOURCE_DIR);
        const fs::path build(ZOK_BUILD_DIR);
        const fs::path top = root();
        fs::create_directories(top);
        for (const auto& entry : fs::directory_iterator(source)) {
            const std::string name = entry.path().filename().string();
            if (name == ".git" || name.rfind("build", 0) == 0) continue;
            fs::copy(entry.path(), top / name,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        const fs::path release = top / "build" / "release";
        fs::create_directories(release);
        fs::create_directory_symlink(build / "tools", release / "tools");
        fs::create_directory_symlink(build / "src", release / "src");
        fs::copy(build / "examples", release / "examples", fs::copy_options::recursive);
        if (fs::exists(source.parent_path() / "shared")) {
            fs::create_directory_symlink(source.parent_path() / "shared", base_ / "shared");
        }
        fs::create_directory(base_ / "bin");
        for (const char* tool :
             {"tools/zok-sim/zok-sim", "tools/zok-remote/zok-remote", "tools/zokdump/zokdump",
              "tools/zokasm/zokasm", "tools/svf2zok/svf2zok", "src/zok"}) {
            if (fs::exists(build / tool)) {
                fs::create_symlink(build / tool, base_ / "bin" / fs::path(tool).filename());
            }
        }
    }
    ~Tree() {
        std::error_code error;
        if (!base_.empty()) fs::remove_all(base_, error);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    fs::path root() const { return base_ / "zok"; }
    fs::path bin() const { return base_ / "bin"; }

  private:
    fs::path base_;
};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') {
            q.append("'\\''");
        } else {
            q.push_back(c);
        }
    }
    return q.append("'");
}

class Docs : public ::testing::TestWithParam<Document> {};

void PrintTo(const Document& d, std::ostream* out) {
    *out << d.name;
}

TEST_P(Docs, EveryCommandWorksAsWritten) {
    const Document& doc = GetParam();
    Tree tree;
    for (const Block& b : doc.blocks) {
        const std::string file = file_of(b.info);
        if (!file.empty()) std::ofstream(tree.root() / file, std::ios::binary) << b.text;
    }
    std::string last_out;
    for (const Block& b : doc.blocks) {
        const std::string where = doc.name + ":" + std::to_string(b.line);
        SCOPED_TRACE(where);
        if (b.marker == "output") {
            EXPECT_NE(last_out.find(b.text), std::string::npos)
                << "not in the output of the command before it:\n"
                << b.text << "output:\n"
                << last_out;
            continue;
        }
        if (b.info != "sh") {
            EXPECT_EQ(b.marker, "") << "a doc-test marker on a block that is not run";
            continue;
        }
        int expected_exit = 0;
        if (b.marker.rfind("not run:", 0) != 0 && builds(b.text)) {
            ADD_FAILURE() << "a command that builds: mark it <!-- doc-test: not run: REASON -->\n"
                          << b.text;
            continue;
        }
        if (b.marker.rfind("not run:", 0) == 0) {
            const std::string reason = trim(b.marker.substr(8));
            EXPECT_NE(reason, "") << "a block not run must say why";
            std::cout << where << ": not run: " << reason << "\n";
            continue;
        }
        const std::string needs = after(b.marker, "needs ");
        const std::string exit = after(b.marker, "exit ");
        if (!needs.empty()) {
            if (!on_path(needs)) {
                std::cout << where << ": not run: " << needs << " is not installed\n";
                continue;
            }
        } else if (!exit.empty() && exit.find_first_not_of("0123456789") == std::string::npos) {
            expected_exit = std::stoi(exit);
        } else {
            EXPECT_EQ(b.marker, "") << "unknown doc-test marker";
        }
        const std::string script =
            "set -eo pipefail\nexport PATH=" + quoted(tree.bin().string()) +
            ":\"$PATH\"\n"
            "trap 'set +e; jobs=$(jobs -p); [ -z \"$jobs\" ] || kill $jobs; wait' EXIT\n" +
            b.text;
        // timeout stops the block's whole process group, background jobs
        // included.
        BackgroundProcess shell("timeout", {"-k", "5", "100", "bash", "-c", script},
                                tree.root().string());
        const ProcessResult r = shell.wait(std::chrono::seconds(120));
        EXPECT_NE(r.exit_code, 124) << "still running after 100 s";
        EXPECT_EQ(r.exit_code, expected_exit) << b.text << "standard output:\n"
                                              << r.out << "standard error:\n"
                                              << r.err;
        last_out = r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, Docs, ::testing::ValuesIn(documents()),
                         [](const ::testing::TestParamInfo<Document>& param) {
                             std::string name = param.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace zok::test
