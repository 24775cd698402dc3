# SPDX-License-Identifier: Apache-2.0
# The host tools as a Debian package, zok-tools_VERSION_ARCH.deb and its
# .sha256 sum in the build folder, made from the "tools" install component
# by cmake --build BUILD --target zok_tools_package: the simulator and the
# format tools, their man pages, the documents and the examples, under /usr.
if(NOT CMAKE_CROSSCOMPILING AND NOT ZOK_PLAYER_ONLY)
    include(${CMAKE_CURRENT_LIST_DIR}/debian_rules.cmake)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZOK_HOST_ARCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(ZOK_HOST_ARCH)
        set(ZOK_TOOLS_PACKAGE ${CMAKE_BINARY_DIR}/zok-tools_${PROJECT_VERSION}_${ZOK_HOST_ARCH}.deb)
        zok_debian_package(ZOK_TOOLS_PACK pack_depends tools zok-tools ${ZOK_HOST_ARCH})
        # The examples as installed: the sources, and through zok_examples
        # the program files assembled from them.
        file(GLOB example_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.zasm
             ${CMAKE_SOURCE_DIR}/examples/*.svf ${CMAKE_SOURCE_DIR}/examples/*.toml)
        add_custom_command(
            OUTPUT ${ZOK_TOOLS_PACKAGE} ${ZOK_TOOLS_PACKAGE}.sha256
            COMMAND ${ZOK_TOOLS_PACK} -DDEB=${ZOK_TOOLS_PACKAGE} -P ${ZOK_DEBIAN_PACKAGE_SCRIPT}
            DEPENDS ${zok_tools} zok_examples ${example_sources} ${pack_depends} ${zok_tools_files}
            COMMENT "Packing zok-tools_${PROJECT_VERSION}_${ZOK_HOST_ARCH}.deb"
            VERBATIM)
        add_custom_target(zok_tools_package DEPENDS ${ZOK_TOOLS_PACKAGE})
    endif()
endif()
