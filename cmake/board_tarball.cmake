# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DTARBALL=.../zok-VERSION-BOARD.tar.gz
#       -P board_tarball.cmake
#
# Packs the board's files, the "board" install component stripped, under one
# folder named like the tarball, and writes the tarball's SHA-256 sum beside
# it in the form sha256sum -c reads. The tarball of one commit is the same to
# the byte whoever packs it, whenever, with whatever umask and from whichever
# build folder: names sorted, owners root (0), modes from the file's kind,
# every time SOURCE_DATE_EPOCH, no time or name in the gzip header.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
get_filename_component(name ${TARBALL} NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" folder ${name})
set(stage ${TARBALL}.stage)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component board --strip
                        --prefix ${stage}/${folder}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${TARBALL} ${TARBALL}.sha256)
execute_process(COMMAND tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
                            --mode=u=rwX,go=rX --mtime=@${SOURCE_DATE_EPOCH} -C ${stage} -cf - ${folder}
                COMMAND gzip -9 -n
                OUTPUT_FILE ${TARBALL} COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${TARBALL} sum)
file(WRITE ${TARBALL}.sha256 "${sum}  ${name}\n")
file(REMOVE_RECURSE ${stage})
