#!/usr/bin/env bash
# Checks that a release executable runs on every stock Debian 12 and Ubuntu
# 22.04 of its architecture: glibc up to 2.35, and shared libraries only
# among OpenSSL 3, GnuTLS, libcurl and the nghttp2 that libcurl itself needs
# (see cmake/portable.cmake).
#
#   scripts/portable-check.sh amd64|arm64 EXECUTABLE
set -euo pipefail
arch=$1 exe=$2
case $arch in
  amd64) objdump=objdump loader=ld-linux-x86-64.so.2 ;;
  arm64) objdump=aarch64-linux-gnu-objdump loader=ld-linux-aarch64.so.1 ;;
  *) echo "portable-check.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
die() { echo "portable-check.sh: $*" >&2; exit 1; }

needed=$($objdump -p "$exe" | awk '$1 == "NEEDED" { print $2 }' | sort)
allowed=" $loader libc.so.6 libm.so.6 libssl.so.3 libcrypto.so.3 libgnutls.so.30 libcurl.so.4 libnghttp2.so.14 "
for lib in $needed; do
  [[ $allowed == *" $lib "* ]] || die "the $arch executable needs $lib, which stock systems lack"
done
glibc=$($objdump -T "$exe" | grep -o 'GLIBC_[0-9.]*' | sort -Vu | tail -1)
[ "$(printf '%s\n' "$glibc" GLIBC_2.35 | sort -V | tail -1)" = GLIBC_2.35 ] ||
  die "the $arch executable needs $glibc; Ubuntu 22.04 has 2.35"
