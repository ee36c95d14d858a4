#include "support/lab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "bench/bootstrap.h"
#include "core/build_settings.h"
#include "roster/target.h"
#include "support/doq_server.h"
#include "support/edge_server.h"

namespace tovarix::testing {
namespace {

constexpr std::uint16_t kPlainPort = 53;
constexpr std::uint16_t kTlsPort = 853;
constexpr int kOriginPort = 18445;
constexpr const char* kOriginIP = "127.0.0.1";
constexpr const char* kLabCertName = "dns.lab.test";
constexpr const char* kRewriteAddr = "198.51.100.44";
constexpr std::uint16_t kRcodeServFail = 2;
constexpr std::uint16_t kRcodeNXDomain = 3;

// One resolver of the lab: what it offers and how it behaves.
struct spec {
  const char* id;
  const char* ip;
  bool listens;  // false: nothing answers at all (connections are refused)
  bool dot;
  bool doh;
};

constexpr spec kResolvers[] = {
    {"normal", "127.0.0.40", true, true, true},   {"slow", "127.0.0.41", true, true, true},
    {"lossy", "127.0.0.42", true, true, false},   {"silent", "127.0.0.43", true, true, true},
    {"rewrite", "127.0.0.44", true, false, false}, {"servfail", "127.0.0.45", true, false, false},
    {"ecs", "127.0.0.46", true, false, true},     {"refused", "127.0.0.47", false, false, false},
};
// Served by LabDnssec when a test starts it; listed always.
constexpr const char* kDnssecIP = "127.0.0.50";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string bare(const std::string& name) {
  return !name.empty() && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
}

std::string dohURL(const std::string& host) { return "https://" + host + ":" + std::to_string(kLabDohPort) + "/dns-query"; }

nlohmann::json resolverJson(const std::string& id, const std::string& ip, bool dot, bool doh, bool doq) {
  nlohmann::json r = {{"id", id}, {"name", "Lab " + id}, {"group", "global"}, {"udp", {ip}}};
  if (dot) r["dot"] = {{"host", kLabCertName}, {"ips", {ip}}};
  if (doh) r["doh"] = {{"url", dohURL(kLabCertName)}, {"ips", {ip}}};
  if (doq) r["doq"] = {{"host", kLabCertName}, {"ips", {ip}}};
  return r;
}

std::string listDocument() {
  nlohmann::json rs = nlohmann::json::array();
  for (const auto& s : kResolvers) rs.push_back(resolverJson(s.id, s.ip, s.dot, s.doh, std::string(s.id) == "rewrite"));
  rs.push_back(resolverJson("dnssec", kDnssecIP, true, true, false));
  // A DoT endpoint whose certificate does not name it.
  rs.push_back({{"id", "badtls"}, {"name", "Lab badtls"}, {"group", "global"},
                {"dot", {{"host", "wrong.example"}, {"ips", {"127.0.0.40"}}}}});
  // Endpoints named only by host: the bootstrap lookup must find them.
  rs.push_back({{"id", "nohost"}, {"name", "Lab nohost"}, {"group", "region"},
                {"dot", {{"host", "nohost.lab.test"}}}, {"doh", {{"url", "https://nohost.lab.test/dns-query"}}}});
  nlohmann::json doc = {{"version", 1},
                        {"names", kLabNames},
                        {"nxzone", kLabNXZone},
                        {"checks",
                         {{"dnssec_bad", kLabBad},
                          {"dnssec_good", kLabGood},
                          {"ecs", kLabECS},
                          {"edge", kLabEdgeNames},
                          {"edge_baseline", kLabEdgeBase}}},
                        {"resolvers", rs}};
  return doc.dump(2);
}

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A DNS answer over HTTP: the lab's reaction turned into a response.
HttpReply dohReply(const reaction& act, const Bytes& query) {
  HttpReply r;
  if (act.silent) {
    r.hold = true;
    return r;
  }
  const Bytes body = act.raw ? *act.raw : makeAnswer(query, act.spec);
  r.body.assign(body.begin(), body.end());
  r.headers = {{"Content-Type", "application/dns-message"}};
  r.delay = std::chrono::milliseconds(act.delay / kMillisecond);
  return r;
}

std::string hostOf(const HttpRequest& req) {
  std::string h = req.header("Host");
  return h.substr(0, h.find(':'));
}

}  // namespace

bool underZone(const std::string& name, const std::string& zone) {
  const std::string n = lower(bare(name)), z = lower(bare(zone));
  return n == z || (n.size() > z.size() && n.compare(n.size() - z.size(), z.size(), z) == 0 &&
                    n[n.size() - z.size() - 1] == '.');
}

reaction labAnswer(const received& q, const std::string& ip) {
  reaction act;
  const std::string name = lower(bare(q.q.name));
  if (underZone(name, kLabNXZone)) {
    act.spec.rcode = kRcodeNXDomain;
  } else if (name == kLabECS) {
    act.spec.answers = {recTXT("\"" + ip + "\"")};
  } else if (name == kLabBad) {
    act.spec.answers = {recA("192.0.2.66")};
  } else if (const std::string edge = labEdgeAddr(name); !edge.empty()) {
    act.spec.answers = {recA(edge)};
  } else {
    act.spec.answers = {recA("192.0.2.1")};
  }
  return act;
}

struct Lab::impl {
  labOpts opts;
  std::mutex mu;  // guards the tables and handlers below
  std::map<std::string, handlerFn> handlers;
  std::map<std::string, Result<std::vector<std::string>>> system;
  std::map<std::string, int> systemCalls;
  std::map<std::string, bootAnswer> boot[2];
  std::map<std::string, HttpReply> origin;
  std::vector<std::string> originLog;
  std::vector<labResolver> resolvers;
  std::unique_ptr<HttpsServer> bootServers[2];
  std::unique_ptr<HttpsServer> originServer;
  std::unique_ptr<DnsServer> interceptor;
  std::unique_ptr<DoqServer> doq;
  decltype(systemLookup) savedLookup;

