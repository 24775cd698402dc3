// SPDX-License-Identifier: Apache-2.0
// Every tool that writes a file, against every kind of node that can be at
// its output path: what each gets, that the node stays what it was, and
// that no temporary file is left; then interrupted runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "support/background_process.h"
#include "support/process.h"

namespace zok::test {
namespace {

namespace fs = std::filesystem;

// One tool, or one output option of zok-sim, as a test parameter. The node table does not know the
// tools; what differs between them is held here.
struct Tool {
    std::string label;
    std::string program;
    std::string input;  // its name in the sandbox
    // Written into a fresh sandbox for each row, and compared afterwards where the output path is
    // the input itself.
    std::string input_bytes;
    // A function rather than a fixed list, because the output's place differs: after the input
    // with -o, before it with --trace and --scan-log.
    std::function<std::vector<std::string>(const std::string& in, const std::string& out)> args;
    // Exit code when the output cannot be written: 1 for svf2zok, zokasm and zokdump, 2 for
    // zok-sim.
    int error_exit;
    bool dash_is_stderr;  // zok-sim's logs: standard output is the player's
};

std::string source_file(const std::string& name) {
    return read_file(std::string(ZOK_SOURCE_DIR) + "/" + name);
}

// Reads from the build tree, so the examples must have been built before the tests start.
std::string built_example(const std::string& name) {
    return read_file(std::string(ZOK_BUILD_DIR) + "/examples/" + name);
}

std::vector<Tool> tools() {
    auto dash_o = [](const std::string& in, const std::string& out) {
        return std::vector<std::string>{in, "-o", out};
    };
    return {
        {"svf2zok", SVF2ZOK_PATH, "in.svf", source_file("examples/idcode-check.svf"), dash_o, 1,
         false},
        {"zokasm", ZOKASM_PATH, "in.zasm", source_file("examples/demo.zasm"), dash_o, 1, false},
        {"zokdump", ZOKDUMP_PATH, "in.zok", built_example("demo.zok"), dash_o, 1, false},
        {"zok_sim_trace", ZOK_SIM_PATH, "in.zok", built_example("demo.zok"),
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"--trace", out, in};
         },
         2, true},
        {"zok_sim_scan_log", ZOK_SIM_PATH, "in.zok", built_example("scratch.zok"),
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"--scan-log", out, in};
         },
         2, true},
        {"zok_sim_vcd", ZOK_SIM_PATH, "in.zok", built_example("demo.zok"),
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"--vcd", out, in};
         },
         2, true},
    };
}

// GoogleTest finds this by argument type and prints the label for a parameter; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const Tool& tool, std::ostream* out) {
    *out << tool.label;
}

