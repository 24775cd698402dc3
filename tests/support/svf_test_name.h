// SPDX-License-Identifier: Apache-2.0
// Names of parameterised tests over SVF files: the file's name without
// ".svf", its dashes as underscores ("cpld-prep_hardware.svf" gives
// "cpld_prep_hardware"), which gtest takes as a test name.
#pragma once

#include <algorithm>
#include <string>

namespace zok::test {

inline std::string svf_test_name(std::string svf) {
    svf.resize(svf.size() - 4);
    std::replace(svf.begin(), svf.end(), '-', '_');
    return svf;
}

// For INSTANTIATE_TEST_SUITE_P over cases whose `svf` names the file.
struct SvfTestName {
    template <typename ParamInfo>
    std::string operator()(const ParamInfo& param_info) const {
        return svf_test_name(param_info.param.svf);
    }
};

}  // namespace zok::test
