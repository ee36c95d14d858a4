#!/usr/bin/env bash
# Builds tovarix-windows-amd64.exe: a static Windows x86-64 console executable,
# cross-built with mingw-w64. The libraries are the ones the Linux build links,
# cross-built from Debian's own source packages (apt-get source) into a cache
# folder outside the clone, keyed by their versions and reused when present.
#
#   scripts/windows.sh [exe [CMAKE-ARGS]]   the release exe, in build-windows/
#   scripts/windows.sh --deps   only the cached libraries
#   scripts/windows.sh --test   the loopback test build, its tests run under wine
#   scripts/windows.sh --build-tests   that build alone, its tests not run
#
# TOVARIX_WIN_CACHE moves the cache (default ~/.cache/tovarix-windows).
# TOVARIX_BUILD_JOBS sets the parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-exe}
[ $# -gt 0 ] && shift
# exe: further arguments go to CMake (settings, as scripts/release.sh passes them).
jobs=${TOVARIX_BUILD_JOBS:-2}

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
# One apt at a time: scripts/test.sh runs this beside scripts/arm64.sh.
apt=(flock "${TMPDIR:-/tmp}/tovarix-apt.lock" "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900)

# Bump when a step below changes what lands in the cache.
recipe=2

tools=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  autoconf automake libtool m4 autopoint gettext texinfo bison gperf
  cmake ninja-build pkg-config dpkg-dev patch make
  # SQLite's full source tree makes its one-file amalgamation with tclsh
  tcl
  # reads the version resource and manifest back from the built executable
  python3-pefile
)
# The Linux -dev packages tell which source versions the Linux build links.
bash scripts/setup.sh --test
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${apt[@]}" update -q
  "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# deb-src entries beside the system's own deb entries, in a file of their own.
srclist=/etc/apt/sources.list.d/tovarix-deb-src.sources
if [ ! -f "$srclist" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${sudo_cmd[@]}" tee "$srclist" >/dev/null
  else
    "${sudo_cmd[@]}" tee "$srclist" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  "${apt[@]}" update -q
fi

# The source version of the host's own (amd64) package: with arm64 copies
# installed beside it (scripts/arm64.sh), a bare name answers for both.
hostVersion() {
  dpkg-query -W -f='${source:Version}' "$1:amd64" 2>/dev/null || dpkg-query -W -f='${source:Version}' "$1"
}

# source package <- the Linux -dev package whose version it should match
pairs=(
  openssl:libssl-dev nghttp2:libnghttp2-dev curl:libcurl4-openssl-dev
  ngtcp2:libngtcp2-dev gnutls28:libgnutls28-dev nettle:nettle-dev
  libtasn1-6:libtasn1-6-dev gmp:libgmp-dev ldns:libldns-dev googletest:libgtest-dev
)
# Libraries that came later: each has a prefix and a key of its own, so that
# adding them left the other libraries' cache where it was.
apart=(nghttp3:libnghttp3-dev sqlite3:libsqlite3-dev)
# Versions to try, in order: the installed one when the archive serves its
# source, then the archive's others from the newest down (security updates
# replace older sources, and a mirror may list one it cannot serve yet).
declare -A tries
for pair in "${pairs[@]}" "${apart[@]}"; do
  src=${pair%%:*} bin=${pair#*:}
  want=$(hostVersion "$bin")
  avail=$(apt-cache showsrc --only-source "$src" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV)
  [ -n "$avail" ] || { echo "windows.sh: no deb-src for $src" >&2; exit 1; }
  tries[$src]=$( { grep -xF "$want" <<<"$avail" || true; grep -vxF "$want" <<<"$avail" || true; } | tr '\n' ' ')
done
json_ver=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
# Bump when a step of theirs changes what lands in their cache.
recipe_h3=2
recipe_sqlite=1

key=$( { echo "recipe $recipe json $json_ver"; for pair in "${pairs[@]}"; do
  echo "${pair%%:*} ${tries[${pair%%:*}]}"; done; } | sort | sha256sum | cut -c1-16)
key_h3=$(echo "recipe $recipe_h3 nghttp3 ${tries[nghttp3]}" | sha256sum | cut -c1-16)
key_sqlite=$(echo "recipe $recipe_sqlite sqlite3 ${tries[sqlite3]}" | sha256sum | cut -c1-16)
cache=${TOVARIX_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovarix-windows}
work=$cache/$key
work_h3=$cache/nghttp3-$key_h3
work_sqlite=$cache/sqlite3-$key_sqlite
export PREFIX=$work/prefix
SRC=$work/src
mkdir -p "$PREFIX" "$SRC"

# fetch SRCPKG -> cd into its unpacked tree under $SRC, noted in $work/versions
fetch() {
  local d=$SRC/$1
  if [ ! -f "$d/.fetched" ]; then
    local v
    for v in ${tries[$1]}; do
      rm -rf "$d" && mkdir -p "$d"
      if (cd "$d" && apt-get source -q "$1=$v" >"$d/fetch.log" 2>&1); then
        echo "$v" >"$d/.fetched"
        echo "source $1 $v"
        break
      fi
    done
    [ -f "$d/.fetched" ] || { cat "$d/fetch.log"; return 1; }
  fi
  cd "$(find "$d" -mindepth 1 -maxdepth 1 -type d | head -n1)"
  echo "$1 $(cat "$d/.fetched")" >>"$work/versions"
  # Dates a library writes into itself are its source's, not the build's.
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
  export SOURCE_DATE_EPOCH
}

# Compiler flags for a library built under DIR. The cache's own path (it
# holds the key and the home folder) is mapped out of file names the
# libraries keep (assert messages, debug information), so every cache gives
# the executable the same bytes.
flags_in() { echo "-O2 -ffile-prefix-map=$1=/tovarix-deps"; }

build_deps() {
  local HOST=x86_64-w64-mingw32
  export CC=$HOST-gcc-posix CXX=$HOST-g++-posix
  export AR=$HOST-ar RANLIB=$HOST-ranlib NM=$HOST-nm STRIP=$HOST-strip RC=$HOST-windres WINDRES=$HOST-windres
  export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH=
  CFLAGS=$(flags_in "$work") CXXFLAGS=$(flags_in "$work")
  export CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" CFLAGS CXXFLAGS
  export TOVARIX_WIN_PREFIX=$PREFIX
  local cm=(-G Ninja "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_INSTALL_PREFIX=$PREFIX")
  local plain=(env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS)

  step() {  # step NAME: runs build_NAME once, timed, logged
    local stamp=$work/done.$1
    [ -f "$stamp" ] && return 0
    echo "--- $1 ($(date -u +%H:%M:%S))"
    local t0=$SECONDS
    # Not under || : that would switch off set -e inside the step.
    set +e
    ( set -e; "build_$1" ) >"$work/log.$1" 2>&1
    rc=$?
    set -e
    if [ $rc -ne 0 ]; then
      echo "windows.sh: building $1 failed; last lines of $work/log.$1:" >&2
      tail -n 30 "$work/log.$1" >&2
      exit 1
    fi
    echo "$1: $((SECONDS - t0)) s" | tee "$stamp"
  }

  build_openssl() {
    fetch openssl
    "${plain[@]}" ./Configure mingw64 no-shared no-tests --prefix="$PREFIX" --libdir=lib
    # The folders OpenSSL reads its configuration (and through it, engines and
    # providers) from are compiled in. The cache's own path would become a
    # folder on the current drive that any Windows user may create; these are
    # OpenSSL's own Windows defaults, writable only by administrators.
    local dirs=("OPENSSLDIR=C:/Program Files/Common Files/SSL"
      "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3" "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules")
    make -j"$jobs" build_libs "${dirs[@]}" && make install_dev "${dirs[@]}"
  }
  build_nghttp2() {
    fetch nghttp2
    # With clock_gettime from winpthreads nghttp2_time.c calls an undefined helper.
    cmake -S . -B build-win "${cm[@]}" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
      -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=0
    cmake --build build-win -j"$jobs" && cmake --install build-win
    sed -i 's|^Cflags: -I${includedir}$|Cflags: -I${includedir} -DNGHTTP2_STATICLIB|' \
      "$PREFIX/lib/pkgconfig/libnghttp2.pc"
  }
  build_gmp() {
    fetch gmp
    autoreconf -fi  # +dfsg drops doc/, Debian's patch touches only the .am/.ac
    "${plain[@]}" ./configure --host=$HOST --prefix="$PREFIX" --enable-static --disable-shared
    make -j"$jobs" && make install
  }
  build_nettle() {
    fetch nettle
    ./configure --host=$HOST --prefix="$PREFIX" --libdir="$PREFIX/lib" --disable-shared --enable-static \
      --disable-documentation --disable-openssl
    make -j"$jobs" && make install
  }
  build_tasn1() {
    fetch libtasn1-6
    ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static --disable-doc \
      --disable-valgrind-tests
    make -j"$jobs" -C lib && make -C lib install
  }
  build_gnutls() {
    fetch gnutls28
    # Debian's patches edit gl/Makefile.am and gnulib-comp.m4: regenerate as its rules do.
    rm -f $(grep -rl gettext-0.20 m4/ || true)
    GTKDOCIZE=echo autoreconf -fi
    ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
      --with-included-unistring --without-p11-kit --disable-doc --disable-tests --disable-tools \
      --without-idn --disable-cxx --disable-nls --without-tpm --without-tpm2 \
      --without-zlib --without-brotli --without-zstd --disable-guile --disable-libdane \
      --disable-full-test-suite --disable-valgrind-tests
    make -j"$jobs" && make install
  }
  build_ngtcp2() {
    fetch ngtcp2
    rm -rf build-win
    cmake -S . -B build-win "${cm[@]}" -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
      -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=ON
    cmake --build build-win -j"$jobs" && cmake --install build-win
    cd "$PREFIX/lib"
    mv -f libngtcp2_static.a libngtcp2.a
    mv -f libngtcp2_crypto_gnutls_static.a libngtcp2_crypto_gnutls.a
    sed -i 's|^Cflags: -I${includedir}$|Cflags: -I${includedir} -DNGTCP2_STATICLIB|' \
      pkgconfig/libngtcp2.pc pkgconfig/libngtcp2_crypto_gnutls.pc
  }
  build_curl() {
    fetch curl
    # Debian's source applies the renames to libcurl-gnutls/-nss; the OpenSSL flavour undoes them.
    if [ ! -f .tovarix-unpatched ]; then
      patch -R -p1 < debian/patches/99_nss.patch
      patch -R -p1 < debian/patches/90_gnutls.patch
      touch .tovarix-unpatched
    fi
    autoreconf -fi
    CPPFLAGS="$CPPFLAGS -DNGHTTP2_STATICLIB" LIBS="-lcrypt32 -lws2_32 -lgdi32" \
    ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
      --with-openssl="$PREFIX" --with-nghttp2="$PREFIX" --without-zlib --without-brotli --without-zstd \
      --without-libpsl --without-libidn2 --without-librtmp --without-libssh2 --without-libssh \
      --without-nghttp3 --without-ngtcp2 --without-quiche --without-msh3 --without-hyper \
      --without-gssapi --disable-ldap --disable-ldaps --without-ca-bundle --without-ca-path --disable-manual
    grep -q 'HTTP2: *enabled' config.log || grep -q 'USE_NGHTTP2 1' lib/curl_config.h
    make -j"$jobs" -C lib
    make -C lib install && make -C include install && make install-pkgconfigDATA
  }
  build_ldns() {
    fetch ldns
    # edns.c is the one source that does not include config.h first.
    grep -q '^#include <ldns/config.h>' edns.c || sed -i '13i #include <ldns/config.h>' edns.c
    # -lcrypto first: the SSL check appends it after LIBS. windows.h=yes turns on USE_WINSOCK.
    LIBS="-lcrypto -lcrypt32 -lws2_32 -lgdi32 -liphlpapi" \
    ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static --with-ssl="$PREFIX" \
      --without-drill --without-examples --without-pyldns --without-pyldnsx --without-p5-dns-ldns \
      ac_cv_header_windows_h=yes
    grep -q 'define USE_WINSOCK 1' ldns/config.h
    make -j"$jobs" setup-builddir lib && make install-h install-lib install-pc
  }
  build_googletest() {
    fetch googletest
    rm -rf build-win
    cmake -S . -B build-win "${cm[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
    cmake --build build-win -j"$jobs" && cmake --install build-win
  }
  build_json() {
    # Header-only: the Linux package's own headers and CMake package, same version.
    mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
    cp -r /usr/include/nlohmann "$PREFIX/include/"
    cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
  }

  local t0=$SECONDS
  for s in openssl nghttp2 gmp nettle tasn1 gnutls ngtcp2 curl ldns googletest json; do step $s; done
  touch "$work/complete"
  echo "dependencies ready in $work ($((SECONDS - t0)) s)"
}

if [ ! -f "$work/complete" ]; then
  (build_deps)
fi

# The libraries kept apart, each into its own prefix with the same cross tools.
build_nghttp3() {
  rm -rf build-win
  cmake -S . -B build-win -G Ninja "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=$PREFIX" -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_LIB_ONLY=ON
  cmake --build build-win -j"$jobs" && cmake --install build-win
  cd "$PREFIX/lib"
  [ -f libnghttp3.a ] || mv -f libnghttp3_static.a libnghttp3.a
}
build_sqlite3() {
  # configure reads the host's suffix from config_TARGET_EXEEXT when cross
  # building; the generators it builds run here, so they get none (BEXE).
  config_TARGET_EXEEXT=.exe ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
    --disable-tcl --disable-readline --disable-editline
  grep -q 'DSQLITE_OS_WIN=1' Makefile
  make -j"$jobs" BEXE= CROSS_BUILDING=yes libsqlite3.la
  make BEXE= CROSS_BUILDING=yes lib_install
  install -d "$PREFIX/include"
  install -m 0644 sqlite3.h src/sqlite3ext.h "$PREFIX/include/"
}
# piece NAME FOLDER: fetches NAME's source and runs build_NAME once, logged.
piece() {
  local name=$1 dir=$2
  [ -f "$dir/complete" ] && return 0
  (
    HOST=x86_64-w64-mingw32
    export CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib
    work=$dir PREFIX=$dir/prefix SRC=$dir/src
    CFLAGS=$(flags_in "$work") CXXFLAGS=$(flags_in "$work")
    export PREFIX CFLAGS CXXFLAGS
    mkdir -p "$PREFIX" "$SRC"
    echo "--- $name ($(date -u +%H:%M:%S))"
    fetch "$name" >"$work/log.$name" 2>&1 || { cat "$work/log.$name" >&2; exit 1; }
    # Not under || : that would switch off set -e inside the build.
    set +e
    ( set -e; "build_$name" ) >>"$work/log.$name" 2>&1
    rc=$?
    set -e
    [ $rc -eq 0 ] || { tail -n 30 "$work/log.$name" >&2; exit 1; }
    touch "$work/complete"
    echo "$name ready in $work"
  )
}
piece nghttp3 "$work_h3"
piece sqlite3 "$work_sqlite"
[ "$mode" = --deps ] && exit 0

export TOVARIX_WIN_PREFIX=$PREFIX TOVARIX_WIN_NGHTTP3_PREFIX=$work_h3/prefix TOVARIX_WIN_SQLITE_PREFIX=$work_sqlite/prefix
# A build folder configured against another library cache (an older recipe
# or version) starts afresh: CMake would keep linking what it found there.
fresh_if_moved() {
  local var
  for var in TOVARIX_WIN_PREFIX TOVARIX_WIN_NGHTTP3_PREFIX TOVARIX_WIN_SQLITE_PREFIX; do
    grep -qsxF "$var:PATH=${!var}" "$1/CMakeCache.txt" || rm -f "$1/CMakeCache.txt"
  done
}
case $mode in
  exe)
    dir=build-windows
    fresh_if_moved "$dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DTOVARIX_TESTS=OFF "$@" >/dev/null
    cmake --build "$dir" --target tovarix -j"$jobs"
    echo "built $dir/tovarix-windows-amd64.exe"
    ;;
  --test|--build-tests)
    dir=build-test-windows
    # The Linux test build, when there is one, is what the exe's output is
    # compared with; scripts/test.sh builds this beside it
    # (TOVARIX_LINUX_PENDING), so it may not be there yet.
    linux=$root/build-test-plain/tovarix cmd_tests=$root/build-test-plain/tests/cmd_tests
    if [ -z "${TOVARIX_LINUX_PENDING:-}" ]; then
      [ -x "$linux" ] || linux=
      [ -x "$cmd_tests" ] || cmd_tests=
    fi
    # One wine prefix for the run, created before tests start in parallel.
    export TOVARIX_WINEPREFIX=$root/$dir/wineprefix
    fresh_if_moved "$dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -C cmake/test-settings.cmake -DCMAKE_BUILD_TYPE=Release "-DTOVARIX_LINUX_BINARY=$linux" "-DTOVARIX_LINUX_CMD_TESTS=$cmd_tests" >/dev/null
    cmake --build "$dir" -j"$jobs"
    [ "$mode" = --build-tests ] && exit 0
    # Under wine the exe sees the machine's real adapters and their DNS
    # servers; a network namespace with loopback alone keeps every packet
    # of the tests on this machine.
    netns=(unshare --net)
    [ "$(id -u)" -eq 0 ] || netns=(unshare --net --map-root-user)
    # The wine prefix is made once, before tests start wine in parallel, and
    # one wineserver serves the whole run: left to itself it exits a few
    # seconds after its last client, and a program started just then failed
    # at once with status 1 and no output. A test that times out runs once
    # more: once in many runs a test program hung under wine in threads
    # contending for one std::mutex (winpthreads), never reproduced since.
    "${netns[@]}" sh -c 'ip link set lo up || exit 1
      export WINEDEBUG=-all WINEPREFIX=$TOVARIX_WINEPREFIX
      [ -d "$WINEPREFIX" ] || /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
      /usr/lib/wine/wineserver -p
      status=0
      ctest --test-dir "$1" --output-on-failure -j"$2" --repeat after-timeout:2 || status=$?
      /usr/lib/wine/wineserver -k
      exit $status' sh "$dir" "$jobs"
    ;;
  *) echo "usage: $0 [exe [CMAKE-ARGS]|--deps|--test|--build-tests]" >&2; exit 2 ;;
esac
