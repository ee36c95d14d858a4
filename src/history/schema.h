#pragma once
// The history file's tables, one text per schema version. Times are
// nanoseconds and NULL is "not measured"; lists are packed (history/pack.h).
#include <string_view>

namespace tovarix::schema {

inline constexpr std::string_view kVersion1 = R"sql(
-- One row per network runs were made on (history/network_key.h).
CREATE TABLE networks(
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL        -- as the latest run named it
);
-- One row per run; at is UTC seconds, hour and weekday local.
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  hour INTEGER NOT NULL,
  weekday INTEGER NOT NULL,
  network INTEGER NOT NULL REFERENCES networks(id),
  version TEXT NOT NULL,
  options TEXT NOT NULL,
  fam TEXT NOT NULL,
  failed INTEGER NOT NULL,
  busy_said INTEGER NOT NULL,
  verdicts BLOB NOT NULL,    -- packed texts
  intercept INTEGER NOT NULL,
  inject INTEGER NOT NULL,
  names BLOB NOT NULL,       -- packed texts
  asn INTEGER,               -- the origin; all four NULL when unknown
  org TEXT,
  city TEXT,
  country TEXT,
  unstamped INTEGER NOT NULL,
  timer_grain INTEGER NOT NULL,
  timer_median INTEGER NOT NULL,
  timer_p90 INTEGER NOT NULL,
  thinned INTEGER NOT NULL DEFAULT 0  -- its samples were pruned
);
CREATE INDEX runs_by_network ON runs(network, at);
CREATE INDEX runs_by_time ON runs(at);
-- A run's busyness samples (packed deltas), pruned with the targets' samples.
CREATE TABLE run_samples(
  run INTEGER PRIMARY KEY REFERENCES runs(id),
  waits BLOB NOT NULL,
  timer_late BLOB NOT NULL
);
-- Where a target's queries went and its resolver as a set-up hint needs
-- it, kept once for every run that measured the same.
CREATE TABLE dests(
  id INTEGER PRIMARY KEY,
  resolver TEXT NOT NULL,
  name TEXT NOT NULL,
  grp TEXT NOT NULL,
  cc TEXT NOT NULL,
  site TEXT NOT NULL,
  udp BLOB NOT NULL,         -- packed texts
  udp6 BLOB NOT NULL,
  ep BLOB NOT NULL,          -- the protocol's endpoint, packed; empty: none
  proto TEXT NOT NULL,       -- its id: udp, tcp, dot, doh, doh3, doq
  ip TEXT NOT NULL,
  host TEXT NOT NULL,
  url TEXT NOT NULL,
  own_port TEXT NOT NULL,
  UNIQUE(resolver, proto, ip, host, url, own_port, name, grp, cc, site, udp, udp6, ep)
);
-- Texts that recur from run to run (errors, their steps and kinds, egress
-- addresses), kept once.
CREATE TABLE texts(
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL UNIQUE
);
-- Each target's figures, computed when its run was recorded: what trends
-- read. The ranking's own figures are columns; the rest are packed in
-- figures, in this order: p90, uncached median, handshake total, its tcp,
-- tls, quic and retry steps, net_rtt, edge (signed varints, -1 none); the
-- flags kernel-stamped handshake 1, nx_rewrite 2, alt_svc_h3 4; dnssec and
-- ecs (signed: 1, 0, -1 not determined); the texts(id) of the error, its
-- step, its kind, its detail and the egress address (0 none).
CREATE TABLE targets(
  run INTEGER NOT NULL REFERENCES runs(id),
  pos INTEGER NOT NULL,      -- its place in the run
  dest INTEGER NOT NULL REFERENCES dests(id),
  up INTEGER NOT NULL,
  median INTEGER,            -- of the cached samples
  sent INTEGER NOT NULL,
  lost INTEGER NOT NULL,
  figures BLOB NOT NULL,
  PRIMARY KEY(run, pos)
) WITHOUT ROWID;
-- Each target's samples (packed deltas) and edge hops, until pruned.
CREATE TABLE samples(
  run INTEGER NOT NULL,
  pos INTEGER NOT NULL,
  cached BLOB,
  uncached BLOB,
  edge BLOB,
  PRIMARY KEY(run, pos)
) WITHOUT ROWID;
-- The store's own notes: last_prune (UTC seconds).
CREATE TABLE meta(
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

}  // namespace tovarix::schema
