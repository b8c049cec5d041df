# Every Windows program of the project carries a version resource, so that Explorer, an administrator or
# a security product can tell what the file is, and an application manifest (cmake/windows/), so that
# Windows starts it with the user's own rights and reports its true version to it.

if(WIN32)
  enable_language(RC)
endif()

set(QORA_PRODUCT_NAME "QORA quality agent")
set(QORA_AGENT_VERSION "${PROJECT_VERSION}" CACHE STRING
    "Version of the release, in the Windows programs' version resources: one to four numbers, such as 1.4.2")
set(QORA_COMPANY_NAME "QORA" CACHE STRING "Company named in the Windows programs' version resources")

if(NOT QORA_AGENT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "QORA_AGENT_VERSION must be one to four numbers joined by dots, such as 1.4.2, not '${QORA_AGENT_VERSION}'")
endif()
string(REPLACE "." ";" QORA_RC_VERSION_PARTS "${QORA_AGENT_VERSION}")
foreach(part IN LISTS QORA_RC_VERSION_PARTS)
  if(part GREATER 65535)
    message(FATAL_ERROR "QORA_AGENT_VERSION: each number fits in 16 bits (at most 65535), not ${part}")
  endif()
endforeach()
list(LENGTH QORA_RC_VERSION_PARTS QORA_RC_VERSION_COUNT)
while(QORA_RC_VERSION_COUNT LESS 4)
  list(APPEND QORA_RC_VERSION_PARTS 0)
  math(EXPR QORA_RC_VERSION_COUNT "${QORA_RC_VERSION_COUNT} + 1")
endwhile()
string(REPLACE ";" "," QORA_RC_VERSION_NUMBERS "${QORA_RC_VERSION_PARTS}")

# The resource compiler reads plain ASCII strings; a quote or backslash would end or escape them.
if(QORA_COMPANY_NAME MATCHES "[^ -~]" OR QORA_COMPANY_NAME MATCHES "[\"\\]")
  message(FATAL_ERROR "QORA_COMPANY_NAME: printable ASCII without quotes or backslashes, please: '${QORA_COMPANY_NAME}'")
endif()

# Adds the version resource and the manifest to a Windows program: qora_windows_resources(TARGET DESCRIPTION)
function(qora_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(QORA_RC_NAME ${target})
  set(QORA_RC_FILE_NAME ${target}.exe)
  set(QORA_RC_DESCRIPTION "${description}")
  set(QORA_RC_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows/application.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The manifest is read by the resource compiler, not by CMake: a change to it rebuilds the resource.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QORA_RC_MANIFEST})
endfunction()
