# `cmake --install` as a distribution lays it out (GNUInstallDirs; DESTDIR
# is honoured by CMake itself):
#   bin/                     qeflzw and svpack, the command-line tools, whose
#                            names hide no command of the system
#   lib/solvane/diskette/    the installation set (install, svgen, scrcfg and
#                            a converter under their DOS names) as the demo
#                            diskette that holds it; its programs are built
#                            for this machine, so it is not under share/
#   share/man/man1/          the manual pages in man/
#   share/doc/solvane/       README.md and LICENSE
include(GNUInstallDirs)

install(TARGETS qeflzw svpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(SV_DISKETTE)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/diskette/
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/solvane/diskette
          USE_SOURCE_PERMISSIONS)
endif()
# The same list is checked by tests/man.
file(GLOB sv_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
if(sv_man_pages)
  install(FILES ${sv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
