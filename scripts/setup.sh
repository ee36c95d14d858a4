#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent and
# non-interactive: does nothing when everything is already there.
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libssl-dev openssl
  libcurl4-openssl-dev libnghttp2-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libnghttp3-dev
  libldns-dev nlohmann-json3-dev
  # the run history
  libsqlite3-dev
  # the Debian package: cpack finds its library dependencies with these
  file dpkg-dev
)
test_pkgs=(
  libgtest-dev libgmock-dev clang
  unbound nsd bind9-utils knot-dnsutils
  tmux iproute2
  # the edge benchmark's links that delay packets
  vde-switch vde-wirefilter
  curl shellcheck man-db
  golang-go golang-github-lucas-clemente-quic-go-dev golang-github-miekg-dns-dev
  # renders the HTML report in its test; the CJK fonts its Chinese and Japanese pages use
  chromium zlib1g-dev fonts-noto-cjk
  # reads the winget manifests in the release test
  python3-yaml
)

# Signs the Windows executable of a release (scripts/sign.sh), with a key on a
# PKCS#11 token through OpenSSL's pkcs11 engine; the release tests sign one
# too, with a key on a SoftHSM token.
release_pkgs=(osslsigncode libengine-pkcs11-openssl)

want=("${build_pkgs[@]}")
case ${1:-} in
  --test) want+=("${test_pkgs[@]}" "${release_pkgs[@]}" softhsm2) ;;
  --release) want+=("${release_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

# The packaged servers are started by the tests themselves, on loopback only.
for svc in unbound nsd; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$svc" 2>/dev/null; then
    "${sudo_cmd[@]}" systemctl disable --now "$svc" >/dev/null 2>&1 || true
  fi
done
exit 0
