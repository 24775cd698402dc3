# SPDX-License-Identifier: Apache-2.0
# The header-only libraries of the simulator and the tools: CLI11 and toml++;
# and nlohmann/json for the tests.
# Debian installs them once, in /usr/include, for every architecture. A cross
# build must not search the host's /usr/include (its C library headers are
# the host's), so there each library is seen through a folder of the build
# tree that holds nothing but a link to it.
find_package(CLI11 REQUIRED)
find_path(ZOK_TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h REQUIRED)
# nlohmann/json: the tests read the run report back with it.
if(ZOK_BUILD_TESTS)
    find_path(ZOK_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
endif()
add_library(zok_nlohmann_json INTERFACE)

# toml++ header-only: its package file names a shared library of the host's
# architecture, which a 32-bit build cannot link, and zok-sim then needs no
# shared library of it at run time.
add_library(zok_tomlplusplus INTERFACE)
target_compile_definitions(zok_tomlplusplus INTERFACE TOML_HEADER_ONLY=1)

if(CMAKE_CROSSCOMPILING)
    set(zok_header_only_dir ${CMAKE_BINARY_DIR}/header-only)
    file(MAKE_DIRECTORY ${zok_header_only_dir})
    get_target_property(zok_cli11_dir CLI11::CLI11 INTERFACE_INCLUDE_DIRECTORIES)
    file(CREATE_LINK ${zok_cli11_dir}/CLI ${zok_header_only_dir}/CLI SYMBOLIC)
    file(CREATE_LINK ${ZOK_TOMLPLUSPLUS_INCLUDE_DIR}/toml++ ${zok_header_only_dir}/toml++
         SYMBOLIC)
    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                  ${zok_header_only_dir})
    target_include_directories(zok_tomlplusplus SYSTEM INTERFACE ${zok_header_only_dir})
    if(ZOK_BUILD_TESTS)
        file(CREATE_LINK ${ZOK_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann
             ${zok_header_only_dir}/nlohmann SYMBOLIC)
    endif()
    target_include_directories(zok_nlohmann_json SYSTEM INTERFACE ${zok_header_only_dir})
else()
    target_include_directories(zok_tomlplusplus SYSTEM INTERFACE ${ZOK_TOMLPLUSPLUS_INCLUDE_DIR})
    if(ZOK_BUILD_TESTS)
        target_include_directories(zok_nlohmann_json SYSTEM INTERFACE
                                   ${ZOK_NLOHMANN_JSON_INCLUDE_DIR})
    endif()
endif()