// Collects whatever a FIFO or a listening socket receives, on a thread of
// its own, until the writer closes or, when the tool is done, nothing more
// is waiting. The node is opened at once, so a tool that wrongly replaces
// it cannot leave the thread waiting for a writer that never comes.
class Receiver {
  public:
    // With O_NONBLOCK the open for reading returns without waiting for a writer. As the reading
    // end is then open before the tool starts, the tool's open for writing need not wait either.
    static std::unique_ptr<Receiver> fifo(const std::string& path) {
        return std::unique_ptr<Receiver>(
            new Receiver(::open(path.c_str(), O_RDONLY | O_NONBLOCK), false));
    }
    // bind makes the socket node at path and listen lets connections queue, both before this
    // returns. A tool can therefore connect even if the thread has not reached accept4 yet.
    static std::unique_ptr<Receiver> socket(const std::string& path) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than the field is copied into a zeroed struct, so the path stays
        // terminated. A path that does not fit would be cut, so sandbox paths must stay short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0) {
            ADD_FAILURE() << "cannot listen on " << path;
        }
        return std::unique_ptr<Receiver>(new Receiver(listener, true));
    }
    // For a test that ends without calling received(): destroying a thread that is still joinable
    // would terminate the program. After received() the thread is no longer joinable and nothing
    // is left to do.
    ~Receiver() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // What arrived; called once the tool has ended.
    std::string received() {
        done_ = true;
        // data_ has no lock; the join is what makes it readable here. It also means one call per
        // Receiver, as a second join would throw.
        thread_.join();
        return data_;
    }

  private:
    // The thread starts inside the constructor and uses done_ and data_ at once.
    Receiver(int fd, bool listening) : thread_([this, fd, listening] { run(fd, listening); }) {}

    // Owns fd and closes it at the end. For a socket fd is the listener and the data comes from an
    // accepted connection; for a FIFO fd is the data itself.
    void run(int fd, bool listening) {
        int data_fd = listening ? -1 : fd;
        for (;;) {
            if (listening && data_fd < 0) {
                data_fd = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
                if (data_fd < 0) {
                    // The tool has ended and never connected: stop with no data, so that the
                    // comparison fails instead of the test hanging.
                    if (done_) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
            }
            pollfd p{data_fd, POLLIN, 0};
            // Read before the poll and the read, not after. If the tool had already ended and the
            // read still finds nothing, nothing more can come; a flag looked up afterwards could
            // turn true just after the last bytes arrived and lose them.
            const bool finishing = done_;
            ::poll(&p, 1, 20);
            char block[65536];
            // The descriptor does not block: -1 means that nothing is waiting at the moment, and
            // the loop goes round again unless it is finishing.
            const ssize_t got = ::read(data_fd, block, sizeof block);
            if (got > 0) {
                data_.append(block, static_cast<std::size_t>(got));
                // Data may be followed by more, so the end is considered only after a read that
                // brings none, even when the tool is done.
                continue;
            }
            // 0 is the end on a socket; on a FIFO also "no writer yet",
            // unless one came and went.
            if ((got == 0 && (listening || (p.revents & POLLHUP) != 0)) || finishing) break;
        }
        // A FIFO has data_fd equal to fd, so it is closed once, below; an accepted connection is
        // closed in addition to its listener.
        if (data_fd >= 0 && data_fd != fd) ::close(data_fd);
        if (fd >= 0) ::close(fd);
    }

    // Set by the test's thread and read by the receiver's, hence atomic. Keep thread_ the last
    // member: members are built in order of declaration, and the thread needs the other two ready.
    std::atomic<bool> done_{false};
    std::string data_;
    std::thread thread_;
};

// What a row's setup hands to the run and then to its check. receiver is null except in the FIFO
// and socket rows.
struct Prepared {
    std::string output;  // the path given to the tool
    ProcessOptions options;
    std::shared_ptr<Receiver> receiver;
};

// lstat does not follow a link, so a link replaced by a regular file shows up as a changed type. 0
// means nothing is there.
mode_t file_type(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Makes a character device node, which needs privileges; rows that use it set needs_root.
bool make_node(const std::string& path, unsigned major, unsigned minor) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

// The device numbers of the node itself; they tell the original node from another device of the
// same type.
dev_t device_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_rdev : 0;
}

