#!/usr/bin/env bash
# The Windows executable under wine prints, byte for byte, what the Linux
# build of the same settings prints for requests that need no network.
set -euo pipefail
wine=$1 exe=$2 linux=$3
status=0
for args in "-V" "--offline --list" "--offline --list --lang zh-CN" "--help"; do
  # shellcheck disable=SC2086
  want=$(TOVARIX_NO_UPDATE=1 TOVARIX_LANG=en "$linux" $args 2>&1; echo "status $?")
  # shellcheck disable=SC2086
  got=$(TOVARIX_NO_UPDATE=1 TOVARIX_LANG=en "$wine" "$exe" $args 2>&1; echo "status $?")
  if [ "$got" != "$want" ]; then
    echo "differs: $args"
    diff <(echo "$want") <(echo "$got") | head -20 || true
    status=1
  else
    echo "same: $args ($(wc -c <<<"$got") bytes)"
  fi
done
exit $status
