# SPDX-License-Identifier: Apache-2.0
# What cmake --install puts where, in two components: "board", what the
# board needs (zok, its man page, docs/board.md), packed by the board's build
# into its tarball; and "tools", the simulator and the format tools with
# their man pages, the documents and the examples, packed into the Debian
# package of the host tools.

if(TARGET zok)
    install(TARGETS zok RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT board)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/man/zok.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT board)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/board.md
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT board)
endif()

if(NOT ZOK_PLAYER_ONLY)
    set(zok_tools zok-sim zokdump zokasm svf2zok)
    install(TARGETS ${zok_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    list(TRANSFORM zok_tools PREPEND ${CMAKE_SOURCE_DIR}/docs/man/ OUTPUT_VARIABLE zok_man_pages)
    list(TRANSFORM zok_man_pages APPEND .1)
    install(FILES ${zok_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    file(GLOB zok_documents CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
    install(FILES ${CMAKE_SOURCE_DIR}/README.md ${zok_documents}
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
endif()