// Uses stat, so unlike file_type it follows a link and gives the mode of its target.
mode_t permissions(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

mode_t current_umask() {
    // The mask can only be read by setting it, so it is 0 for a moment and then put back. It
    // belongs to the whole process: no other thread may create files meanwhile.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// One row of the table: what is at the output path, how the run must end, and what must be true
// afterwards.
struct Case {
    const char* label;
    // Makes what is at the output path.
    std::function<Prepared(const Sandbox&, const Tool&)> setup;
    // Empty: the run succeeds. Otherwise the reason after "cannot write
    // OUTPUT: ".
    std::string reason;
    // reference is the output the same tool wrote to a plain new file; rows whose run succeeds
    // compare against it.
    std::function<void(const Sandbox&, const Tool&, const ProcessResult&, Prepared&,
                       const std::string& reference)>
        check;
    bool needs_root = false;   // mknod
    bool stdout_only = false;  // not for a tool whose "-" is standard error
};

// A link that names the tool's own standard output, which a shell opened
// for appending to a log: the output goes to the end of the log through
// that descriptor, and neither the log nor the link is replaced.
Case descriptor_link(const char* label, const char* target) {
    return {label,
            [target](const Sandbox& box, const Tool&) {
                box.write("log", "an earlier line\n");
                fs::create_symlink(target, box.at("out"));
                Prepared p{"out", {}, {}};
                // Standard output is the log, so descriptor 1, which the link names, leads to the
                // log too.
                p.options.stdout_path = box.at("log");
                p.options.stdout_append = true;
                return p;
            },
            "",
            [target](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&,
                     const std::string& reference) {
                // The earlier line must survive in front: a tool that truncated the log, or wrote
                // from its start, would lose it.
                EXPECT_EQ(box.read("log"), "an earlier line\n" + reference);
                ASSERT_EQ(file_type(box.at("out")), S_IFLNK);
                EXPECT_EQ(fs::read_symlink(box.at("out")), target);
            },
            false,
            true};
}

// Each row is set up in a sandbox of its own, so rows may reuse names such as "out" and "full" and
// do not depend on their order.
std::vector<Case> cases() {
    return {
        descriptor_link("link to /proc/self/fd/1", "/proc/self/fd/1"),
        descriptor_link("link to /dev/fd/1", "/dev/fd/1"),
        {"new name",
         [](const Sandbox&, const Tool&) {
             return Prepared{"out", {}, {}};
         },
         "",
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&,
            const std::string& reference) {
             EXPECT_EQ(box.read("out"), reference);
             // The mode an ordinary new file gets: 0644 under a umask of 022. An output left with
             // the narrow mode typical of temporary files would fail here.
             EXPECT_EQ(permissions(box.at("out")), 0666 & ~current_umask());
         }},
        {"regular file",
         [](const Sandbox& box, const Tool&) {
             // The file gets mode 0640 next. Under a umask of 022 a new file would have 0644, so
             // 0640 afterwards shows that the mode came from the old file.
             box.write("out", "old content");
             ::chmod(box.at("out").c_str(), 0640);
             return Prepared{"out", {}, {}};
         },
         "",
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&,
            const std::string& reference) {
             EXPECT_EQ(box.read("out"), reference);
             EXPECT_EQ(permissions(box.at("out")), 0640u) << "the replaced file's mode is kept";
         }},
        {"symlink to a regular file",
         [](const Sandbox& box, const Tool&) {
             box.write("target", "old content");
             // The target is relative and resolves against the link's own directory, the sandbox.
             fs::create_symlink("target", box.at("link"));
             return Prepared{"link", {}, {}};
         },
         "",
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&,
            const std::string& reference) {
             ASSERT_EQ(file_type(box.at("link")), S_IFLNK);
             EXPECT_EQ(fs::read_symlink(box.at("link")), "target");
             EXPECT_EQ(box.read("target"), reference);
         }},
        {"symlink to a new name in another directory",
         [](const Sandbox& box, const Tool&) {
             fs::create_directory(box.at("sub"));
             // The link dangles: sub exists but target does not, so the tool must create the file
             // where the link points and not beside the link.
             fs::create_symlink("sub/target", box.at("link"));
             return Prepared{"link", {}, {}};
         },
         "",
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&,
            const std::string& reference) {
             ASSERT_EQ(file_type(box.at("link")), S_IFLNK);
             EXPECT_EQ(box.read("sub/target"), reference);
         }},
        {"character device",
         [](const Sandbox& box, const Tool&) {
             make_node(box.at("null"), 1, 3);
             return Prepared{"null", {}, {}};
         },
         "",
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&, const std::string&) {
             EXPECT_EQ(file_type(box.at("null")), S_IFCHR) << "the node was replaced";
             // The type alone would not notice another character device in its place, so the
             // numbers are compared too.
             EXPECT_EQ(device_of(box.at("null")), makedev(1, 3));
         },
         true},
        {"FIFO",
         [](const Sandbox& box, const Tool&) {
             ::mkfifo(box.at("fifo").c_str(), 0600);
             // The receiver must exist before the tool runs, as it holds the reading end that the
             // tool writes to.
             return Prepared{"fifo", {}, Receiver::fifo(box.at("fifo"))};
         },
         "",
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared& p,
            const std::string& reference) {
             EXPECT_EQ(p.receiver->received(), reference);
             EXPECT_EQ(file_type(box.at("fifo")), S_IFIFO);
         }},
        {"socket",
         [](const Sandbox& box, const Tool&) {
             // No separate step makes the node: the receiver's bind does.
             return Prepared{"socket", {}, Receiver::socket(box.at("socket"))};
         },
         "",
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared& p,
            const std::string& reference) {
             EXPECT_EQ(p.receiver->received(), reference);
             EXPECT_EQ(file_type(box.at("socket")), S_IFSOCK);
         }},
        {"directory",
         [](const Sandbox& box, const Tool&) {
             fs::create_directory(box.at("dir"));
             return Prepared{"dir", {}, {}};
         },
         std::strerror(EISDIR),
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&, const std::string&) {
             EXPECT_TRUE(fs::is_empty(box.at("dir")));
         }},
        {"the input file",
         [](const Sandbox&, const Tool& tool) {
             // Output and input are the same name. The tool must refuse before it writes, which
             // the unchanged input bytes show.
             return Prepared{tool.input, {}, {}};
         },
         "it is an input file",
         [](const Sandbox& box, const Tool& tool, const ProcessResult&, Prepared&,
            const std::string&) { EXPECT_EQ(box.read(tool.input), tool.input_bytes); }},
        {"-",
         [](const Sandbox&, const Tool&) {
             return Prepared{"-", {}, {}};
         },
         "",
         [](const Sandbox&, const Tool& tool, const ProcessResult& r, Prepared&,
            const std::string& reference) {
             // zok-sim's standard output belongs to the player, so its logs go to standard error
             // for "-".
             EXPECT_EQ(tool.dash_is_stderr ? r.err : r.out, reference);
         }},
        {"read-only directory",
         [](const Sandbox& box, const Tool&) {
             // Run as nobody: the sandbox must let it in and read the input.
             fs::permissions(box.path(), fs::perms::others_read | fs::perms::others_exec,
                             fs::perm_options::add);
             fs::create_directory(box.at("ro"));
             fs::permissions(box.at("ro"), static_cast<fs::perms>(0555));
             Prepared p{"ro/out", {}, {}};
             // Root is not held back by the mode 0555, so the run has to give up its privileges
             // for the write to be refused.
             p.options.unprivileged = true;
             return p;
         },
         std::strerror(EACCES),
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&, const std::string&) {
             EXPECT_TRUE(fs::is_empty(box.at("ro")));
         }},
        {"full device",
         [](const Sandbox& box, const Tool&) {
             // These are Linux's numbers for /dev/full, where a write fails with ENOSPC although
             // the open succeeds. The tool must therefore check its writes too.
             make_node(box.at("full"), 1, 7);
             return Prepared{"full", {}, {}};
         },
         std::strerror(ENOSPC),
         [](const Sandbox& box, const Tool&, const ProcessResult&, Prepared&, const std::string&) {
             EXPECT_EQ(file_type(box.at("full")), S_IFCHR);
         },
         true},
        {"- onto a full device",
         [](const Sandbox& box, const Tool&) {
             make_node(box.at("full"), 1, 7);
             Prepared p{"-", {}, {}};
             // Here the full device is standard output itself, so the message must name <stdout>
             // and not a path.
             p.options.stdout_path = box.at("full");
             return p;
         },
         std::strerror(ENOSPC),
         [](const Sandbox&, const Tool&, const ProcessResult&, Prepared&, const std::string&) {},
         true, true},
    };
}

