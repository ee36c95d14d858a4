#!/usr/bin/env bash
# The Windows executable under wine prints, byte for byte, what the Linux
# build of the same settings prints for requests that need no network.
set -euo pipefail
wine=$1 exe=$2 linux=$3 list=$4
# The full list, with Chinese names, from a folder whose name has Chinese
# letters too: arguments and paths travel as UTF-8 on both systems.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/列表"
cp "$list" "$tmp/列表/解析器.json"
# The OS's own words for a failed open differ by system; the rest may not.
osWords() { sed 's/^\(tovarix: open [^:]*\): .*/\1: (the system'"'"'s words)/'; }
for args in "-V" "--offline --list" "--offline --list --lang zh-CN" "--help" \
            "--resolvers $tmp/列表/解析器.json --list" "--resolvers $tmp/列表/解析器.json --list --lang ja" \
            "--resolvers $tmp/无.json --list" "--rounds 0"; do
  # shellcheck disable=SC2086
  want=$(TOVARIX_NO_UPDATE=1 TOVARIX_LANG=en "$linux" $args 2>&1 | osWords; echo "status ${PIPESTATUS[0]}")
  # shellcheck disable=SC2086
  got=$(TOVARIX_NO_UPDATE=1 TOVARIX_LANG=en "$wine" "$exe" $args 2>&1 | osWords; echo "status ${PIPESTATUS[0]}")
  if [ "$got" != "$want" ]; then
    echo "differs: $args"
    diff <(echo "$want") <(echo "$got") | head -20 || true
    status=1
  else
    echo "same: $args ($(wc -c <<<"$got") bytes)"
  fi
done
exit ${status:-0}
