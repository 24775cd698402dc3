# SPDX-License-Identifier: Apache-2.0
# The board's build packs what the board needs into
# zok-VERSION-BOARD.tar.gz and its .sha256 sum, in the build folder.
if(DEFINED ZOK_BOARD AND TARGET zok)
    set(ZOK_BOARD_TARBALL ${CMAKE_BINARY_DIR}/zok-${PROJECT_VERSION}-${ZOK_BOARD}.tar.gz)
    add_custom_command(
        OUTPUT ${ZOK_BOARD_TARBALL} ${ZOK_BOARD_TARBALL}.sha256
        COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DTARBALL=${ZOK_BOARD_TARBALL}
                -P ${CMAKE_SOURCE_DIR}/cmake/board_tarball.cmake
        DEPENDS zok ${CMAKE_SOURCE_DIR}/cmake/board_tarball.cmake
                ${CMAKE_SOURCE_DIR}/docs/man/zok.1 ${CMAKE_SOURCE_DIR}/docs/board.md
        COMMENT "Packing zok-${PROJECT_VERSION}-${ZOK_BOARD}.tar.gz")
    add_custom_target(zok_board_tarball ALL DEPENDS ${ZOK_BOARD_TARBALL})
endif()
