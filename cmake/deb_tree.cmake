# Run by cpack (CPACK_PRE_BUILD_SCRIPTS, cmake/package.cmake) on the
# package's tree once `cmake --install` has filled it, before the .deb is
# made: adds what Debian's policy asks of every package beyond the install.
#   usr/share/doc/solvane/copyright      the licence, in Debian's
#                                        machine-readable form
#   usr/share/doc/solvane/changelog.gz   packaging/changelog, whose first
#                                        entry must be this version
#   usr/share/man/man1/*.1.gz            the man pages, compressed
# gzip -9n: no name or time stamp in the files, so the same tree makes the
# same package.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_SV_DOC_DIR}")
if(NOT IS_DIRECTORY "${doc}")
  message(FATAL_ERROR "deb_tree: no documentation folder ${doc} in the package's tree")
endif()

file(READ "${CPACK_SV_SOURCE_DIR}/packaging/changelog" changelog)
string(REGEX MATCH "^[a-z0-9.+-]+ \\(([^)]+)\\)" first_entry "${changelog}")
set(changelog_version "${CMAKE_MATCH_1}")
if(NOT changelog_version STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "deb_tree: packaging/changelog begins with version '${changelog_version}', "
                      "the project is ${CPACK_PACKAGE_VERSION}: add an entry for it")
endif()
configure_file("${CPACK_SV_SOURCE_DIR}/packaging/changelog" "${doc}/changelog" COPYONLY)

# Debian's name for the MIT licence is Expat; the text is LICENSE's, each
# line indented by one blank, blank lines as " .".
file(STRINGS "${CPACK_SV_SOURCE_DIR}/LICENSE" licence_lines)
set(licence "")
foreach(line IN LISTS licence_lines)
  if(line STREQUAL "")
    string(APPEND licence " .\n")
  else()
    string(APPEND licence " ${line}\n")
  endif()
endforeach()
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)")
  message(FATAL_ERROR "deb_tree: LICENSE names no copyright holder")
endif()
set(holder "${CMAKE_MATCH_1}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holder}
License: Expat
${licence}")

file(GLOB pages "${root}/${CPACK_SV_MAN_DIR}/man1/*.1")
foreach(file IN LISTS pages ITEMS "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "deb_tree: gzip could not compress ${file}")
  endif()
endforeach()
