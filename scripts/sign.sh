#!/usr/bin/env bash
# Signs a Windows executable with Authenticode (osslsigncode), in place, when
# a key is given; without one it says that the executable stays unsigned and
# leaves it as it is. scripts/release.sh calls it before the checksums and the
# manifests are made, so that they name the signed file.
#
#   scripts/sign.sh EXE PROJECT-URL
#
# The key comes from the environment, as a PKCS#12 file:
#   TOVARIX_SIGN_PKCS12          the certificate chain and key
#   TOVARIX_SIGN_PASSFILE        a file whose first line is its password
# or as a PKCS#11 token (osslsigncode loads libengine-pkcs11-openssl):
#   TOVARIX_SIGN_PKCS11_MODULE   the token's PKCS#11 module
#   TOVARIX_SIGN_PKCS11_KEY      the key's PKCS#11 URI
#   TOVARIX_SIGN_PKCS11_CERT     the certificate chain, a PEM file
#   TOVARIX_SIGN_PASSFILE        the token's PIN (optional)
# and, either way:
#   TOVARIX_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server (optional), so
#                                that the signature outlives the certificate
# The password goes to osslsigncode as a file, never on a command line.
set -euo pipefail

exe=$1 url=$2
die() { echo "sign.sh: $*" >&2; exit 1; }

key=()
if [ -n "${TOVARIX_SIGN_PKCS12:-}" ]; then
  [ -z "${TOVARIX_SIGN_PKCS11_MODULE:-}" ] || die "give TOVARIX_SIGN_PKCS12 or TOVARIX_SIGN_PKCS11_MODULE, not both"
  [ -n "${TOVARIX_SIGN_PASSFILE:-}" ] || die "TOVARIX_SIGN_PKCS12 needs TOVARIX_SIGN_PASSFILE"
  key=(-pkcs12 "$TOVARIX_SIGN_PKCS12")
elif [ -n "${TOVARIX_SIGN_PKCS11_MODULE:-}" ]; then
  [ -n "${TOVARIX_SIGN_PKCS11_KEY:-}" ] || die "TOVARIX_SIGN_PKCS11_MODULE needs TOVARIX_SIGN_PKCS11_KEY"
  [ -n "${TOVARIX_SIGN_PKCS11_CERT:-}" ] || die "TOVARIX_SIGN_PKCS11_MODULE needs TOVARIX_SIGN_PKCS11_CERT"
  key=(-pkcs11module "$TOVARIX_SIGN_PKCS11_MODULE" -key "$TOVARIX_SIGN_PKCS11_KEY"
    -certs "$TOVARIX_SIGN_PKCS11_CERT")
else
  echo "sign.sh: no signing key given (TOVARIX_SIGN_PKCS12 or TOVARIX_SIGN_PKCS11_MODULE): $(basename "$exe") is unsigned" >&2
  exit 0
fi
[ -z "${TOVARIX_SIGN_PASSFILE:-}" ] || [ -r "$TOVARIX_SIGN_PASSFILE" ] ||
  die "cannot read the password file TOVARIX_SIGN_PASSFILE"
[ -z "${TOVARIX_SIGN_PASSFILE:-}" ] || key+=(-readpass "$TOVARIX_SIGN_PASSFILE")
[ -z "${TOVARIX_SIGN_TIMESTAMP_URL:-}" ] || key+=(-ts "$TOVARIX_SIGN_TIMESTAMP_URL")
command -v osslsigncode >/dev/null || die "osslsigncode is not installed (scripts/setup.sh --release)"

# Signed beside the original and moved over it only when signing succeeded.
signed=$(mktemp "$exe.signing.XXXXXX")
trap 'rm -f "$signed"' EXIT
rm -f "$signed"
osslsigncode sign "${key[@]}" -h sha256 -n tovarix -i "$url" -in "$exe" -out "$signed" >&2 ||
  die "signing $(basename "$exe") failed"
chmod --reference="$exe" "$signed"
mv -f "$signed" "$exe"
echo "sign.sh: signed $(basename "$exe")" >&2
