#!/usr/bin/env bash
# Checks that a release is reproducible: makes it twice from one commit, in
# two clones at different paths, one after the other, with a different time
# zone, umask and locale, and compares every file of the two release folders.
#
#   scripts/repro.sh [--commit REV] [--keep] [--win-cache DIR] [RELEASE-ARGUMENTS...]
#
# Prints one line per file (same and its SHA-256, or DIFFERS and both)
# and exits 1 when a file differs. Only committed sources take part. Slow: two
# release builds of both platforms (the Windows libraries come from the cache
# scripts/windows.sh keeps). --win-cache gives the second build a library
# cache of its own in DIR (built there, ~10 minutes, when it holds none), so
# that the libraries' own build takes part too. RELEASE-ARGUMENTS go to
# scripts/release.sh, e.g. --no-windows for the Linux half alone. --keep
# leaves the two clones behind. Both builds are unsigned: the unsigned bytes
# are what must agree (a signature carries its own time and, with a time-stamp
# server, a new answer each time).
set -euo pipefail
cd "$(dirname "$0")/.."
unset TOVARIX_SIGN_PKCS12 TOVARIX_SIGN_PKCS11_MODULE TOVARIX_SIGN_PKCS11_KEY TOVARIX_SIGN_PKCS11_CERT \
  TOVARIX_SIGN_PASSFILE TOVARIX_SIGN_TIMESTAMP_URL

rev=HEAD
keep=0
second_cache=
release_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --commit) rev=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --win-cache) second_cache=$(realpath -m "$2"); shift 2 ;;
    -h | --help) sed -n '2,17p' "$0" | cut -c3-; exit 0 ;;
    *) release_args+=("$1"); shift ;;
  esac
done
commit=$(git rev-parse --verify "$rev^{commit}")

work=$(mktemp -d /tmp/tovarix-repro.XXXXXX)
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
# Two paths of different lengths, so a path that leaks in changes offsets too.
clones=("$work/a/tovarix" "$work/bb/somewhere/deeper/tovarix-second")
settings=("TZ=UTC LC_ALL=C.UTF-8 UMASK=022" "TZ=Asia/Tokyo LC_ALL=C UMASK=002")
[ -n "$second_cache" ] && settings[1]+=" TOVARIX_WIN_CACHE=$second_cache"

for i in 0 1; do
  dir=${clones[$i]}
  mkdir -p "$(dirname "$dir")"
  git clone -q --no-checkout . "$dir"
  git -C "$dir" checkout -q "$commit"
  echo "=== build $((i + 1)) in $dir ($(date -u +%H:%M:%S), ${settings[$i]})" >&2
  # shellcheck disable=SC2086,SC2016  # settings split into words; $UMASK and $@ expand in bash -c
  (cd "$dir" && env ${settings[$i]} bash -c 'umask "$UMASK"; exec nice -n 10 bash scripts/release.sh "$@"' \
    release ${release_args[@]+"${release_args[@]}"} >"$work/log.$i" 2>&1) ||
    { tail -n 30 "$work/log.$i" >&2; echo "repro.sh: build $((i + 1)) failed ($work/log.$i)" >&2; keep=1; trap - EXIT; exit 1; }
done

a=${clones[0]}/release b=${clones[1]}/release
files=$( { (cd "$a" && find . -type f); (cd "$b" && find . -type f); } | sed 's|^\./||' | sort -u)
differ=0
width=$(awk '{ if (length > w) w = length } END { print w }' <<<"$files")
for f in $files; do
  ha=$( [ -f "$a/$f" ] && sha256sum "$a/$f" | cut -d' ' -f1 || echo missing)
  hb=$( [ -f "$b/$f" ] && sha256sum "$b/$f" | cut -d' ' -f1 || echo missing)
  if [ "$ha" = "$hb" ] && cmp -s "$a/$f" "$b/$f"; then
    printf '%-*s  same     %s\n' "$width" "$f" "$ha"
  else
    printf '%-*s  DIFFERS  %.16s (build 1) %.16s (build 2)\n' "$width" "$f" "$ha" "$hb"
    differ=1
  fi
done
echo "commit $commit"
if [ "$differ" = 1 ]; then
  [ "$keep" = 1 ] && echo "the two releases are in $a and $b" >&2
  echo "repro.sh: the two releases differ" >&2
  exit 1
fi
echo "the two releases are the same bytes"