class Outputs : public ::testing::TestWithParam<Tool> {};

// First a plain run gives the reference, then each row goes through setup, run, exit code and
// message, its own check, and a look for leftovers.
TEST_P(Outputs, EveryKindOfNode) {
    const Tool& tool = GetParam();
    std::string reference;
    {
        Sandbox box;
        box.write(tool.input, tool.input_bytes);
        ProcessOptions options;
        options.working_dir = box.path();
        const ProcessResult r = run_process(tool.program, tool.args(tool.input, "out"), options);
        // Asserted, since without a reference the rows have nothing to compare with.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        reference = box.read("out");
        // An empty reference would also match a tool that wrote nothing.
        ASSERT_FALSE(reference.empty());
    }
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases()) {
        // Rows that need mknod are passed over without root, and rows about standard output for
        // the tools whose "-" is standard error.
        if ((c.needs_root && !root) || (c.stdout_only && tool.dash_is_stderr)) continue;
        SCOPED_TRACE(c.label);
        Sandbox box;
        box.write(tool.input, tool.input_bytes);
        Prepared p = c.setup(box, tool);
        // Set after the setup, which returns options of its own; the relative output name depends
        // on it.
        p.options.working_dir = box.path();
        // Whoever runs as nobody must reach the program, wherever the tree
        // was cloned (a clone under a private home is not): a copy of it
        // in a folder of this case's own.
        Sandbox bin;
        std::string runnable = tool.program;
        if (p.options.unprivileged && root) {
            // The copy keeps the file name, because the messages are checked below to start with
            // it.
            runnable = bin.at(fs::path(tool.program).filename().string());
            fs::copy_file(tool.program, runnable);
            fs::permissions(bin.path(), fs::perms::others_read | fs::perms::others_exec,
                            fs::perm_options::add);
        }
        const ProcessResult r = run_process(runnable, tool.args(tool.input, p.output), p.options);
        if (c.reason.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
        } else {
            EXPECT_EQ(r.exit_code, tool.error_exit) << r.err;
            // "-" appears in messages as <stdout>, other paths as they were given: the directory
            // row expects "cannot write dir: Is a directory".
            const std::string name = p.output == "-" ? "<stdout>" : p.output;
            std::string message = "cannot write ";
            message.append(name).append(": ").append(c.reason);
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
            const std::string program = fs::path(tool.program).filename().string();
            // rfind from position 0 can match only at the very start, so 0 means that the message
            // begins with the program's name.
            EXPECT_EQ(r.err.rfind(program + ": ", 0), 0u) << r.err;
        }
        c.check(box, tool, r, p, reference);
        // Holds for failed runs as well: a refused output must not leave a temporary file behind
        // either.
        EXPECT_EQ(box.leftovers(), "");
    }
    // Comes last, so the other rows have run and their failures count; the skip only makes the
    // missing rows visible.
    if (!root) GTEST_SKIP() << "device node rows need root (mknod)";
}

