# `cpack -G DEB` in the build folder: a Debian package of what
# `cmake --install` lays out (cmake/install.cmake), under /usr, its
# dependencies worked out from the programs by dpkg-shlibdeps. What Debian
# asks for beyond the install (copyright, a compressed changelog and man
# pages) is added to the package's tree by cmake/deb_tree.cmake.
set(SV_PACKAGE_MAINTAINER
    "the Solvane Studio installation set authors <maintainers@solvane-studio.example>"
    CACHE STRING "Maintainer field of the .deb: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME solvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Solvane Studio installation set authors")
set(CPACK_PACKAGE_CONTACT "${SV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "TIFF LZW converter, packer and Solvane Studio V2.1 installation set")
# The extended description, below the summary.
set(CPACK_PACKAGE_DESCRIPTION
"qeflzw rewrites a TIFF file from LZW compression to uncompressed, or back,
page by page; svpack packs and unpacks files in the installer's packed
(implode) format.
.
The installation set (the launcher INSTALL.EXE, the text-mode installer
SVGEN.EXE and the display set-up SCRCFG.EXE) comes as the demo diskette
that holds it, in /usr/${CMAKE_INSTALL_LIBDIR}/solvane/diskette: run
INSTALL.EXE from there in a terminal, with DOSDRIVE_C naming a folder for
drive C:.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Read by cmake/deb_tree.cmake when cpack runs it.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_tree.cmake)
set(CPACK_SV_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_SV_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_SV_MAN_DIR ${CMAKE_INSTALL_MANDIR})

include(CPack)
