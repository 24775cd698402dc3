// SPDX-License-Identifier: Apache-2.0
// A fresh directory for one case of a process test, removed with
// everything in it (read-only subdirectories too) when the case ends.
#pragma once

#include <string>

namespace zok::test {

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    // Names under the sandbox that start with a dot: temporary files left
    // behind.
    std::string leftovers() const;

  private:
    std::string path_;
};

}  // namespace zok::test
