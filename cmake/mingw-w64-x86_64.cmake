# Cross toolchain: Debian 12 MinGW-w64 (posix threads) -> self-contained 64-bit Windows console exe
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLE}-windres)
set(CMAKE_AR           /usr/bin/${MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Only the MinGW sysroot for headers and libraries: /usr/include holds glibc headers.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link everything statically; FindZLIB would otherwise pick libz.dll.a.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows 10 API level for Asio; big-obj for the heavy Beast/coroutine translation units.
set(CMAKE_C_FLAGS_INIT   "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -Wa,-mbig-obj")
# -O0 Beast units overflow the COFF string table even with -mbig-obj.
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-Og -g")

# Test executables (ctest, gtest discovery) run under wine, headless and quiet.
set(CMAKE_CROSSCOMPILING_EMULATOR "/usr/bin/env;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
