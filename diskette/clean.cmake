# Removes the diskette's files from an earlier build (upper-case DOS names)
# from DISK. The folder is also CMake's build folder of diskette/, so its own
# files (Makefile, CMakeFiles/, cmake_install.cmake...) stay.
file(GLOB entries LIST_DIRECTORIES false "${DISK}/*")
foreach(entry IN LISTS entries)
  get_filename_component(name "${entry}" NAME)
  if(name MATCHES "^[A-Z0-9_]+(\\.[A-Z0-9]+)?$")
    file(REMOVE "${entry}")
  endif()
endforeach()
