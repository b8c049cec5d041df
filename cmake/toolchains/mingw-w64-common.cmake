# The part both mingw-w64 toolchain files share; each sets QORA_MINGW_TRIPLE and the processor first.
# The -posix compilers use the POSIX thread model, which GoogleTest needs for std::mutex.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QORA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs every Windows test program through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
