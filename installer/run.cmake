# The installation run and the list unpacker, part of svgen's library.
target_sources(sv_installer PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/run.cc
  ${CMAKE_CURRENT_LIST_DIR}/run_failure.cc
  ${CMAKE_CURRENT_LIST_DIR}/unpack_list.cc)
target_link_libraries(sv_installer PUBLIC sv_dcl sv_dos sv_console sv_replace_file)

if(BUILD_TESTING)
  # Drives in temporary folders, the console in memory, packed fixtures.
  add_library(sv_installer_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/installer_test_support.cc)
  target_link_libraries(sv_installer_test_support PUBLIC sv_dos sv_console)

  sv_gtest(unpack_list_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/unpack_list_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/unpack_list.cc
    LIBS sv_installer_test_support sv_dcl sv_dos sv_console)
  sv_gtest(run_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_test.cc
    LIBS sv_installer sv_installer_test_support)
endif()

if(SV_FUZZ)
  sv_fuzzer(unpack_list_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/unpack_list_fuzzer.cc
            ${CMAKE_CURRENT_LIST_DIR}/unpack_list.cc
    LIBS sv_dcl sv_dos sv_console)
endif()
