# SPDX-License-Identifier: Apache-2.0
# Included by the packing scripts (cmake -P) with SOURCE_DIR set: sets
# SOURCE_DATE_EPOCH, the one time every packed file, archive member and
# changelog date carries, so that what is packed from one commit is the
# same to the byte whenever, wherever and by whomever it is packed.
#
# In order: the SOURCE_DATE_EPOCH of the environment (a distribution's
# build sets it); the time of the commit the tree is at; outside git (a
# tree unpacked from an archive, whose files carry the commit's time), the
# latest modification time of the tree's top files.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    # Whoever packs reads the commit's time, also from a tree another user
    # owns, which git would otherwise refuse to read.
    execute_process(COMMAND git -c safe.directory=${SOURCE_DIR} -C ${SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0 OR NOT SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        set(SOURCE_DATE_EPOCH 0)
        foreach(top LICENSE CMakeLists.txt README.md)
            file(TIMESTAMP ${SOURCE_DIR}/${top} time "%s" UTC)
            if(time MATCHES "^[0-9]+$" AND time GREATER SOURCE_DATE_EPOCH)
                set(SOURCE_DATE_EPOCH ${time})
            endif()
        endforeach()
    endif()
endif()
