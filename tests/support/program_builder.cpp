#include "support/program_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/byte_source.h"
#include "interp/dispatcher.h"

namespace zok::test {

std::string write_temp(const Bytes& bytes, const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "zok-tests";
    if (info != nullptr) dir /= std::string(info->test_suite_name()) + "." + info->name();
    std::string folder = dir.string();
    for (char& c : folder) {
        if (c == '/' && &c != folder.data()) continue;
        if (c == '<' || c == '>' || c == ' ') c = '_';
    }
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return path;
    }
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

std::int8_t dispatch_bytes(const Bytes& body) {
    const std::string path = write_temp(body, "body.bin");
    if (!stream_open(path.c_str())) {
        ADD_FAILURE() << "cannot open " << path;
        return 0;
    }
    return dispatch_opcodes();
}

}  // namespace zok::test
