# The pure logic as 32-bit x86 Linux code, for a kernel that may not run 32-bit programs itself: the
# tests run through qemu-i386 (user-mode emulation of a CPU with PCLMULQDQ, SSE4.1 and AVX2). This is
# how the 32-bit code paths of the pure logic, the CRC kernels among them, are run on every machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
# Static, so that nothing 32-bit has to be found at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -cpu max)