INSTANTIATE_TEST_SUITE_P(Tools, Outputs, ::testing::ValuesIn(tools()),
                         [](const ::testing::TestParamInfo<Tool>& param) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants them unique, which is why the labels read
                             // zok_sim_trace and not zok-sim --trace.
                             return param.param.label;
                         });

// A write the file system refuses part of the way (a file size limit does
// what a full disk does) is named by its reason, not as an input/output
// error, and the old file stays as it was. The inputs make outputs well
// past the limit; the tools' messages stay below it.
TEST(Outputs, AFailedWriteIsNamedAndTheOldFileStays) {
    std::string svf;
    for (int i = 0; i < 100; ++i)
        svf += "SIR 8 TDI (01);\nSDR 32 TDI (00000000) TDO (1A2B3C4D) MASK (0FFFFFFF);\n";
    std::string zasm = "integrity computed\ntag \"____12.1\"\nbody uncompressed\n";
    for (int i = 0; i < 100; ++i)
        zasm += "comment \"" + std::string(100, 'x') + "\"\n";
    zasm += "endfile\n";
    std::string zok;
    {
        Sandbox box;
        box.write("in.zasm", zasm);
        ASSERT_EQ(run_process(ZOKASM_PATH, {"in.zasm", "-o", "in.zok"}, box.path()).exit_code, 0);
        zok = box.read("in.zok");
    }
    struct Limited {
        const char* label;
        std::string program;
        std::string input;
        std::string input_bytes;
    };
    const Limited cases[] = {
        {"svf2zok", SVF2ZOK_PATH, "in.svf", svf},
        {"zokasm", ZOKASM_PATH, "in.zasm", zasm},
        {"zokdump", ZOKDUMP_PATH, "in.zok", zok},
    };
    for (const Limited& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        box.write(c.input, c.input_bytes);
        box.write("out", "old content");
        ProcessOptions options;
        options.working_dir = box.path();
        options.file_size_limit = 4096;
        const ProcessResult r = run_process(c.program, {c.input, "-o", "out"}, options);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // zokasm's scratch file, which holds what it assembles before the
        // output is written, may be the one that meets the limit first.
        EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(std::strerror(EIO)), std::string::npos) << r.err;
        EXPECT_EQ(box.read("out"), "old content");
        EXPECT_EQ(box.leftovers(), "");
    }
}

