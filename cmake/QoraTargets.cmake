# Compile settings shared by the project's own targets.

set(QORA_WARNING_FLAGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wcast-qual -Wformat=2 -Wundef
    -Wmissing-declarations -Wnull-dereference)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's own checks; clang (the fuzz build) does not know them.
  list(APPEND QORA_WARNING_FLAGS -Wduplicated-cond -Wlogical-op)
endif()

function(qora_warnings target)
  target_compile_options(${target} PRIVATE ${QORA_WARNING_FLAGS})
  if(QORA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Code that ships inside the agent: no exceptions, no run-time type information, and a section per
# function so that the linker can drop what nothing calls. Not a section per variable: on Windows
# that would store zero-filled buffers (the CRC's 64 KiB read buffer) in the program file.
function(qora_agent_code target)
  qora_warnings(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -ffunction-sections)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
  endif()
endfunction()

# Header-only Debian libraries (CLI11, nlohmann-json) for native and Windows builds alike. Natively they
# are found in /usr/include; the Windows cross builds search only inside the mingw root, so there they
# come through a folder of links to the same headers, and only those.
function(qora_host_headers target)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${dir})
  foreach(name ${ARGN})
    if(NOT EXISTS ${dir}/${name})
      file(CREATE_LINK /usr/include/${name} ${dir}/${name} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} SYSTEM PUBLIC ${dir})
endfunction()
