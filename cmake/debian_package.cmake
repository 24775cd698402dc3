# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DCOMPONENT=tools|board -DPACKAGE=NAME
#       -DARCH=amd64|i386 -DVERSION=... -DMAINTAINER="Name <address>"
#       -DDEB=.../NAME_VERSION_ARCH.deb -P debian_package.cmake
#
# Makes a Debian binary package of one install component, stripped, under
# /usr: its documents in /usr/share/doc/NAME with the machine-readable
# copyright file and the changelog, its man pages compressed, and the
# package's sum in DEB.sha256 beside it. Whoever packs it, whenever, with
# whatever umask and from whichever build folder, the package of one commit
# is the same to the byte: every file carries SOURCE_DATE_EPOCH and a fixed
# mode, owners are root, members are sorted, compression keeps no time.
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
set(ENV{LC_ALL} C.UTF-8)

get_filename_component(name ${DEB} NAME)
set(stage ${DEB}.stage)
set(root ${stage}/root)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${DEB} ${DEB}.sha256)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${COMPONENT} --strip
                        --prefix ${root}/usr
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Each component has its documents in the folder named like its package;
# the copyright file stands for LICENSE there.
set(docdir ${root}/usr/share/doc/${PACKAGE})
if(NOT EXISTS ${docdir}/LICENSE)
    message(FATAL_ERROR "the ${COMPONENT} component installs no share/doc/${PACKAGE}/LICENSE")
endif()
file(REMOVE ${docdir}/LICENSE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${docdir}/copyright COPYONLY)
# The project makes its own packages, so they are native: the changelog is
# changelog.gz.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${docdir}/changelog COPYONLY)
file(GLOB man_pages ${root}/usr/share/man/man1/*.1)
foreach(file ${docdir}/changelog ${man_pages})
    execute_process(COMMAND gzip -9 -n ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# lintian's overrides, each with its reason in the comment above it.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/debian/${PACKAGE}.lintian-overrides)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${PACKAGE}.lintian-overrides
                   ${root}/usr/share/lintian/overrides/${PACKAGE} COPYONLY)
endif()

# The control files: the sums of the files, their size, and for dynamic
# executables the libraries they need, as dpkg-shlibdeps finds them.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
file(GLOB_RECURSE dirs LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
list(SORT files)
set(md5sums "")
set(kib 0)
set(executables "")
foreach(file ${files})
    file(MD5 ${root}/${file} sum)
    string(APPEND md5sums "${sum}  ${file}\n")
    file(SIZE ${root}/${file} size)
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    if(file MATCHES "^usr/bin/")
        list(APPEND executables ${root}/${file})
    endif()
endforeach()
list(LENGTH dirs dir_count)
list(LENGTH files file_count)
math(EXPR kib "${kib} + ${dir_count} - ${file_count} + 1")

set(depends "")
file(MAKE_DIRECTORY ${stage}/debian)
file(WRITE ${stage}/debian/control "Source: zok\n\nPackage: ${PACKAGE}\nArchitecture: ${ARCH}\n")
execute_process(COMMAND dpkg-shlibdeps -O -e ${executables}
                WORKING_DIRECTORY ${stage} OUTPUT_VARIABLE substvars
                ERROR_VARIABLE shlibdeps_errors RESULT_VARIABLE shlibdeps_result)
if(NOT shlibdeps_result EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps: ${shlibdeps_errors}")
endif()
if(substvars MATCHES "shlibs:Depends=([^\n]*)")
    set(depends "Depends: ${CMAKE_MATCH_1}\n")
endif()

file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/${PACKAGE}.description description)
file(MAKE_DIRECTORY ${root}/DEBIAN)
file(WRITE ${root}/DEBIAN/control
     "Package: ${PACKAGE}\n"
     "Version: ${VERSION}\n"
     "Architecture: ${ARCH}\n"
     "Maintainer: ${MAINTAINER}\n"
     "Installed-Size: ${kib}\n"
     "${depends}"
     "Section: electronics\n"
     "Priority: optional\n"
     "Description: ${description}")
file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")

# Modes from the file's kind alone, not from the umask: 755 for folders and
# executables, 644 for the rest; every file of the commit's time.
execute_process(COMMAND chmod -R u=rwX,go=rX ${root} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${root} -exec touch --no-dereference --date=@${SOURCE_DATE_EPOCH} {} +
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --threads-max=1 --build ${root} ${DEB}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${DEB} sum)
file(WRITE ${DEB}.sha256 "${sum}  ${name}\n")
file(REMOVE_RECURSE ${stage})
