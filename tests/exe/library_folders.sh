#!/usr/bin/env bash
# The libraries inside the Windows executable name no folder of the machine
# that built them, and OpenSSL's compiled-in folders (where it would read a
# configuration that loads engines and providers) are ones only an
# administrator can write: a path like /root/.cache/... means \root\.cache
# on the current drive, which any user may create.
set -euo pipefail
exe=$1 cache=$2
text=$(strings -a "$exe")
bad=0
# Counted, not piped into head: under pipefail a grep cut short by head
# would fail the pipeline and hide what it found.
hits=$(grep -cF -- "$cache" <<<"$text" || true)
if [ "$hits" -gt 0 ]; then
  grep -m3 -F -- "$cache" <<<"$text"
  echo "names the library cache $cache ($hits strings)"; bad=1
fi
for dir in OPENSSLDIR ENGINESDIR MODULESDIR; do
  line=$(grep -m1 "^$dir: " <<<"$text" || true)
  echo "${line:-no $dir}"
  [[ $line == "$dir: \"C:/Program Files/"* ]] || { echo "$dir is not under C:/Program Files"; bad=1; }
done
exit $bad
