/*
 * Builds a small DNS world on local addresses and runs the real program against it. The Lab
 * constructor turns each resolver record into an entry of a JSON list and into the servers that
 * back it, and its tests hand that list to runTovarix. Plain DNS and DoH take their answers from
 * the same function, so a resolver says the same over both unless a record overrides it.
 * runTovarix then starts the program in a child process with its own home and environment, and
 * collects its exit status and output from files.
 */
#include "lab.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/net_tstamp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/dns_answer.h"
#include "support/edge_server.h"
#include "support/paths.h"

namespace tovarix::testing {
namespace {

constexpr std::uint16_t kPlainPort = 53;
// DoT uses this port over TCP and DoQ uses the same number over UDP, so both can share one
// address.
constexpr std::uint16_t kDotPort = 853;
constexpr std::uint16_t kDohPort = 443;
constexpr std::string_view kDotHost = "dns.lab.test";
// A run still going after this long is killed, so a hung program fails its test instead of
// stalling the whole suite.
constexpr std::chrono::minutes kRunLimit{4};
constexpr std::chrono::milliseconds kWaitStep{20};

// Lets labReaction match names whatever their letter case. The unsigned char parameter matters:
// std::tolower is undefined for negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// True only for names strictly below the zone: "a.nx.lab.test." matches "nx.lab.test.", but the
// zone itself and "xnx.lab.test." do not. The size test comes first, which keeps both index
// calculations from running below zero.
bool under(const std::string& name, std::string_view zone) {
  return name.size() > zone.size() && name.compare(name.size() - zone.size(), zone.size(), zone) == 0 &&
         name[name.size() - zone.size() - 1] == '.';
}

// The behaviour of every lab resolver, with the quirks its record asks for.
reaction labReaction(const labResolver& r, const received& q) {
  reaction act;
  // Set before the name is looked at, so a slow resolver is slow for every kind of answer.
  act.delay = r.delay;
  const std::string name = lower(q.q.name);
  if (under(name, "nx.lab.test.")) {
    act.silent = r.dropUncached;
    if (r.rewritesNx) act.spec.answers = {recA("198.51.100.44")};
    else act.spec.rcode = 3;  // NXDOMAIN
  } else if (name == "www.bogus.lab.test.") {
    act.spec.rcode = 2;  // SERVFAIL: the signatures do not validate
  } else if (name == "www.signed.lab.test.") {
    act.spec.ad = true;
    act.spec.answers = {recA("192.0.2.7")};
  } else if (name == "ecs.lab.test.") {
    act.spec.answers = {recTXT("\"" + std::string(kLabEgress) + "\"")};
  } else if (const std::string edge = labEdgeAddr(name); !edge.empty()) {
    act.spec.answers = {recA(edge)};
  } else {
    act.spec.answers = {recA("192.0.2.1")};
  }
  return act;
}

// The entry describes what a resolver claims to offer, not what works: a protocol with a fault is
// listed like any other, so the program tries it and meets the failure.
nlohmann::json listEntry(const labResolver& r) {
  const std::string host = r.host.empty() ? std::string(kDotHost) : r.host;
  nlohmann::json e = {{"id", r.id}, {"name", r.name}, {"group", r.group}, {"udp", {r.ip}}};
  if (r.dot) e["dot"] = {{"host", host}, {"ips", {r.ip}}};
  if (r.doh) e["doh"] = {{"url", "https://" + host + "/dns-query"}, {"ips", {r.ip}}};
  // Needs doh as well, since indexing e["doh"] would otherwise create an entry with no url.
  if (r.doh && r.doh3) e["doh"]["h3"] = true;
  if (r.doq) e["doq"] = {{"host", host}, {"ips", {r.ip}}};
  return e;
}

// The lab's reaction to a DoH request: the same answers as over UDP.
HttpReply dohReply(const labResolver& r, const HttpRequest& req) {
  const Bytes query(req.body.begin(), req.body.end());
  received q{.wire = query};
  // A body that does not parse leaves the question at its default instead of failing the request.
  if (auto question = readQuestion(query)) q.q = *question;
  const reaction act = labReaction(r, q);
  HttpReply reply;
  // A configured error status wins over everything else and is sent without a DNS body.
  if (r.dohStatus != 200) {
    reply.status = r.dohStatus;
    return reply;
  }
  if (act.silent) {
    reply.hold = true;
    return reply;
  }
  const Bytes body = makeAnswer(query, act.spec);
  reply.body.assign(body.begin(), body.end());
  reply.headers = {{"Content-Type", "application/dns-message"}};
  if (r.doh3) reply.headers.emplace_back("Alt-Svc", "h3=\":443\"; ma=86400");
  // Whole milliseconds only: the division drops any remainder, so a shorter delay becomes zero.
  reply.delay = std::chrono::milliseconds(act.delay / kMillisecond);
  return reply;
}

}  // namespace

Lab::Lab(const std::vector<labResolver>& resolvers) {
  nlohmann::json doc = {
      {"version", 1},
      {"names", {"www.lab.test", "mail.lab.test", "shop.lab.test"}},
      {"nxzone", "nx.lab.test"},
      {"checks",
       {{"dnssec_bad", "www.bogus.lab.test"},
        {"dnssec_good", "www.signed.lab.test"},
        {"ecs", "ecs.lab.test"},
        {"edge", kLabEdgeNames},
        {"edge_baseline", kLabEdgeBase}}},
      {"resolvers", nlohmann::json::array()},
  };
  // A record whose answers flag is off is listed but gets no server at all, which makes it a
  // resolver that is simply not there.
  for (const auto& r : resolvers) {
    doc["resolvers"].push_back(listEntry(r));
    if (!r.answers) continue;
    // These resolvers get a real Unbound loaded with fixed records. The continue below means that
    // handlers, faults, DoH and DoQ settings have no effect on them.
    if (r.unbound) {
      unboundOpts uo{.ip = r.ip, .port = kPlainPort, .tlsPort = r.dot ? kDotPort : std::uint16_t{0}};
      for (const char* n : {"mail", "shop"}) uo.localData.push_back(std::string(n) + ".lab.test. 300 IN A 192.0.2.4");
      for (const char* n : kLabEdgeNames) uo.localData.push_back(std::string(n) + ". 300 IN A " + labEdgeAddr(n));
      uo.localData.push_back(std::string(kLabEdgeBase) + ". 300 IN A " + kLabEdgeBaseAddr);
      unbounds_.push_back(std::make_unique<UnboundServer>(uo));
      continue;
    }
    // TLS is left out when a DoT fault is set, because the fault server needs the same address and
    // TCP port.
    serverOpts opts{
        .ip = r.ip, .udp = true, .tcp = r.tcp, .tls = r.dot && !r.dotFault, .port = kPlainPort, .tlsPort = kDotPort};
    // The record is captured by value, since the callback runs long after the constructor's
    // argument may be gone.
    servers_.emplace_back(r.id, std::make_unique<DnsServer>(opts, [r](const received& q) {
      return r.handler ? r.handler(q) : labReaction(r, q);
    }));
    if (r.dot && r.dotFault) faults_.push_back(std::make_unique<FaultServer>(*r.dotFault, r.ip, kDotPort));
    if (r.doh && r.dohFault) faults_.push_back(std::make_unique<FaultServer>(*r.dohFault, r.ip, kDohPort));
    if (r.doq && r.doqFault) faults_.push_back(std::make_unique<FaultServer>(*r.doqFault, r.ip, kDotPort));
    if (r.doh && !r.dohFault) {
      auto srv = HttpsServer::start(r.ip, kDohPort, [r](const HttpRequest& req) { return dohReply(r, req); });
      // ADD_FAILURE marks the test as failed but carries on, so one port that cannot be opened
      // does not hide problems with the others.
      if (!srv) ADD_FAILURE() << "lab DoH " << r.ip << ": " << srv.error().text;
      else dohs_.push_back(std::move(*srv));
    }
    // HTTP/3 runs over UDP, so it can share port 443 with the HTTPS server. Its upstream is the
    // plain DNS server started above for the same address.
    if (r.doh && r.doh3) {
      auto srv = std::make_unique<Doh3Server>();
      if (!srv->start({.ip = r.ip,
                       .port = kDohPort,
                       .upstream = r.ip + ":" + std::to_string(kPlainPort),
                       .handshakeDelay = r.quicHandshakeDelay}))
        ADD_FAILURE() << "lab DoH3 " << r.ip << ": the HTTP/3 server did not start";
      else doh3s_.push_back(std::move(srv));
    }
    if (r.doq && !r.doqFault) {
      auto srv = std::make_unique<DoqServer>(
          DoqServer::Options{.addr = r.ip + ":" + std::to_string(kDotPort),
                             .alpn = r.doqAlpn,
                             .handshakeDelay = r.quicHandshakeDelay});
      if (!srv->start()) ADD_FAILURE() << "lab DoQ " << r.ip << ": " << srv->error();
      else doqs_.push_back(std::move(srv));
    }
  }
  // Where every resolver's answers for the edge names send the program.
  for (const char* ip : kLabEdgeAddrs) edges_.push_back(std::make_unique<EdgeServer>(ip));
  edges_.push_back(std::make_unique<EdgeServer>(kLabEdgeBaseAddr));
  listFile_ = tempDir() + "/resolvers.json";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // test can pass it to the program.
  std::ofstream(listFile_) << doc.dump(2) << "\n";
}

// The program inherits nothing from the caller's environment except sanitizer options, so a
// developer's own settings cannot change a result. Configuration and state both live under the
// given home.
std::vector<std::string> baseEnv(const std::string& home) {
  std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                  "XDG_STATE_HOME=" + home + "/state", "TOVARIX_NO_UPDATE=1",
                                  "LANG=C", "PATH=/usr/bin:/bin", "SSL_CERT_FILE=" + caFile()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

// A file that cannot be opened reads as an empty string, so callers see missing output as no
// output.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool underWine() {
  const char* other = std::getenv("TOVARIX_TEST_PROGRAM");
  return other && *other;
}

// Tells which clock to expect by trying the socket option on a throwaway socket: "kernel" if it is
// accepted, "program" if the socket or the option fails.
std::string handshakeClock() {
  if (underWine()) return "program";
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
  const bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? "kernel" : "program";
}

programRun runTovarix(const runSpec& spec) {
  const std::string home = tempDir();
  const std::string cwd = spec.cwd.empty() ? tempDir() : spec.cwd;
  const std::string outPath = home + "/stdout", errPath = home + "/stderr";

  std::vector<std::string> argStore = programCommand(programPath());
  argStore.insert(argStore.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> envStore = baseEnv(home);
  // A run's own setting replaces the base one of the same name.
  for (const auto& e : spec.env) {
    // The "=" stays part of the name, so that setting TZ= does not also remove an entry such as
    // TZDIR=.
    const auto name = e.substr(0, e.find('=') + 1);
    std::erase_if(envStore, [&](const std::string& b) { return b.rfind(name, 0) == 0; });
    envStore.push_back(e);
  }
  // These arrays point into the strings of argStore and envStore, which must not change from here
  // on. They are built before the fork because allocating memory in the child could deadlock on a
  // lock held by another thread.
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  programRun run;
  // Only async-signal-safe calls between fork and exec: the lab's server
  // threads live on in the parent.
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    ::umask(spec.umask);
    // Status 126 means the child could not be set up, and 127 that the program could not be
    // executed.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    // Output goes to files rather than pipes, so the child never blocks on a full pipe while the
    // parent only polls for its exit.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  const auto end = std::chrono::steady_clock::now() + kRunLimit;
  int ws = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child is still running, which falls through to the
    // deadline check and the short sleep.
    const pid_t got = ::waitpid(pid, &ws, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return run;
    // After the kill, a blocking wait reaps the child. Only stderr is collected on this path, to
    // show how far the run got.
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      run.err = slurp(errPath);
      return run;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
  // Death by a signal has no exit code and is reported as -1, so a crash cannot pass for a normal
  // exit.
  run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  return run;
}

}  // namespace tovarix::testing
