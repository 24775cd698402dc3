# SPDX-License-Identifier: Apache-2.0
# What the rules for the Debian packages share (cmake/package_tools.cmake,
# cmake/board_package.cmake): the maintainer, and the command that packs one
# install component into a package (cmake/debian_package.cmake).
include_guard(GLOBAL)
set(ZOK_PACKAGE_MAINTAINER "The zok developers <zok-developers@packages.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(ZOK_DEBIAN_PACKAGE_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/debian_package.cmake)

# out: the command that packs component into a package, to be followed by
# -DDEB=PATH -P ${ZOK_DEBIAN_PACKAGE_SCRIPT}; depends: what it reads.
function(zok_debian_package out depends component package arch)
    set(${out} ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DCOMPONENT=${component} -DPACKAGE=${package} -DARCH=${arch} -DVERSION=${PROJECT_VERSION}
        "-DMAINTAINER=${ZOK_PACKAGE_MAINTAINER}" PARENT_SCOPE)
    file(GLOB debian_files ${CMAKE_SOURCE_DIR}/cmake/debian/*)
    set(${depends} ${CMAKE_SOURCE_DIR}/cmake/debian_package.cmake
        ${CMAKE_SOURCE_DIR}/cmake/source_date_epoch.cmake ${debian_files} PARENT_SCOPE)
endfunction()
