#!/usr/bin/env bash
# Makes the DNSSEC part of the lab in DIR: a correctly signed zone and a
# deliberately broken one for nsd, and a validating unbound that trusts both
# zones' keys and asks nsd for them. Starts nothing.
# usage: lab_dnssec.sh DIR CERT KEY RESOLVER_IP AUTH_IP DOH_PORT
set -euo pipefail
dir=$1 cert=$2 key=$3 rip=$4 aip=$5 dohport=$6
mkdir -p "$dir/keys"
cd "$dir"

for zone in signed.lab.test bogus.lab.test; do
  cat > "$zone.zone" <<ZONE
\$ORIGIN $zone.
\$TTL 300
@   IN SOA ns.$zone. admin.lab.test. 1 3600 600 86400 300
@   IN NS  ns.$zone.
ns  IN A   $aip
www IN A   192.0.2.80
ZONE
  dnssec-keygen -q -K keys -a ECDSAP256SHA256 -n ZONE "$zone" >/dev/null
  dnssec-keygen -q -K keys -a ECDSAP256SHA256 -n ZONE -f KSK "$zone" >/dev/null
  dnssec-signzone -q -O full -S -K keys -d "$dir" -o "$zone" -f "$zone.signed" "$zone.zone" >/dev/null
done
# Changing a signed record after signing breaks its signature: a validator
# must refuse it.
sed -i 's/192\.0\.2\.80$/192.0.2.81/' bogus.lab.test.signed
cat dsset-signed.lab.test. dsset-bogus.lab.test. > anchors

cat > nsd.conf <<CONF
server:
  ip-address: $aip
  port: 53
  do-ip6: no
  username: ""
  chroot: ""
  zonesdir: "$dir"
  zonelistfile: "$dir/zone.list"
  database: ""
  pidfile: "$dir/nsd.pid"
  xfrdfile: "$dir/xfrd.state"
  xfrdir: "$dir"
  logfile: "$dir/nsd.log"
  server-count: 1
  verbosity: 1
  rrl-ratelimit: 0
remote-control:
  control-enable: no
zone:
  name: signed.lab.test
  zonefile: signed.lab.test.signed
zone:
  name: bogus.lab.test
  zonefile: bogus.lab.test.signed
CONF

cat > unbound.conf <<CONF
server:
  verbosity: 1
  use-syslog: no
  logfile: ""
  pidfile: ""
  username: ""
  chroot: ""
  directory: "$dir"
  num-threads: 1
  interface-automatic: no
  so-reuseport: no
  do-ip6: no
  interface: $rip@53
  interface: $rip@853
  interface: $rip@$dohport
  port: 53
  tls-port: 853
  https-port: $dohport
  tls-service-pem: "$cert"
  tls-service-key: "$key"
  http-endpoint: "/dns-query"
  access-control: 127.0.0.0/8 allow
  do-not-query-localhost: no
  module-config: "validator iterator"
  trust-anchor-file: "$dir/anchors"
  # Never recurse to the outside: only the lab zones are answered.
  local-zone: "." refuse
  local-zone: "test." nodefault
  local-zone: "lab.test." static
  local-zone: "signed.lab.test." transparent
  local-zone: "bogus.lab.test." transparent
  local-data: "www.lab.test. 300 IN A 192.0.2.1"
  local-data: "mail.lab.test. 300 IN A 192.0.2.1"
  local-data: "shop.lab.test. 300 IN A 192.0.2.1"
  local-data: "warm.lab.test. 300 IN A 192.0.2.1"
  local-data: 'ecs.lab.test. 300 IN TXT "$rip"'
stub-zone:
  name: "signed.lab.test."
  stub-addr: $aip@53
stub-zone:
  name: "bogus.lab.test."
  stub-addr: $aip@53
remote-control:
  control-enable: no
CONF
