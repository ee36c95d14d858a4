# Release executables link statically what a stock Debian 12 or Ubuntu 22.04
# lacks: ldns, ngtcp2, nghttp3 and SQLite (every program build links the C++
# runtime in).
# glibc, OpenSSL 3 and GnuTLS are on every such system (apt itself needs
# GnuTLS); libcurl comes with the curl command, which the install script
# needs anyway, and brings nghttp2 (which the DoH client uses too, shared so
# that both use one copy); OpenSSL must stay shared because libcurl and the
# program share one certificate store.
option(TOVARIX_PORTABLE "link statically what stock Linux systems lack (releases)" OFF)

function(tovarix_prefer_static target)
  get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  set(out)
  foreach(lib ${libs})
    get_filename_component(name "${lib}" NAME)
    string(REGEX REPLACE "\\.so$" ".a" archive "${lib}")
    if(name MATCHES "^lib(ldns|ngtcp2|ngtcp2_crypto_gnutls|nghttp3|sqlite3)\\.so$" AND EXISTS "${archive}")
      list(APPEND out "${archive}")
    else()
      list(APPEND out "${lib}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${out}")
endfunction()

if(TOVARIX_PORTABLE)
  tovarix_prefer_static(PkgConfig::LDNS)
  tovarix_prefer_static(PkgConfig::QUIC)
  tovarix_prefer_static(PkgConfig::NGHTTP3)
  tovarix_prefer_static(PkgConfig::SQLITE3)
  # The static ldns needs libcrypto, which the shared one brought itself.
  set_property(TARGET PkgConfig::LDNS APPEND PROPERTY INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
  target_sources(tovarix PRIVATE "${PROJECT_SOURCE_DIR}/src/platform/arc4random_portable.cc")
endif()
