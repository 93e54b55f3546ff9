# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model: the default
# win32 model has no std::mutex or std::thread). Give Qt for Windows with CMAKE_PREFIX_PATH,
# e.g. the prefix scripts/windows-qt.sh prints. Tests run under wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_triple}-gcc-posix ${_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triple}-g++-posix ${_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_triple}-windres REQUIRED)

# Libraries and headers come from the mingw-w64 sysroot and the Qt prefix only, never from
# the Linux system; programs (moc, rcc, wine) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(PELLWICK_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(PELLWICK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLWICK_WINE})
endif()
