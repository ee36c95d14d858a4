# Cross build for Windows x86-64 with mingw-w64 (the -posix flavour: std::thread
# needs winpthreads). The static dependencies live under TOVARIX_WIN_PREFIX
# (environment), which scripts/windows.sh fills. ctest runs the test binaries
# under wine through the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

# try_compile projects see the environment but not the cache; keep the prefix in both.
if(DEFINED ENV{TOVARIX_WIN_PREFIX})
  set(TOVARIX_WIN_PREFIX "$ENV{TOVARIX_WIN_PREFIX}" CACHE PATH "static Windows dependencies")
endif()
# nghttp3 sits in a prefix of its own beside it.
if(DEFINED ENV{TOVARIX_WIN_NGHTTP3_PREFIX})
  set(TOVARIX_WIN_NGHTTP3_PREFIX "$ENV{TOVARIX_WIN_NGHTTP3_PREFIX}" CACHE PATH "static Windows nghttp3")
endif()
# And SQLite in one of its own.
if(DEFINED ENV{TOVARIX_WIN_SQLITE_PREFIX})
  set(TOVARIX_WIN_SQLITE_PREFIX "$ENV{TOVARIX_WIN_SQLITE_PREFIX}" CACHE PATH "static Windows SQLite")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TOVARIX_WIN_PREFIX} ${TOVARIX_WIN_NGHTTP3_PREFIX}
  ${TOVARIX_WIN_SQLITE_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
