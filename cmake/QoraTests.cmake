# What every folder's tests share: GoogleTest, the Wine prefix the Windows tests run in, and how a
# GoogleTest program becomes CTest tests.

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

if(WIN32)
  # Windows tests run under Wine, in a private prefix inside the build tree. A CTest fixture prepares
  # the prefix and a warm wineserver before them and stops the server after them.
  set(QORA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(QORA_WINE_ENV "WINEPREFIX=${QORA_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=winedbg.exe=d")
  add_test(NAME wine_prefix_start
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix start ${QORA_WINEPREFIX} ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine_prefix_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix stop ${QORA_WINEPREFIX})
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# Registers each TEST of a GoogleTest program as a CTest test of its own. Windows tests run through
# Wine; tests that use the user's "QORA" folder take a lock on it, since all of them share it, and tests
# that serve on 127.0.0.1 port 80 take a lock on the port.
function(qora_add_gtests target)
  cmake_parse_arguments(ARG "USES_APPDATA;USES_PORT_80" "" "" ${ARGN})
  # A test program's files include the same heavy headers (the test framework, JSON, HTTP) and
  # instantiate the same templates: compiled a few files at a time they are parsed and generated once
  # per batch instead of once per file, which takes minutes off a clean build.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  if(WIN32)
    # Wine, with one more run for a test whose agent Wine could not start a client for (the script says why).
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-test)
  endif()
  gtest_add_tests(TARGET ${target} TEST_LIST registered)
  set_tests_properties(${registered} PROPERTIES TIMEOUT 180)
  # Labels that the folder adding the tests asks for (QORA_TEST_LABELS), to run one part of a tree.
  if(QORA_TEST_LABELS)
    set_tests_properties(${registered} PROPERTIES LABELS "${QORA_TEST_LABELS}")
  endif()
  if(WIN32)
    set_tests_properties(${registered} PROPERTIES ENVIRONMENT "${QORA_WINE_ENV}" FIXTURES_REQUIRED wine)
  endif()
  set(locks)
  if(ARG_USES_APPDATA)
    list(APPEND locks appdata)
  endif()
  if(ARG_USES_PORT_80)
    list(APPEND locks port80)
  endif()
  if(locks)
    set_tests_properties(${registered} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()

# A test that DOCUMENT (relative to the source tree) names every option and command that the program
# TARGET lists in its --help (scripts/check-help-in-docs).
function(qora_help_in_docs_test target document)
  add_test(NAME ${target}_help_in_docs
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-help-in-docs $<TARGET_FILE:${target}>
                   ${PROJECT_SOURCE_DIR}/${document})
endfunction()
