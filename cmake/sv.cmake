# Helpers shared by every area's CMakeLists.txt.

set(SV_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
# Public sample files live beside the repository, never in it; tests that
# read them skip themselves when the folder is absent.
get_filename_component(SV_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" ABSOLUTE)
set(SV_CORPUS_DIR "${SV_SHARED_DIR}/corpus")

# sv_program(NAME SOURCES... [LIBS libs...]): one of the programs, built
# into build/bin/ with the build type's flags. In the tree that builds the
# diskette's copies (SV_SIZE_BUILD, diskette/CMakeLists.txt) it is built
# for size instead.
function(sv_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(SV_SIZE_BUILD)
    # Stripped, with the shared C++ runtime: a static one weighs about
    # 200 KB in each program.
    target_link_options(${name} PRIVATE -s)
  elseif(NOT SV_SANITIZE AND NOT SV_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The C++ runtime linked in: a program then starts in about half the
    # time (no libstdc++ to load and bind), which counts for short
    # conversions.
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
  if(NOT BUILD_TESTING)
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
  # NO_PRETTY_VALUES: CTest's names are gtest's own, with no printed
  # parameter after them (pointer bytes for a case without PrintTo); cases
  # are named from their tables (tests/support/case_name.h).
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}"
                       DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()

# sv_script_test(NAME COMMAND... [LABELS labels...]): a test run by a script
# (python3, bash) rather than a GoogleTest binary. Status 77 is a skip, with
# its reason in the output (tests/support/skip.py).
function(sv_script_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "COMMAND;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set(labels e2e)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77
    ENVIRONMENT "SV_SOURCE_DIR=${CMAKE_SOURCE_DIR};SV_BINARY_DIR=${CMAKE_BINARY_DIR};SV_BIN_DIR=${SV_BIN_DIR};SV_SHARED_DIR=${SV_SHARED_DIR};SV_CORPUS_DIR=${SV_CORPUS_DIR}")
endfunction()

# sv_skipped_test(NAME REASON...): in place of a test that cannot be built
# here (its peer library was not found), one that is reported as skipped
# with the reason, and fails under CI like any skip.
function(sv_skipped_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  string(JOIN " " reason ${ARGN})
  sv_script_test(${name}
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/support/skip.py "${reason}")
endfunction()

# sv_fuzzer(NAME SOURCES... [LIBS libs...]): a libFuzzer target (SV_FUZZ).
function(sv_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
endfunction()
