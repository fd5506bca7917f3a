# Cross toolchain for the 64-bit Windows build: Debian's mingw-w64 with POSIX threads
# (std::thread and std::mutex need them) and the resource compiler of the same toolset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LUMOREL_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${LUMOREL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMOREL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMOREL_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMOREL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