// Whether process `pid` has a file under `folder` open that no name leads
// to any more: an unnamed temporary file (O_TMPFILE) or a removed one.
bool holds_unnamed_file(pid_t pid, const std::string& folder) {
    std::error_code error;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.rfind(folder + "/", 0) == 0 &&
            target.find(" (deleted)") != std::string::npos)
            return true;
    }
    return false;
}

// A run interrupted while its output is open: nothing takes the output's
// name and nothing is left beside it (the program file is written to an
// unnamed file until it is complete); a log, written in place, keeps what
// it had.
TEST(Outputs, SignalsLeaveNoTemporaryFile) {
    struct Interrupted {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        bool input_on_stdin;  // else the program file is the FIFO
        int signal_number;
        bool kept;
    };
    const Interrupted cases[] = {
        {"svf2zok SIGINT", SVF2ZOK_PATH, {"-", "-o", "out"}, true, SIGINT, false},
        {"svf2zok SIGTERM", SVF2ZOK_PATH, {"-", "-o", "out"}, true, SIGTERM, false},
        {"svf2zok SIGKILL", SVF2ZOK_PATH, {"-", "-o", "out"}, true, SIGKILL, false},
        {"zokdump SIGTERM", ZOKDUMP_PATH, {"-", "-o", "out"}, true, SIGTERM, false},
        {"zokasm SIGINT", ZOKASM_PATH, {"-", "-o", "out"}, true, SIGINT, false},
        {"zokasm SIGKILL", ZOKASM_PATH, {"-", "-o", "out"}, true, SIGKILL, false},
        {"zok-sim --scan-log SIGINT",
         ZOK_SIM_PATH,
         {"--scan-log", "out", "fifo.zok"},
         false,
         SIGINT,
         true},
        {"zok-sim --trace SIGHUP",
         ZOK_SIM_PATH,
         {"--trace", "out", "fifo.zok"},
         false,
         SIGHUP,
         true},
        {"zok-sim --vcd SIGKILL", ZOK_SIM_PATH, {"--vcd", "out", "fifo.zok"}, false, SIGKILL, true},
    };
    for (const Interrupted& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        const std::string fifo = box.at("fifo.zok");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The tool waits on the FIFO with its output open: on standard input
        // for the tools that open their output first, on the program file
        // for zok-sim, whose player opens it after the logs.
        BackgroundProcess tool(c.program, c.args, box.path(),
                               c.input_on_stdin ? fifo : "/dev/null");
        const int writer = c.input_on_stdin ? ::open(fifo.c_str(), O_WRONLY) : -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto output_open = [&] {
            return c.kept ? fs::exists(box.at("out")) : holds_unnamed_file(tool.pid(), box.path());
        };
        while (!output_open() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(output_open()) << "the output was never opened";
        EXPECT_EQ(box.leftovers(), "");
        tool.send_signal(c.signal_number);
        const ProcessResult r = tool.wait(std::chrono::seconds(20));
        if (writer >= 0) ::close(writer);
        EXPECT_EQ(r.exit_code, 128 + c.signal_number) << r.err;
        EXPECT_EQ(box.leftovers(), "");
        EXPECT_EQ(fs::exists(box.at("out")), c.kept);
    }
}

}  // namespace
}  // namespace zok::test
