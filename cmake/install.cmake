# SPDX-License-Identifier: Apache-2.0
# What cmake --install puts where, in two components: "board", what the
# board needs (zok, its man page, docs/board.md), packed by the board's build
# into its tarball and its Debian package; and "tools", the simulator and the
# format tools with their man pages, the documents and the examples, packed
# into the Debian package of the host tools. Both carry LICENSE. Each has
# a documents folder of its own, share/doc/zok and share/doc/zok-tools, as
# its Debian package has, so that the two packages can be installed side by
# side.
# zok_board_files and zok_tools_files: the tree's files each one installs,
# on which its packages depend.

if(TARGET zok)
    install(TARGETS zok RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT board)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/man/zok.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT board)
    set(zok_board_files ${CMAKE_SOURCE_DIR}/docs/man/zok.1 ${CMAKE_SOURCE_DIR}/docs/board.md
        ${CMAKE_SOURCE_DIR}/LICENSE)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/board.md ${CMAKE_SOURCE_DIR}/LICENSE
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT board)
endif()

if(NOT ZOK_PLAYER_ONLY)
    set(zok_tools zok-sim zok-remote zokdump zokasm svf2zok)
    install(TARGETS ${zok_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    list(TRANSFORM zok_tools PREPEND ${CMAKE_SOURCE_DIR}/docs/man/ OUTPUT_VARIABLE zok_man_pages)
    list(TRANSFORM zok_man_pages APPEND .1)
    install(FILES ${zok_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    file(GLOB zok_documents CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md
         ${CMAKE_SOURCE_DIR}/docs/*.txt)
    set(zok_tools_files ${zok_man_pages} ${CMAKE_SOURCE_DIR}/README.md ${zok_documents}
        ${CMAKE_SOURCE_DIR}/LICENSE)
    install(FILES ${CMAKE_SOURCE_DIR}/README.md ${zok_documents} ${CMAKE_SOURCE_DIR}/LICENSE
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zok-tools COMPONENT tools)
endif()
