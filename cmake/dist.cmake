# What a package installs besides the executable: the man page and the shell
# completions, generated from the built-in resolver list and the fixed value
# tables, then the install rules and the Debian package.
include(GNUInstallDirs)

set(TOVARIX_MAINTAINER "tovarix developers <dev@tovarix.dev>" CACHE STRING "package maintainer")
# In a function, so the template variables stay out of the project's scope.
function(tovarix_dist_files)
  string(JSON resolver_count LENGTH "${TOVARIX_BUILTIN_LIST_TEXT}" resolvers)
  set(ids)
  math(EXPR last "${resolver_count} - 1")
  foreach(i RANGE ${last})
    string(JSON id GET "${TOVARIX_BUILTIN_LIST_TEXT}" resolvers ${i} id)
    list(APPEND ids "${id}")
  endforeach()
  list(JOIN ids " " RESOLVER_IDS)
  set(GROUPS "global cn region")
  set(PROTOS "udp tcp dot doh doh3 doq")
  set(FORMATS "md json csv html")
  set(RANKS "score web")
  set(LANGS "en zh-CN zh-TW ja ko es fr de pt ru")
  set(OPTIONS "-r --resolver -g --group -p --proto -4 -6 --no-system -n --rounds -t --timeout -C --concurrency \
  -o --output --file --json -v --verbose --lang --no-color -q --quiet --offline --resolvers --list --update \
  -V --version -h --help --compare --rank --discover --top --rate --budget --new-per-minute --minisign-key \
  --no-history --history-file --history --since --network --all-networks --every --repeat --history-prune \
  --history-reset")
  set(VERSION "${TOVARIX_VERSION}")
  set(LIST_HOST "${TOVARIX_LIST_HOST}")
  set(INSTALL_URL "${TOVARIX_INSTALL_URL}")

  set(dist_out "${CMAKE_CURRENT_BINARY_DIR}/dist")
  configure_file(dist/completions/tovarix.bash.in "${dist_out}/tovarix.bash" @ONLY)
  configure_file(dist/completions/tovarix.zsh.in "${dist_out}/_tovarix" @ONLY)
  configure_file(dist/completions/tovarix.fish.in "${dist_out}/tovarix.fish" @ONLY)
  configure_file(dist/tovarix.1.in "${dist_out}/tovarix.1" @ONLY)
  add_custom_command(OUTPUT "${dist_out}/tovarix.1.gz"
    COMMAND gzip -9nc tovarix.1 > tovarix.1.gz
    DEPENDS "${dist_out}/tovarix.1" WORKING_DIRECTORY "${dist_out}" VERBATIM)
  add_custom_target(man_page ALL DEPENDS "${dist_out}/tovarix.1.gz")
endfunction()
tovarix_dist_files()
set(dist_out "${CMAKE_CURRENT_BINARY_DIR}/dist")

install(TARGETS tovarix RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${dist_out}/tovarix.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${dist_out}/tovarix.bash" RENAME tovarix
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
# zsh: Debian's zsh reads vendor-completions under /usr, site-functions is the
# convention under every other prefix. Decided at install time, since
# `cmake --install --prefix` and the package choose the prefix only then.
install(CODE "
  set(zsh_dir site-functions)
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zsh_dir vendor-completions)
  endif()
  file(INSTALL \"${dist_out}/_tovarix\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${zsh_dir}\")")
install(FILES "${dist_out}/tovarix.fish" DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovarix)
set(CPACK_PACKAGE_VERSION "${TOVARIX_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TOVARIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "which DNS resolver is fastest from here, over UDP, TCP, DoT, DoH and DoQ")
set(CPACK_PACKAGE_DESCRIPTION "Measures public DNS resolvers and the machine's own DNS servers over plain DNS, \
DNS over TLS, DNS over HTTPS and DNS over QUIC, ranks them and says how to set up the fastest.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOVARIX_SITE_URL}")
# The shared libraries the executable links, as dpkg-shlibdeps finds them;
# the trusted roots come from ca-certificates.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack asks dpkg for the architecture, which names the build machine's;
# a cross build (scripts/arm64.sh) packages for its target instead.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_CURRENT_BINARY_DIR}/packages")
include(CPack)
