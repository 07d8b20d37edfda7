# Cross build for DOS with clang's 16-bit mode (packages clang, lld, binutils,
# lib32stdc++-12-dev, libc6-dev-i386):
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake && cmake --build build-dos -j
# clang -m16 makes i386 code that runs in real mode (a 386 or later), ld.lld places the code in
# the .COM program's own segment and the constants, data, heap and stack in a 64 KB segment behind
# it with hosts/dos/dos.ld, and objcopy turns the linked ELF file into a .COM program in
# build-dos/bin. No C or C++ library is linked: the start-up is hosts/dos/dos_start.S and the few
# runtime routines the programs call are hosts/dos/dos_runtime.cpp. The C++ library's headers are
# Debian's 32-bit ones; only what they define inline is used.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
find_program(CMAKE_LINKER NAMES ld.lld REQUIRED)
find_program(SFFILES_OBJCOPY NAMES objcopy llvm-objcopy REQUIRED)
# The compiler checks cannot link a program without the start-up.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Tells the project's CMake files to build the DOS programs and leave out what cannot run
# there: the tests (GoogleTest), the fake host, the manual pages and the benchmark.
set(SFFILES_DOS ON)
set(SFFILES_TESTS OFF CACHE STRING "Build the tests" FORCE)
set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "Build type")
# -Oz over -Os: the usage screen alone is a third smaller.
set(CMAKE_CXX_FLAGS_MINSIZEREL "-Oz -DNDEBUG" CACHE STRING "Flags of the MinSizeRel build")

# No exceptions, no run-time type information, no unwind tables: none of them has a runtime
# here. Statics are guarded without threads; the stack is not guarded at all. Each function
# and object in a section of its own, so that the link keeps only what is called. clang's
# 16-bit target does not look in Debian's multiarch directory, where the kernel headers that
# the C library's headers include (asm/errno.h) are.
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables \
-fno-threadsafe-statics -fno-stack-protector -ffunction-sections -fdata-sections \
-idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_ASM_FLAGS_INIT "-m16")
# Functions of the same code whose address nothing takes are kept once (--icf=safe): the
# host's many defaults that only return, among others, leave their bytes to the heap.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> -m elf_i386 --gc-sections --icf=safe \
<LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
