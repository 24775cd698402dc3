# SPDX-License-Identifier: Apache-2.0
# cmake -DBUILD_DIR=... -DTARBALL=.../zok-VERSION-BOARD.tar.gz -P board_tarball.cmake
#
# Packs the board's files, the "board" install component stripped, under one
# folder named like the tarball, and writes the tarball's SHA-256 sum beside
# it in the form sha256sum -c reads. Owners, order and the gzip header do
# not depend on who built it.
get_filename_component(name ${TARBALL} NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" folder ${name})
set(stage ${BUILD_DIR}/board-package)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component board --strip
                        --prefix ${stage}/${folder}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${TARBALL} ${TARBALL}.sha256)
execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner -C ${stage} -cf - ${folder}
                COMMAND gzip -9 -n
                OUTPUT_FILE ${TARBALL} COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${TARBALL} sum)
file(WRITE ${TARBALL}.sha256 "${sum}  ${name}\n")
file(REMOVE_RECURSE ${stage})
