// SPDX-License-Identifier: Apache-2.0
// A tool's output, chosen by what is at its path when it is opened:
//   "-"                               standard output (or standard error, see
//                                     OutputOptions)
//   nothing yet, or a regular file    a temporary file made beside it with
//                                     mkstemp, renamed over it by commit()
//   a symbolic link                   followed; its final target is replaced
//                                     the same way
//   a character or block device, a    opened and written in place: the node
//   FIFO, a socket                    stays what it is
//   a directory                       refused
//   /dev/stdout, /dev/fd/N,           the descriptor itself, as it is open
//   /proc/self/fd/N                   (appending, say); never replaced
// A regular file that is one of the tool's inputs is refused before
// anything is written. SIGINT, SIGTERM and SIGHUP remove a temporary file
// that is not yet committed before the process ends.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace zok::tools {

struct OutputOptions {
    // What "-" means: 1 standard output, 2 standard error.
    int dash_fd = 1;
    // For logs: a signal renames what has been written so far into place
    // instead of removing it.
    bool keep_on_signal = false;
    // Inputs that are not open: none of them may be replaced either.
    std::vector<std::string> input_paths;
};

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file when commit() was not reached.
    ~OutputFile();

    // false with "cannot write PATH: reason" in error, and nothing made.
    // input_fds: open descriptors of the tool's inputs.
    bool open(const std::string& path, std::string& error,
              std::initializer_list<int> input_fds = {}, const OutputOptions& options = {});

    // Buffered writes. A failed write is remembered and reported by
    // commit(); write() and print() also return false at once.
    bool write(const void* data, std::size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // For code that writes through stdio itself: its failures are seen by
    // commit() through the stream's error flag.
    std::FILE* stream() const { return file_; }
    // Only the temporary file can be rewritten at an earlier offset.
    bool seekable() const { return kind_ == Kind::replaced; }
    bool is_open() const { return file_ != nullptr; }

    // Flushes and closes (checked), then renames the temporary file into
    // place. false with "cannot write PATH: reason" in error; the temporary
    // file is removed and nothing at the path has changed.
    bool commit(std::string& error);
    // Drops what was written: the temporary file is removed.
    void discard();

    // The path as given, or "<stdout>"/"<stderr>": the name messages use.
    const std::string& name() const { return name_; }

  private:
    enum class Kind { none, standard, in_place, replaced };

    std::string failure(int error_number) const;
    bool open_descriptor(int descriptor, std::string& error, std::initializer_list<int> input_fds,
                         const OutputOptions& options);
    void unregister();

    Kind kind_ = Kind::none;
    std::FILE* file_ = nullptr;
    std::string name_;
    std::string target_;     // the final path, symbolic links resolved
    std::string temporary_;  // beside target_
    int slot_ = -1;          // in the table the signal handler cleans up
    int write_errno_ = 0;
};

// The output name a tool derives from its input: the input's name with
// `extension` (".svf", any case) replaced by ".zok", or ".zok" appended.
std::string derived_output_name(const std::string& input, const std::string& extension);

}  // namespace zok::tools
