# SPDX-License-Identifier: Apache-2.0
# The board's build packs what the board needs, in the build folder, each
# with its .sha256 sum: zok-VERSION-BOARD.tar.gz for any board, and the
# Debian package zok_VERSION_i386.deb for a Debian i386 board.
if(DEFINED ZOK_BOARD AND TARGET zok)
    set(ZOK_BOARD_TARBALL ${CMAKE_BINARY_DIR}/zok-${PROJECT_VERSION}-${ZOK_BOARD}.tar.gz)
    add_custom_command(
        OUTPUT ${ZOK_BOARD_TARBALL} ${ZOK_BOARD_TARBALL}.sha256
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                -DTARBALL=${ZOK_BOARD_TARBALL} -P ${CMAKE_SOURCE_DIR}/cmake/board_tarball.cmake
        DEPENDS zok ${CMAKE_SOURCE_DIR}/cmake/board_tarball.cmake
                ${CMAKE_SOURCE_DIR}/cmake/source_date_epoch.cmake ${zok_board_files}
        COMMENT "Packing zok-${PROJECT_VERSION}-${ZOK_BOARD}.tar.gz")
    add_custom_target(zok_board_tarball ALL DEPENDS ${ZOK_BOARD_TARBALL})

    include(${CMAKE_CURRENT_LIST_DIR}/debian_rules.cmake)
    set(ZOK_BOARD_DEB ${CMAKE_BINARY_DIR}/zok_${PROJECT_VERSION}_i386.deb)
    zok_debian_package(ZOK_BOARD_PACK pack_depends board zok i386)
    add_custom_command(
        OUTPUT ${ZOK_BOARD_DEB} ${ZOK_BOARD_DEB}.sha256
        COMMAND ${ZOK_BOARD_PACK} -DDEB=${ZOK_BOARD_DEB} -P ${ZOK_DEBIAN_PACKAGE_SCRIPT}
        DEPENDS zok ${pack_depends} ${zok_board_files}
        COMMENT "Packing zok_${PROJECT_VERSION}_i386.deb"
        VERBATIM)
    add_custom_target(zok_board_deb ALL DEPENDS ${ZOK_BOARD_DEB})
endif()
