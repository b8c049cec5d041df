# Cross-compiles 64-bit Windows programs (the build the tests run under Wine) with the mingw-w64
# x86_64 compilers.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QORA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
