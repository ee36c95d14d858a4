#!/bin/sh
# Installs the latest tovarix release: curl -fsSL @INSTALL_URL@ | sh
#
# Downloads the executable for this system and the release's checksums.txt,
# and installs the executable only when its SHA-256 digest matches the list.
# It goes to /usr/local/bin when that folder is writable, else to ~/.local/bin.
#
# TOVARIX_RELEASE_BASE replaces the release server (an https:// address) and
# TOVARIX_SYSTEM_BIN the system folder; both exist for tests.
set -eu

base=${TOVARIX_RELEASE_BASE:-@RELEASE_BASE@}
system_bin=${TOVARIX_SYSTEM_BIN:-/usr/local/bin}

say() { printf 'tovarix install: %s\n' "$*"; }
fail() {
  printf 'tovarix install: %s\n' "$*" >&2
  exit 1
}

sha256() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum "$1" | cut -d' ' -f1
  elif command -v shasum >/dev/null 2>&1; then
    shasum -a 256 "$1" | cut -d' ' -f1
  else
    fail "sha256sum or shasum is needed to check the download"
  fi
}

# Verified HTTPS only, also after a redirect.
fetch() {
  curl -fsSL --proto '=https' --proto-redir '=https' --tlsv1.2 -o "$2" "$1"
}

# Everything runs from here, so a download cut short runs nothing.
main() {
  case $base in
    https://*) ;;
    *) fail "the release server must be an https:// address, not $base" ;;
  esac

  command -v curl >/dev/null 2>&1 || fail "curl is needed"

  case $(uname -s) in
    Linux) os=linux ;;
    Darwin) os=darwin ;;
    *) fail "no release for the system $(uname -s)" ;;
  esac
  case $(uname -m) in
    x86_64 | amd64) arch=amd64 ;;
    aarch64 | arm64) arch=arm64 ;;
    *) fail "no release for the architecture $(uname -m)" ;;
  esac
  asset=tovarix-$os-$arch

  tmp=$(mktemp -d 2>/dev/null || mktemp -d -t tovarix)
  trap 'rm -rf "$tmp"' EXIT
  trap 'exit 1' HUP INT TERM

  fetch "$base/v" "$tmp/v" || fail "cannot read the latest version from $base/v"
  version=$(tr -d ' \t\r\n' <"$tmp/v")
  version=${version#v}
  case $version in
    '' | *[!0-9.]*) fail "$base/v does not hold a version" ;;
  esac

  folder=$base/dl/v$version
  fetch "$folder/$asset" "$tmp/$asset" || fail "no $asset in release $version ($folder/$asset)"
  fetch "$folder/checksums.txt" "$tmp/checksums.txt" || fail "cannot download $folder/checksums.txt"

  # The last line that names the asset exactly counts.
  want=$(awk -v name="$asset" 'NF == 2 && $2 == name { d = $1 } END { print d }' "$tmp/checksums.txt")
  got=$(sha256 "$tmp/$asset")
  [ -n "$want" ] || fail "checksums.txt of release $version has no line for $asset; nothing installed"
  [ "$want" = "$got" ] || fail "checksum mismatch for $asset (expected $want, got $got); nothing installed"

  if [ -d "$system_bin" ] && [ -w "$system_bin" ]; then
    dir=$system_bin
  else
    dir=${HOME:?HOME is not set}/.local/bin
    mkdir -p "$dir" || fail "cannot create $dir"
  fi

  # A copy beside the target, then a rename: a running tovarix is never
  # overwritten in place and nobody sees a half-written file.
  chmod 0755 "$tmp/$asset"
  cp "$tmp/$asset" "$dir/.tovarix-install" || {
    rm -f "$dir/.tovarix-install"
    fail "cannot write to $dir"
  }
  mv -f "$dir/.tovarix-install" "$dir/tovarix" || {
    rm -f "$dir/.tovarix-install"
    fail "cannot install $dir/tovarix"
  }

  say "installed tovarix $version to $dir/tovarix (SHA-256 checked)"
  case ":${PATH:-}:" in
    *":$dir:"*) ;;
    *) say "$dir is not on your PATH; add it, or run $dir/tovarix" ;;
  esac
}

main "$@"
