#!/usr/bin/env bash
# A copy of the exe updates itself under wine from a release folder served
# over HTTPS on loopback: the running .exe moves aside to ".old", the next
# version takes its name and runs.
set -euo pipefail
wine=$1 exe=$2 next=$3 version=$4 certs=$5
port=18444  # the test build's release server
asset=tovarix-windows-amd64.exe
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/site/dl/v$version" "$tmp/bin" "$tmp/home"
printf '%s\n' "$version" >"$tmp/site/v"
cp "$next" "$tmp/site/dl/v$version/$asset"
(cd "$tmp/site/dl/v$version" && sha256sum "$asset" >checksums.txt)
cp "$exe" "$tmp/bin/tovarix.exe"
cmp -s "$exe" "$next" && { echo "the next version's exe is the same file"; exit 1; }

# openssl's own small web server: files by their path below the folder.
(cd "$tmp/site" && exec openssl s_server -quiet -accept "127.0.0.1:$port" \
  -cert "$certs/server.pem" -key "$certs/server.key" -WWW) &
server=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

run() { HOME=$tmp/home TOVARIX_LANG=en SSL_CERT_FILE=$certs/ca.pem "$wine" "$tmp/bin/tovarix.exe" "$@"; }
status=0
out=$(run --update 2>&1) || { echo "--update failed: $out"; exit 1; }
echo "$out"
grep -q "Updated to v$version" <<<"$out" || { echo "no update message"; status=1; }
cmp "$tmp/bin/tovarix.exe" "$next" || { echo "the installed file is not the new build"; status=1; }
cmp "$tmp/bin/tovarix.exe.old" "$exe" || { echo "the old exe was not kept as .old"; status=1; }
now=$(run -V 2>&1)
[ "$now" = "tovarix $version" ] || { echo "after the update -V says: $now"; status=1; }
exit $status