  reaction react(const std::string& id, const received& q) {
    handlerFn h;
    {
      std::lock_guard lock(mu);
      h = handlers.at(id);
    }
    return h(q);
  }
};

Lab::Lab(labOpts opts) : impl_(std::make_unique<impl>()) {
  impl_->opts = opts;
  json_ = listDocument();
  auto parsed = parseList(json_);
  if (!parsed) ADD_FAILURE() << "lab list does not parse: " << parsed.error().text;
  else list_ = *parsed;

  // Never the machine's resolver: a table that fails for unknown hosts.
  impl_->savedLookup = systemLookup;
  systemLookup = [im = impl_.get()](const Context&, const std::string& host, bool) -> Result<std::vector<std::string>> {
    std::lock_guard lock(im->mu);
    ++im->systemCalls[host];
    auto it = im->system.find(host);
    if (it == im->system.end()) return Err("lookup " + host + ": no such host");
    return it->second;
  };

  // Every behaviour is in place before the first server thread can ask for one.
  for (const auto& s : kResolvers) {
    const std::string id = s.id, ip = s.ip;
    const Nanos slow = opts.slowDelay;
    impl_->handlers[id] = [id, ip, slow](const received& q) {
      reaction act = labAnswer(q, ip);
      const std::string name = lower(bare(q.q.name));
      if (id == "slow") act.delay = slow;
      if (id == "silent") act.silent = true;
      if (id == "lossy" && (underZone(name, kLabNXZone) || name == kLabBad)) act.silent = true;
      if (id == "rewrite" && underZone(name, kLabNXZone)) act.spec = {.answers = {recA(kRewriteAddr)}};
      if (id == "servfail") act.spec = {.rcode = kRcodeServFail};
      if (id == "ecs" && name == kLabECS)
        act.spec.answers = {recTXT("\"edns0-client-subnet 127.0.0.0/24\""), recTXT("\"" + ip + "\"")};
      return act;
    };
  }
  for (const auto& s : kResolvers) {
    const std::string id = s.id, ip = s.ip;
    labResolver r{id, ip, nullptr, nullptr};
    if (s.listens) {
      serverOpts so{.ip = ip, .udp = true, .tcp = true, .tls = s.dot, .port = kPlainPort, .tlsPort = kTlsPort};
      r.dns = std::make_unique<DnsServer>(so, [im = impl_.get(), id](const received& q) { return im->react(id, q); });
    }
    if (s.doh) {
      auto srv = HttpsServer::start(ip, kLabDohPort, [im = impl_.get(), id](const HttpRequest& req) {
        const Bytes query = toBytes(req.body);
        received q{.wire = query, .transport = "https"};
        if (auto qq = readQuestion(query)) q.q = *qq;
        return dohReply(im->react(id, q), query);
      });
      if (!srv) ADD_FAILURE() << "lab DoH on " << ip << ": " << srv.error().text;
      else r.doh = std::move(*srv);
    }
    impl_->resolvers.push_back(std::move(r));
  }

  if (opts.doq) {
    impl_->doq = std::make_unique<DoqServer>(DoqServer::Options{.addr = std::string(find("rewrite")->ip) + ":853"});
    if (!impl_->doq->start()) ADD_FAILURE() << "lab DoQ: " << impl_->doq->error();
  }

  if (opts.bootstrap) {
    const std::string_view urls[2] = {bootstrapDoH1, bootstrapDoH2};
    for (int i = 0; i < 2; ++i) {
      const std::string host = urlHost(urls[i]);
      target t;
      t.proto = Proto::doh;
      t.url = std::string(urls[i]);
      auto srv = HttpsServer::start(host, std::stoi(t.port()), [im = impl_.get(), i](const HttpRequest& req) {
        const Bytes query = toBytes(req.body);
        auto q = readQuestion(query);
        bootAnswer a;
        {
          std::lock_guard lock(im->mu);
          if (q) {
            auto it = im->boot[i].find(lower(bare(q->name)));
            if (it != im->boot[i].end()) a = it->second;
          }
        }
        if (a.fail) return HttpReply{.status = 500, .body = "lab failure"};
        reaction act;
        for (const auto& addr : a.addrs)
          act.spec.answers.push_back(addr.find(':') == std::string::npos ? recA(addr) : recAAAA(addr));
        return dohReply(act, query);
      });
      if (!srv) ADD_FAILURE() << "lab bootstrap DoH " << urls[i] << ": " << srv.error().text;
      else impl_->bootServers[i] = std::move(*srv);
    }
  }

  if (opts.origin) {
    auto srv = HttpsServer::start(kOriginIP, kOriginPort, [im = impl_.get()](const HttpRequest& req) {
      std::lock_guard lock(im->mu);
      const std::string path = req.target.substr(0, req.target.find('?'));
      im->originLog.push_back(hostOf(req) + " " + path);
      auto it = im->origin.find(path);
      return it == im->origin.end() ? HttpReply{.status = 404, .body = "not here"} : it->second;
    });
    if (!srv) ADD_FAILURE() << "lab origin services: " << srv.error().text;
    else impl_->originServer = std::move(*srv);
  }

  if (opts.probe != Probe::none) {
    const Probe mode = opts.probe;
    serverOpts so{.ip = std::string(probeAddr4), .udp = mode != Probe::tcpOnly, .tcp = mode != Probe::inject,
                  .port = kPlainPort};
    impl_->interceptor = std::make_unique<DnsServer>(so, [mode](const received& q) {
      reaction act;
      if (mode == Probe::inject) {
        if (lower(bare(q.q.name)) == lower(std::string(injectName))) act.spec.answers = {recA("192.0.2.250")};
        else act.silent = true;
      } else {
        act.spec.rcode = kRcodeNXDomain;
      }
      return act;
    });
  }
}

Lab::~Lab() {
  // Servers first (their threads may still call into the tables), then the lookup.
  impl_->interceptor.reset();
  impl_->originServer.reset();
  for (auto& b : impl_->bootServers) b.reset();
  impl_->doq.reset();
  impl_->resolvers.clear();
  systemLookup = impl_->savedLookup;
}

labResolver* Lab::find(const std::string& id) {
  for (auto& r : impl_->resolvers)
    if (r.id == id) return &r;
  return nullptr;
}

std::vector<received> Lab::log(const std::string& id) {
  auto* r = find(id);
  return r && r->dns ? r->dns->log() : std::vector<received>{};
}

void Lab::setHandler(const std::string& id, handlerFn h) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[id] = std::move(h);
}

void Lab::setSystem(const std::string& host, Result<std::vector<std::string>> addrs) {
  std::lock_guard lock(impl_->mu);
  impl_->system.insert_or_assign(host, std::move(addrs));
}

int Lab::systemCalls(const std::string& host) {
  std::lock_guard lock(impl_->mu);
  return impl_->systemCalls[host];
}

void Lab::setBootstrap(int which, const std::string& host, bootAnswer a) {
  std::lock_guard lock(impl_->mu);
  impl_->boot[which - 1][lower(host)] = std::move(a);
}

int Lab::bootstrapRequests(int which) {
  auto& s = impl_->bootServers[which - 1];
  return s ? static_cast<int>(s->requests().size()) : 0;
}

void Lab::setOrigin(const std::string& path, HttpReply r) {
  std::lock_guard lock(impl_->mu);
  impl_->origin[path] = std::move(r);
}

std::vector<std::string> Lab::originRequests() {
  std::lock_guard lock(impl_->mu);
  return impl_->originLog;
}

std::vector<received> Lab::probeLog() { return impl_->interceptor ? impl_->interceptor->log() : std::vector<received>{}; }

}  // namespace tovarix::testing
