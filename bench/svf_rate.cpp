// zok_svf_rate: svf2zok's speed in MB of SVF text per second, on a 16 MiB
// SVF file of the kind design tools write for flash programming (an
// instruction, a long data write, a wait, a long compared read, over and
// over), compiled several times as a child process; the median is kept.
//
//   zok_svf_rate SVF2ZOK
//
// Prints one table row.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_files.h"

namespace {

constexpr std::size_t SVF_BYTES = 16u << 20;
constexpr unsigned SCAN_BITS = 4096;
constexpr int RUNS = 5;

std::string hex_of(const zok::bench::Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15u]);
    }
    return text;
}

std::string svf_text() {
    std::string text =
        "! benchmark input: long scans written and read back\n"
        "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\nFREQUENCY 1E6 HZ;\n";
    const std::string mask(SCAN_BITS / 4, 'F');
    const std::string zeros(SCAN_BITS / 4, '0');
    for (std::uint32_t k = 0; text.size() < SVF_BYTES; ++k) {
        const std::string data = hex_of(zok::bench::varied_bytes(SCAN_BITS / 8, k + 1));
        text += "SIR 8 TDI (10);\n";
        text += "SDR " + std::to_string(SCAN_BITS) + " TDI (" + data + ");\n";
        text += "RUNTEST 100 TCK;\n";
        text += "SDR " + std::to_string(SCAN_BITS) + " TDI (" + zeros + ")\n    TDO (" + data +
                ")\n    MASK (" + mask + ");\n";
    }
    return text;
}

// Wall time of one compilation in seconds, or a negative value on failure.
double compile_seconds(const std::string& svf2zok, const std::string& in, const std::string& out) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execl(svf2zok.c_str(), "svf2zok", in.c_str(), "-o", out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zok_svf_rate SVF2ZOK\n");
        return 2;
    }
    const std::string text = svf_text();
    const std::string in = "/tmp/zok-bench-svf2zok.svf";
    const std::string out = "/tmp/zok-bench-svf2zok.zok";
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "zok_svf_rate: cannot write %s\n", in.c_str());
        return 1;
    }
    std::vector<double> seconds;
    for (int run = 0; run < RUNS; ++run) {
        const double s = compile_seconds(argv[1], in, out);
        if (s < 0) {
            std::fprintf(stderr, "zok_svf_rate: %s did not compile %s\n", argv[1], in.c_str());
            return 1;
        }
        seconds.push_back(s);
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[RUNS / 2];
    std::printf("| 7. svf2zok, MB/s of SVF text (%.1f MiB file) | %.4g MB/s (median of %d) | | |\n",
                static_cast<double>(text.size()) / (1 << 20),
                static_cast<double>(text.size()) * 1e-6 / median, RUNS);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return 0;
}
