// SPDX-License-Identifier: Apache-2.0
// A tool's output, chosen by what is at its path when it is opened:
//   "-"                               standard output (or standard error, see
//                                     OutputOptions)
//   nothing yet, or a regular file    a program file: an unnamed file made
//                                     beside it (O_TMPFILE; where the file
//                                     system has none, a hidden name of
//                                     mkstemp's), put in its place by
//                                     commit(); a log: the file itself,
//                                     emptied or appended to, written as it
//                                     grows
//   a symbolic link                   followed; its final target is written
//                                     the same way
//   a character or block device, a    opened and written in place: the node
//   FIFO, a socket                    stays what it is
//   a directory                       refused
//   /dev/stdout, /dev/fd/N,           the descriptor itself, as it is open
//   /proc/self/fd/N                   (appending, say); never replaced
// A regular file that is one of the tool's inputs is refused before
// anything is written. SIGINT, SIGTERM and SIGHUP remove a named temporary
// file that is not yet committed before the process ends; an unnamed one
// goes with the process whatever ends it. Write errors are kept with their
// errno, also those of code that writes through stream().
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace zok::tools {

struct OutputOptions {
    // What "-" means: 1 standard output, 2 standard error.
    int dash_fd = 1;
    // For logs: the file at the path is written in place as records come,
    // so it can be followed while it grows (tail -f); emptied first unless
    // `append`.
    bool in_place = false;
    bool append = false;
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
    // The descriptor under stream(), for writes that bypass its buffer.
    int descriptor() const { return channel_.fd; }
    // The first write that failed, as its errno (0: none so far).
    int error() const { return write_errno_ != 0 ? write_errno_ : channel_.error; }

    // Flushes and closes (checked), then renames the temporary file into
    // place. false with "cannot write PATH: reason" in error; the temporary
    // file is removed and nothing at the path has changed.
    bool commit(std::string& error);
    // Drops what was written: the temporary file is removed.
    void discard();

    // The path as given, or "<stdout>"/"<stderr>": the name messages use.
    const std::string& name() const { return name_; }

    // The stream's writes go through this, so their errno is kept.
    struct Channel {
        int fd = -1;
        int error = 0;
    };

  private:
    enum class Kind { none, standard, in_place, replaced };

    std::string failure(int error_number) const;
    bool attach(int fd, std::string& error);
    void write_through();
    bool open_log(const struct ::stat* existing, std::string& error,
                  std::initializer_list<int> input_fds, const OutputOptions& options);
    bool open_unnamed(const std::string& directory, mode_t mode);
    int link_into_place();
    bool open_descriptor(int descriptor, std::string& error, std::initializer_list<int> input_fds,
                         const OutputOptions& options);
    void unregister();

    Kind kind_ = Kind::none;
    std::FILE* file_ = nullptr;
    std::string name_;
    std::string target_;     // the final path, symbolic links resolved
    std::string temporary_;  // beside target_
    bool unnamed_ = false;   // the temporary file is an O_TMPFILE one
    int slot_ = -1;          // in the table the signal handler cleans up
    int write_errno_ = 0;
    Channel channel_;
};

// The output name a tool derives from its input: the input's name with
// `extension` (".svf", any case) replaced by ".zok", or ".zok" appended.
std::string derived_output_name(const std::string& input, const std::string& extension);

// For -v: "TOOL: wrote PATH: N bytes, integrity word 0xXXXX, tag T" on
// standard error about the program file just written ("standard output"
// for "-").
void note_written(const char* tool, const std::string& path);

// Whether two output paths lead to one file: the same regular file (or
// name yet to be made), or the same descriptor of this process. "-" and
// devices, FIFOs and sockets are never "one file": writing them twice
// replaces nothing.
bool same_output(const std::string& a, const std::string& b);

}  // namespace zok::tools
