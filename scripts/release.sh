#!/usr/bin/env bash
# Makes a release from a clean tree: the folder the release server serves and
# the Debian package.
#
#   scripts/release.sh [--out DIR] [--windows-exe FILE | --no-windows]
#                      [--no-arm64] [--build DIR] [--allow-dirty] [CMAKE-ARGUMENTS...]
#
# The folder (default: release/) holds
#   v                         the version
#   i                         the install script (curl -fsSL <site>/i | sh)
#   resolvers.json            the resolver list the list server serves
#   dl/v<version>/            tovarix-linux-amd64, tovarix-linux-arm64,
#                             tovarix-windows-amd64.exe, tovarix_<version>_amd64.deb,
#                             tovarix_<version>_arm64.deb and checksums.txt
#   tovarix.json              the scoop manifest of the Windows executable
#   winget/manifests/t/tovarix/tovarix/<version>/
#                             its winget manifests (version, installer, locale)
# The Windows executable is the one given with --windows-exe (or in
# TOVARIX_WINDOWS_EXE), else the one scripts/windows.sh builds when the tree
# has it; --no-windows leaves it out. tovarix-linux-arm64 and its package
# tovarix_<version>_arm64.deb come from scripts/arm64.sh (cross-built);
# --no-arm64 leaves them out.
#
# The build starts from an empty build-release/ unless --build names a folder
# to reuse. CMAKE-ARGUMENTS go to the configure step; the tests pass their
# loopback settings and a higher version that way:
#   -C cmake/test-settings.cmake -DTOVARIX_VERSION=0.2.4
# Two releases of one commit are the same bytes (scripts/repro.sh checks):
# every date in them is the commit's (SOURCE_DATE_EPOCH).
#
# The Windows executable is signed with Authenticode (scripts/sign.sh) before
# the checksums and manifests are made, when the environment names a key:
#   TOVARIX_SIGN_PKCS12, TOVARIX_SIGN_PASSFILE     a PKCS#12 file and its password's file
#   TOVARIX_SIGN_PKCS11_MODULE, TOVARIX_SIGN_PKCS11_KEY, TOVARIX_SIGN_PKCS11_CERT
#                                                  or a PKCS#11 token (PIN in the passfile)
#   TOVARIX_SIGN_TIMESTAMP_URL                     an RFC 3161 time-stamp server
# Without a key the release goes out unsigned, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

out=release
build=
win=${TOVARIX_WINDOWS_EXE:-}
no_win=0
no_arm64=0
dirty=0
cmake_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --windows-exe) win=$2; shift 2 ;;
    --no-windows) no_win=1; shift ;;
    --no-arm64) no_arm64=1; shift ;;
    --allow-dirty) dirty=1; shift ;;
    -h | --help) sed -n '2,37p' "$0" | cut -c3-; exit 0 ;;
    *) cmake_args+=("$1"); shift ;;
  esac
done

die() { echo "release.sh: $*" >&2; exit 1; }

# A release is made of committed sources only.
if [ "$dirty" = 0 ] && [ -n "$(git status --porcelain 2>/dev/null)" ]; then
  die "the tree has uncommitted changes (git status); commit them or pass --allow-dirty"
fi

# Every date in the release is the commit's, so rebuilding it gives the same bytes.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
# The package's folders and members take their modes from the files cpack
# creates: a group-writable umask would both change the bytes and ship
# group-writable system folders.
umask 022
cmake_args=(-DTOVARIX_REPRODUCIBLE=ON ${cmake_args[@]+"${cmake_args[@]}"})

bash scripts/setup.sh --release >&2
if [ -z "$build" ]; then
  build="build-release"
  rm -rf "$build"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVARIX_TESTS=OFF -DTOVARIX_PORTABLE=ON \
  ${cmake_args[@]+"${cmake_args[@]}"} >/dev/null
