#!/usr/bin/env bash
# What the release test signs with and signs: a throwaway CA with a
# code-signing certificate, its key exported as PKCS#12 (its password in a
# file) and stored on a software PKCS#11 token, and a time-stamp authority;
# a second CA that vouches for nothing; and a small real PE executable
# standing in for the Windows build, which osslsigncode needs but the test
# build lacks.
#
#   signing_key.sh DIR
set -euo pipefail
dir=$1
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"

cat >x509.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa_cert]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
newKey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
for ca in ca other-ca; do
  newKey $ca.key
  openssl req -x509 -new -key $ca.key -out $ca.pem -days 30 -subj "/CN=tovarix test $ca" \
    -config x509.cnf -extensions ca
done
newKey code.key
openssl req -new -key code.key -out code.csr -subj "/CN=tovarix test code signing" -config x509.cnf
openssl x509 -req -in code.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out code.pem -days 30 \
  -extfile x509.cnf -extensions code 2>/dev/null
# Spaces and shell characters, so that quoting faults show.
# shellcheck disable=SC2016
printf '%s\n' 'test pass $word "42"' >pass
openssl pkcs12 -export -inkey code.key -in code.pem -certfile ca.pem -out code.p12 -passout file:pass

# A time-stamp authority under the same CA, for `openssl ts -reply`.
newKey tsa.key
openssl req -new -key tsa.key -out tsa.csr -subj "/CN=tovarix test time stamps" -config x509.cnf
openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out tsa.pem -days 30 \
  -extfile x509.cnf -extensions tsa_cert 2>/dev/null
cat >tsa.cnf <<CNF
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = $PWD/tsa.serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
echo 01 >tsa.serial

# The same key on a PKCS#11 token (SoftHSM, in a folder of its own), its PIN in a file.
printf '%s\n' 'pin-7f3a9c' >pin
printf 'directories.tokendir = %s/token\nobjectstore.backend = file\nlog.level = ERROR\n' "$PWD" >softhsm2.conf
mkdir token
export SOFTHSM2_CONF=$PWD/softhsm2.conf
softhsm2-util --init-token --free --label tovarix --pin "$(cat pin)" --so-pin so-pin-5678 >/dev/null
openssl pkey -in code.key -out code.pk8
softhsm2-util --import code.pk8 --token tovarix --label code --id 01 --pin "$(cat pin)" >/dev/null
cat code.pem ca.pem >code-chain.pem
rm -f code.key ca.key other-ca.key code.csr tsa.csr code.pk8

# A PE32+ console program whose entry returns: the host binutils link it.
printf '.globl _start\n_start:\n  xor %%eax, %%eax\n  ret\n' | as -o stand-in.o
ld -m i386pep --subsystem console --no-insert-timestamp -e _start -o stand-in.exe stand-in.o
rm -f stand-in.o
