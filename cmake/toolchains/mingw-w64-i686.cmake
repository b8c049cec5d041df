# Cross-compiles 32-bit Windows programs (the shipping build) with the mingw-w64 i686 compilers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QORA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
