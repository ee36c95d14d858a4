# The static Windows libraries that scripts/windows.sh builds into
# TOVARIX_WIN_PREFIX, under the target names the Linux build gets from
# pkg-config. Static archives need one fixed order, so the libraries are
# linked as one list at the end of every link line; the targets carry only
# headers and the defines that select the static builds.
if(NOT TOVARIX_WIN_PREFIX OR NOT EXISTS "${TOVARIX_WIN_PREFIX}/include/openssl/ssl.h")
  message(FATAL_ERROR "TOVARIX_WIN_PREFIX must name the libraries scripts/windows.sh builds")
endif()

if(NOT TOVARIX_WIN_NGHTTP3_PREFIX OR NOT EXISTS "${TOVARIX_WIN_NGHTTP3_PREFIX}/include/nghttp3/nghttp3.h")
  message(FATAL_ERROR "TOVARIX_WIN_NGHTTP3_PREFIX must name the nghttp3 scripts/windows.sh builds")
endif()

if(NOT TOVARIX_WIN_SQLITE_PREFIX OR NOT EXISTS "${TOVARIX_WIN_SQLITE_PREFIX}/include/sqlite3.h")
  message(FATAL_ERROR "TOVARIX_WIN_SQLITE_PREFIX must name the SQLite scripts/windows.sh builds")
endif()

add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static)
# Symbols would triple the size of the release asset.
add_link_options($<$<CONFIG:Release>:-s>)

set(_win_inc "${TOVARIX_WIN_PREFIX}/include")
function(_win_target name)
  cmake_parse_arguments(A "" "" "DEFINES;OPTIONS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_property(TARGET ${name} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_win_inc}")
  set_property(TARGET ${name} PROPERTY INTERFACE_COMPILE_DEFINITIONS ${A_DEFINES})
  set_property(TARGET ${name} PROPERTY INTERFACE_COMPILE_OPTIONS ${A_OPTIONS})
endfunction()
_win_target(OpenSSL::SSL)
_win_target(OpenSSL::Crypto)
_win_target(PkgConfig::CURL DEFINES CURL_STATICLIB NGHTTP2_STATICLIB)
_win_target(PkgConfig::NGHTTP2 DEFINES NGHTTP2_STATICLIB)
# GnuTLS marks its exported variables dllimport unless told it is linked in.
_win_target(PkgConfig::QUIC DEFINES NGTCP2_STATICLIB GNUTLS_INTERNAL_BUILD)
add_library(PkgConfig::NGHTTP3 INTERFACE IMPORTED GLOBAL)
set_property(TARGET PkgConfig::NGHTTP3 PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${TOVARIX_WIN_NGHTTP3_PREFIX}/include")
set_property(TARGET PkgConfig::NGHTTP3 PROPERTY INTERFACE_COMPILE_DEFINITIONS NGHTTP3_STATICLIB)
# SQLite too sits in a prefix of its own, cached apart from the others.
add_library(PkgConfig::SQLITE3 INTERFACE IMPORTED GLOBAL)
set_property(TARGET PkgConfig::SQLITE3 PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${TOVARIX_WIN_SQLITE_PREFIX}/include")
# ldns's headers use socket types without including the headers that define them.
_win_target(PkgConfig::LDNS OPTIONS "SHELL:-include winsock2.h" "SHELL:-include ws2tcpip.h")

set(_win_libs sqlite3 ldns curl nghttp2 nghttp3 ngtcp2_crypto_gnutls ngtcp2 gnutls hogweed nettle gmp tasn1 ssl crypto
  ws2_32 iphlpapi crypt32 ncrypt bcrypt advapi32 gdi32 user32 shell32 ole32 winmm)
list(TRANSFORM _win_libs PREPEND "-l")
list(JOIN _win_libs " " _win_libs)
set(_win_dirs "-L${TOVARIX_WIN_PREFIX}/lib -L${TOVARIX_WIN_NGHTTP3_PREFIX}/lib -L${TOVARIX_WIN_SQLITE_PREFIX}/lib")
set(CMAKE_C_STANDARD_LIBRARIES "${_win_dirs} ${_win_libs} ${CMAKE_C_STANDARD_LIBRARIES}")
set(CMAKE_CXX_STANDARD_LIBRARIES "${_win_dirs} ${_win_libs} ${CMAKE_CXX_STANDARD_LIBRARIES}")
