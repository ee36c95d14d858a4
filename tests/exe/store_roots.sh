#!/usr/bin/env bash
# Trust on Windows comes from the system's root store: with no SSL_CERT_FILE
# the exe verifies the lab's DoT, DoH and DoQ servers only once the test CA
# is in wine's "ROOT" store, and SSL_CERT_FILE still replaces the store.
set -uo pipefail
wine=$1 addroot=$2 ca=$3 cmdTests=$4 program=$5
run() { TOVARIX_TEST_PROGRAM=$program "$cmdTests" --gtest_color=no --gtest_filter="$1"; }
verify=DriverRun.EncryptedProtocolsConnectVerifyAndAnswer
"$wine" "$addroot" remove "$ca" || exit 1
# Without the CA in the store nothing verifies: what passes below comes from the store.
if run "$verify" >/dev/null 2>&1; then
  echo "verified with the test CA neither in a file nor in the store"
  exit 1
fi
echo "without the CA in the store: the encrypted targets fail, as they must"
"$wine" "$addroot" add "$ca" || exit 1
run "$verify:DriverRun.UntrustedCertificateFailsEveryEncryptedProtocol"
status=$?
"$wine" "$addroot" remove "$ca"
exit $status
