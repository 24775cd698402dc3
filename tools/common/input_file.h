// SPDX-License-Identifier: Apache-2.0
// A tool's input: a named file or, for "-", standard input.
#pragma once

#include <cstdio>
#include <string>

namespace zok::tools {

// The name messages use for an input: the path, or "<stdin>" for "-".
std::string input_name(const std::string& path);

class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens path for reading ("-": standard input). false with "cannot open
    // PATH: reason" in error; a directory is refused.
    bool open(const std::string& path, std::string& error);
    // Makes the input seekable, for a tool that reads it twice: anything but
    // a regular file is first copied into an anonymous temporary file,
    // which goes away with the process however it ends.
    bool spool(std::string& error);
    // The whole rest of the input; false with "cannot read NAME: reason".
    bool read_all(std::string& text, std::string& error);

    std::FILE* stream() const { return file_; }
    // The path, or "<stdin>" for standard input: the name messages use.
    const std::string& name() const { return name_; }
    bool is_stdin() const { return file_ == stdin; }

  private:
    std::FILE* file_ = nullptr;
    std::string name_;
};

}  // namespace zok::tools