cmake --build "$build" -j "${TOVARIX_BUILD_JOBS:-2}"

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cached TOVARIX_VERSION)
release_base=$(cached TOVARIX_RELEASE_BASE)
install_url=$(cached TOVARIX_INSTALL_URL)
list_file=$(cached TOVARIX_BUILTIN_LIST)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "version \"$version\" is not a release version"
[[ $release_base == https://* ]] || die "the release base \"$release_base\" is not an https:// address"

# The executable as the package installs it (stripped), and the package.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null
linux=$stage/usr/bin/tovarix
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/packages/tovarix_${version}_amd64.deb
[ -f "$deb" ] || die "cpack made no $deb"

# What the asset needs at run time must be on every stock Debian 12 and
# Ubuntu 22.04: glibc up to 2.35, OpenSSL 3, GnuTLS, libcurl and the nghttp2
# that libcurl itself needs (see cmake/portable.cmake).
needed=$(objdump -p "$linux" | awk '$1 == "NEEDED" { print $2 }' | sort)
allowed=" ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libssl.so.3 libcrypto.so.3 libgnutls.so.30 libcurl.so.4 libnghttp2.so.14 "
for lib in $needed; do
  [[ $allowed == *" $lib "* ]] || die "the Linux executable needs $lib, which stock systems lack"
done
glibc=$(objdump -T "$linux" | grep -o 'GLIBC_[0-9.]*' | sort -Vu | tail -1)
[ "$(printf '%s\n' "$glibc" GLIBC_2.35 | sort -V | tail -1)" = GLIBC_2.35 ] ||
  die "the Linux executable needs $glibc; Ubuntu 22.04 has 2.35"

if [ -z "$win" ] && [ "$no_win" = 0 ] && [ -f scripts/windows.sh ]; then
  # The same settings as the Linux build, so both carry one version.
  bash scripts/windows.sh exe ${cmake_args[@]+"${cmake_args[@]}"} >&2
  win=build-windows/tovarix-windows-amd64.exe
  [ -f "$win" ] || die "scripts/windows.sh made no $win"
fi
[ "$no_win" = 1 ] && win=

# The project has no licence file: all rights are reserved until it has one.
license=Proprietary
json() { local v=${1//\\/\\\\}; printf '"%s"' "${v//\"/\\\"}"; }
yaml() { printf "'%s'" "${1//\'/\'\'}"; }

# scoop's and winget's manifests of the Windows asset of this release.
write_manifests() {
  local exe_name=tovarix-windows-amd64.exe
  local url=$release_base/dl/v$version/$exe_name
  local sha summary site publisher
  sha=$(sha256sum "$1" | cut -d' ' -f1)
  summary=$(sed -n 's/^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  summary=${summary^}
  site=$(cached TOVARIX_SITE_URL)
  publisher=$(cached TOVARIX_MAINTAINER | sed 's/ *<.*//')

  # The shim is called tovarix; checkver and autoupdate follow the release folder.
  cat >"$out/tovarix.json" <<JSON
{
  "version": $(json "$version"),
  "description": $(json "$summary"),
  "homepage": $(json "$site"),
  "license": $(json "$license"),
  "architecture": {
    "64bit": {
      "url": $(json "$url"),
      "hash": $(json "$sha")
    }
  },
  "bin": [[$(json "$exe_name"), "tovarix"]],
  "checkver": {
    "url": $(json "$release_base/v"),
    "regex": "^([\\\\d.]+)"
  },
  "autoupdate": {
    "architecture": {
      "64bit": {
        "url": $(json "$release_base/dl/v\$version/$exe_name"),
        "hash": {
          "url": "\$baseurl/checksums.txt",
          "regex": "\$sha256\\\\s+\\\\*?\$basename"
        }
      }
    }
  }
}
JSON

  # winget: the multi-file layout of its community repository,
  # manifests/<first letter>/<publisher>/<name>/<version>/.
  local id=tovarix.tovarix schema=1.6.0
  local dir=$out/winget/manifests/t/tovarix/tovarix/$version
  local head
  head="PackageIdentifier: $id
PackageVersion: $(yaml "$version")"
  mkdir -p "$dir"
  cat >"$dir/$id.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.version.$schema.schema.json
$head
DefaultLocale: en-US
ManifestType: version
ManifestVersion: $schema
YAML
  cat >"$dir/$id.installer.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.installer.$schema.schema.json
$head
InstallerType: portable
Commands:
- tovarix
ReleaseDate: $(date -u -d "@$SOURCE_DATE_EPOCH" +%F)
Installers:
- Architecture: x64
  InstallerUrl: $(yaml "$url")
  InstallerSha256: ${sha^^}
ManifestType: installer
ManifestVersion: $schema
YAML
  cat >"$dir/$id.locale.en-US.yaml" <<YAML
# yaml-language-server: \$schema=https://aka.ms/winget-manifest.defaultLocale.$schema.schema.json
$head
PackageLocale: en-US
Publisher: $(yaml "$publisher")
PublisherUrl: $(yaml "$site")
PackageName: tovarix
PackageUrl: $(yaml "$site")
License: $(yaml "$license")
ShortDescription: $(yaml "$summary")
Moniker: tovarix
Tags:
- dns
- benchmark
- doh
- dot
- doq
ManifestType: defaultLocale
ManifestVersion: $schema
YAML
}

# arm64: the same settings, cross-built beside the amd64 build in a folder of
# its own, checked as the amd64 executable is, and packaged.
arm64=
arm64_deb=
if [ "$no_arm64" = 0 ] && [ -f scripts/arm64.sh ]; then
  arm64_build=$build-arm64
  [ "$build" = build-release ] && rm -rf "$arm64_build"
  TOVARIX_ARM64_DIR=$arm64_build bash scripts/arm64.sh exe ${cmake_args[@]+"${cmake_args[@]}"} >&2
  DESTDIR=$stage/arm64 cmake --install "$arm64_build" --prefix /usr --strip >/dev/null
  arm64=$stage/arm64/usr/bin/tovarix
  bash scripts/portable-check.sh arm64 "$arm64"
  (cd "$arm64_build" && cpack -G DEB >/dev/null)
  arm64_deb=$arm64_build/packages/tovarix_${version}_arm64.deb
  [ -f "$arm64_deb" ] || die "cpack made no $arm64_deb"
fi

dl=$out/dl/v$version
rm -rf "$out"
mkdir -p "$dl"
install -m 0755 "$linux" "$dl/tovarix-linux-amd64"
if [ -n "$win" ]; then
  install -m 0755 "$win" "$dl/tovarix-windows-amd64.exe"
  bash scripts/sign.sh "$dl/tovarix-windows-amd64.exe" "$(cached TOVARIX_SITE_URL)"
else
  echo "release.sh: no Windows executable in this release" >&2
fi
cp "$deb" "$dl/"
if [ -n "$arm64" ]; then
  install -m 0755 "$arm64" "$dl/tovarix-linux-arm64"
  cp "$arm64_deb" "$dl/"
else
  echo "release.sh: no arm64 executable in this release" >&2
fi
(cd "$dl" && sha256sum -- * >checksums.txt)
printf '%s\n' "$version" >"$out/v"
if [ -n "$win" ]; then write_manifests "$dl/tovarix-windows-amd64.exe"; fi
sed -e "s|@RELEASE_BASE@|$release_base|g" -e "s|@INSTALL_URL@|$install_url|g" dist/install.sh >"$out/i"
cp "$list_file" "$out/resolvers.json"

echo "release $version: $out (upload its contents to $release_base/), package $dl/$(basename "$deb")"
