/*
 * Builds the usage text line by line in one string; only the list host is filled in, the rest is
 * fixed. Defaults and limits are written out by hand, so a change in the code behind an option has
 * to be repeated here.
 */
#include "cmd/usage.h"

#include "core/build_settings.h"

namespace tovarix {

std::string usageText() {
  // A std::string, so that + can join it to the literals below.
  const std::string host(listHost);
  std::string u;
  u += "tovarix: which DNS resolver is fastest from here, over UDP, TCP, DoT, DoH and DoQ.\n";
  u += "\n";
  u += "Usage: tovarix [options]     (with no options in a terminal, a menu asks what to test)\n";
  u += "\n";
  u += "What to test\n";
  u += "  -r, --resolver LIST   resolvers by id, comma separated (cloudflare,google,alidns \u2026; --list shows all)\n";
  u += "  -g, --group LIST      global, cn (mainland China), region (the other regional resolvers)\n";
  u += "  -p, --proto LIST      protocols: udp, tcp, dot, doh, doh3 (DoH on HTTP/3), doq (default: all but doh3)\n";
  u += "  -4 / -6               IPv4 (default) or IPv6\n";
  u += "      --no-system       leave out this machine's own DNS servers\n";
  u += "\n";
  u += "How to measure\n";
  // By this rule the default 10 cached lookups come with 5 uncached ones.
  u += "  -n, --rounds N        cached lookups per resolver and protocol (default 10; half as many uncached)\n";
  u += "  -t, --timeout DUR     per query (default 2s)\n";
  u += "  -C, --concurrency N   queries in flight at once (default 16)\n";
  u += "\n";
  u += "Discover the fastest of many\n";
  u += "      --discover SOURCE a file of addresses, a CSV with an ip_address column, DNS stamps (sdns://, also in\n";
  u += "                        Markdown), a resolver list, an https:// URL of one, or dnscrypt (the DNSCrypt project's\n";
  u += "                        signed list): screen every candidate, race the fast ones, benchmark the finalists\n";
  u += "      --top K           how many finalists (default 10)\n";
  u += "      --rate QPS        queries per second at most (default 500)\n";
  // Both limits hold at once. 500 queries a second would be 30,000 a minute, so while each query
  // goes to a new address this limit binds first, at about 83 a second.
  u += "      --new-per-minute N  new destinations a minute at most (default 5000; spares the router's NAT table)\n";
  // At the default limits 3 minutes allow at most 90,000 queries and 15,000 new destinations.
  u += "      --budget DUR      time for the screen and the race (default 3m)\n";
  u += "      --minisign-key KEY  the source must carry a minisign signature by this public key\n";
  u += "\n";
  u += "Output\n";
  // With --history the default name starts with tovarix-history- instead.
  u += "  -o, --output FORMAT   md, json, csv (every query) or html (a page with charts): also saved to a file in the\n";
  u += "                        current folder (tovarix-<date>-<time>.<ext>)\n";
  u += "      --file NAME       the file to save to instead\n";
  // With --history this wins over a file format: presentTrend prints the JSON and returns before
  // it would save a file.
  u += "      --json            the full result as JSON on stdout (nothing else)\n";
  u += "  -v, --verbose         a line per resolver and protocol: address, handshake, median, p90, no-answer rate\n";
  u += "      --lang CODE       en, zh-CN, zh-TW, ja, ko, es, fr, de, pt, ru (the menu asks once and remembers it;\n";
  u += "                        TOVARIX_LANG works too)\n";
  u += "      --no-color        plain text (also with NO_COLOR set)\n";
  u += "  -q, --quiet           no progress display\n";
  u += "      --compare FILE    an earlier JSON report (-o json): show each median's change since then\n";
  // By web, a 20 ms lookup with a 30 ms round trip counts as 20 + 3 * 30 = 110 ms.
  u += "      --rank KEY        score (the lookup; default) or web (the lookup + 3 round trips to the web server)\n";
  u += "      --no-history      keep no record of this run (\"history\": false in the settings file: of none)\n";
  u += "      --history-file F  record the run in F instead of the state folder's history.sqlite\n";
  u += "\n";
  u += "History (every run is kept; see man tovarix, HISTORY)\n";
  u += "      --history         instead of measuring, which resolver was fastest here over time (this network)\n";
  // Must agree with kDefaultSinceSeconds and with the forms sinceOf accepts, which also include
  // minutes, such as 90m.
  u += "      --since WHEN      how far back: 12h, 30d (default), 8w, or a date such as 2026-11-01\n";
  // The part must fit exactly one network: showHistory refuses several matches with status 2 and
  // lists them.
  u += "      --network KEY     another network the history holds (its key or part of its name)\n";
  u += "      --all-networks    every network together\n";
  u += "      --every DUR       run again every DUR (at least 1m), one line per run, the trend at the end\n";
  u += "      --repeat N        with --every: stop after N runs (default: until Ctrl-C)\n";
  u += "      --history-prune   thin old samples and keep the file within its size now\n";
  u += "      --history-reset   move a damaged or foreign history file aside and start a new one\n";
  u += "\n";
  u += "Resolver list and updates\n";
  u += "      --offline         use the list built into this binary, and don't look for updates\n";
  u += "      --resolvers FILE  use a local list (same format as " + host + "/resolvers.json)\n";
  u += "      --list            show the resolvers and what each offers, then exit\n";
  u += "      --update          update to the latest release now\n";
  u += "  -V, --version\n";
  u += "\n";
  // The host sits inside the sentence, so the printed width of this line changes with the host's
  // length.
  u += "Nothing is uploaded. Besides the DNS queries themselves, a run fetches the current resolver list from " +
       host + " and\n";
  // Adjacent literals join into one, so the two source lines print as a single line; only \n ends
  // it.
  u += "asks Cloudflare where it runs from (city and network for the \"from\" line; the address is never shown or "
       "saved).\n";
  u += "At most once an hour it also asks " + host +
       " for the latest release and, in a terminal, offers to update (the new\n";
  u += "binary is checked against the release checksums). --offline or TOVARIX_NO_UPDATE=1 turns both off.\n";
  u += "A run also connects, without sending data, to the web servers the resolvers name for a few popular names\n";
  u += "(never to local or private addresses), to see how far each resolver's answers send you.\n";
  return u;
}

}  // namespace tovarix
