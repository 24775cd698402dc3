# SPDX-License-Identifier: Apache-2.0
# The host tools as a Debian package, zok-tools_VERSION_ARCH.deb, made by
# cpack in a native build folder from the "tools" install component: the
# simulator and the format tools, their man pages, the documents and the
# examples, under /usr.
if(NOT CMAKE_CROSSCOMPILING AND NOT ZOK_PLAYER_ONLY)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME zok-tools)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_CONTACT "The ZOK Project")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "zok program files on the host: simulated board, listing, assembler, SVF compiler")
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "zok-sim runs program files on a simulated Geode LX board with a JTAG chain
described by a chain file and serves the chain to remote_bitbang clients;
zokdump lists program files as text, zokasm assembles that text, and
svf2zok compiles SVF into program files for the board's zok.")
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL tools)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zok-tools)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # The libraries the executables link, found by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    include(CPack)
endif()
