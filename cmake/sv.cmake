# Helpers shared by every area's CMakeLists.txt.

set(SV_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
# Public sample files live beside the repository, never in it; tests that
# read them skip themselves when the folder is absent.
get_filename_component(SV_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" ABSOLUTE)
set(SV_CORPUS_DIR "${SV_SHARED_DIR}/corpus")

# sv_program(NAME SOURCES... [LIBS libs...]): one of the programs, built
# into build/bin/. Its own sources form the object library NAME_main, which
# the demo diskette links again for its copy (diskette/CMakeLists.txt).
function(sv_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_main OBJECT ${P_SOURCES} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name}_main PUBLIC ${P_LIBS})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${name}_main)
  # The C++ runtime linked in: a program then starts in about half the time
  # (no libstdc++ to load and bind), which counts for short conversions.
  if(NOT SV_SANITIZE AND NOT SV_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SV_BIN_DIR}")
endfunction()

# Compile definitions every test gets: where the sources, the programs and
# the shared corpus are.
function(sv_test_paths target)
  target_compile_definitions(${target} PRIVATE
    SV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    SV_BIN_DIR="${SV_BIN_DIR}"
    SV_SHARED_DIR="${SV_SHARED_DIR}"
    SV_CORPUS_DIR="${SV_CORPUS_DIR}")
endfunction()

# sv_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...]): a GoogleTest
# executable whose tests CTest discovers one by one. Tests labelled "e2e"
# drive real programs and peers; the sanitizer run leaves them out.
function(sv_gtest name)
  if(NOT SV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  sv_test_paths(${name})
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}"
                       DISCOVERY_TIMEOUT 60)
endfunction()

# sv_script_test(NAME COMMAND... [LABELS labels...]): a test run by a script
# (python3, bash) rather than a GoogleTest binary.
function(sv_script_test name)
  if(NOT SV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "COMMAND;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set(labels e2e)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "SV_SOURCE_DIR=${CMAKE_SOURCE_DIR};SV_BINARY_DIR=${CMAKE_BINARY_DIR};SV_BIN_DIR=${SV_BIN_DIR};SV_SHARED_DIR=${SV_SHARED_DIR};SV_CORPUS_DIR=${SV_CORPUS_DIR}")
endfunction()

# sv_fuzzer(NAME SOURCES... [LIBS libs...]): a libFuzzer target (SV_FUZZ).
function(sv_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
endfunction()
