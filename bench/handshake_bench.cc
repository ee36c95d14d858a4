// Loopback benchmark of the connection set-up each encrypted client reports.
//
// For DoT, DoH and DoQ, against our own test servers and the real ones
// (unbound for DoT and DoH, quic-go for DoQ), it samples, interleaved:
//  - a reference: a minimal client written directly on the same library
//    (OpenSSL; libcurl; ngtcp2 + GnuTLS) with its context and roots loaded
//    beforehand, timing only connect + handshake;
//  - tovarix: the client's connect() after prepare(), as the run does it;
// once with one connection at a time and once with 16 starting together.
// Trust comes from a bundle of the system's roots plus the test CA, so a
// root store that were parsed inside the clock would show at its real cost.
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "ref_quic.h"
#include "core/tls_roots.h"
#include "platform/datagram.h"
#include "platform/net.h"
#include "platform/unique_fd.h"
#include "support/dns_server.h"
#include "support/doh_server.h"
#include "support/doq_server.h"
#include "support/paths.h"
#include "support/unbound_server.h"
#include "transport/doh_client.h"
#include "transport/doq_client.h"
#include "transport/message.h"
#include "transport/stream_client.h"
#include "transport/tls_setup.h"

namespace tovarix {
namespace {

constexpr int kDefaultSamples = 200;
constexpr int kWide = 16;
constexpr Nanos kConnectTimeout = 5 * kSecond;
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr char kOurDoqAddr[] = "127.0.0.95:8853";
constexpr char kGoDoqAddr[] = "127.0.0.96:8853";
constexpr double kOneTargetSlackMs = 0.3;
constexpr double kWideTarget = 1.5;

double ms(Nanos n) { return static_cast<double>(n) / 1e6; }

Nanos median(std::vector<Nanos> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One handshake: set-up before the clock happens inside `make`, the timed
// part in the returned function.
using Timed = std::function<Result<Nanos>()>;
using Maker = std::function<Result<Timed>()>;

// ---- reference clients ----

SSL_CTX* refSslCtx(const unsigned char* alpn, unsigned alpnLen) {
  SSL_CTX* c = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_load_file(store, std::getenv("SSL_CERT_FILE"));
  SSL_CTX_set_cert_store(c, store);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  SSL_CTX_set_alpn_protos(c, alpn, alpnLen);
  return c;
}

Result<sockaddr_storage> sockAddr(const std::string& addr, socklen_t& len) {
  auto sa = parseSockAddr(addr);
  if (!sa) return sa.error();
  sockaddr_storage ss{};
  std::memcpy(&ss, sa->data(), sa->len);
  len = sa->len;
  return ss;
}

// Blocking TCP connect + SSL_connect, the context made once beforehand.
Maker refDot(const std::string& addr, const std::string& host) {
  static const unsigned char kAlpn[] = {3, 'd', 'o', 't'};
  static SSL_CTX* ctx = refSslCtx(kAlpn, sizeof kAlpn);
  return [addr, host]() -> Result<Timed> {
    socklen_t len = 0;
    auto ss = sockAddr(addr, len);
    if (!ss) return ss.error();
    auto ssl = std::shared_ptr<SSL>(SSL_new(ctx), SSL_free);
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    SSL_set1_host(ssl.get(), host.c_str());
    return Timed([ssl, ss = *ss, len]() -> Result<Nanos> {
      const Nanos start = monoNow();
      UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
      int on = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) return Err(std::strerror(errno));
      SSL_set_fd(ssl.get(), fd.get());
      if (SSL_connect(ssl.get()) != 1) return Err("SSL_connect failed");
      const Nanos took = monoNow() - start;
      SSL_shutdown(ssl.get());
      return took;
    });
  };
}

// The reference's own first and later round trips after SSL_connect:
// blocking SSL_write of the framed query, SSL_read until the reply is whole.
using QuerySample = std::function<Result<std::vector<Nanos>>(int)>;

QuerySample refDotQueries(const std::string& addr, const std::string& host) {
  return [addr, host](int count) -> Result<std::vector<Nanos>> {
    socklen_t len = 0;
    auto ss = sockAddr(addr, len);
    if (!ss) return ss.error();
    static const unsigned char kAlpn[] = {3, 'd', 'o', 't'};
    static SSL_CTX* ctx = refSslCtx(kAlpn, sizeof kAlpn);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), SSL_free);
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    SSL_set1_host(ssl.get(), host.c_str());
    UniqueFd fd(::socket(ss->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*ss), len) != 0) return Err(std::strerror(errno));
    SSL_set_fd(ssl.get(), fd.get());
    if (SSL_connect(ssl.get()) != 1) return Err("SSL_connect failed");
    std::vector<Nanos> out;
    for (int k = 0; k < count; ++k) {
      auto q = newQuery("www.lab.test", kTypeA, static_cast<std::uint16_t>(0x2000 + k));
      if (!q) return q.error();
      Bytes framed{static_cast<std::uint8_t>(q->size() >> 8), static_cast<std::uint8_t>(q->size() & 0xff)};
      framed.insert(framed.end(), q->begin(), q->end());
      std::uint8_t buf[4096];
      const Nanos start = monoNow();
      if (SSL_write(ssl.get(), framed.data(), static_cast<int>(framed.size())) <= 0) return Err("SSL_write failed");
      std::size_t have = 0;
      for (;;) {
        int n = SSL_read(ssl.get(), buf + have, static_cast<int>(sizeof buf - have));
        if (n <= 0) return Err("SSL_read failed");
        have += static_cast<std::size_t>(n);
        if (have >= 2 && have >= 2 + ((std::size_t{buf[0]} << 8) | buf[1])) break;
      }
      out.push_back(monoNow() - start);
    }
    SSL_shutdown(ssl.get());
    return out;
  };
}

CURLcode refCurlRoots(CURL*, void* sslCtx, void*) {
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    X509_STORE_load_file(s, std::getenv("SSL_CERT_FILE"));
    return s;
  }();
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
  return CURLE_OK;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// curl_easy_perform on a fresh connection; the handshake from curl's own
// timers (connect start to connection ready), as a curl user would take it.
Maker refDoh(const std::string& url, const std::string& addr) {
  return [url, addr]() -> Result<Timed> {
    auto q = newQuery("www.lab.test", kTypeA, 0);
    if (!q) return q.error();
    auto body = std::make_shared<Bytes>(*q);
    std::shared_ptr<CURL> e(curl_easy_init(), curl_easy_cleanup);
    std::string hostPort = url.substr(8, url.find('/', 8) - 8);
    auto connectTo = std::shared_ptr<curl_slist>(curl_slist_append(nullptr, (hostPort + ":" + addr).c_str()),
                                                 curl_slist_free_all);
    auto headers = std::shared_ptr<curl_slist>(
        curl_slist_append(nullptr, "Content-Type: application/dns-message"), curl_slist_free_all);
    CURL* c = e.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2TLS});
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &refCurlRoots);
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
    return Timed([e, connectTo, headers, body]() -> Result<Nanos> {
      if (CURLcode rc = curl_easy_perform(e.get()); rc != CURLE_OK) return Err(curl_easy_strerror(rc));
      curl_off_t lookup = 0, ready = 0;
      curl_easy_getinfo(e.get(), CURLINFO_NAMELOOKUP_TIME_T, &lookup);
      curl_easy_getinfo(e.get(), CURLINFO_PRETRANSFER_TIME_T, &ready);
      return (ready - lookup) * 1000;
    });
  };
}

Maker refDoq(const std::string& addr, const std::string& host) {
  return [addr, host]() -> Result<Timed> {
    auto h = refQuic(addr, host, "doq", kConnectTimeout);
    if (!h) return h.error();
    return Timed([h = std::move(*h)]() -> Result<Nanos> {
      auto t = h();
      if (!t) return t.error();
      return t->clock;
    });
  };
}

// ---- tovarix ----

// A new client, prepared, then connect() timed by the client itself.
Maker ours(std::function<std::unique_ptr<client>()> make) {
  return [make]() -> Result<Timed> {
    std::shared_ptr<client> c = make();
    if (auto st = c->prepare(); !st) return st.error();
    return Timed([c]() -> Result<Nanos> {
      auto hs = c->connect(Context::background().withTimeout(kConnectTimeout));
      if (!hs) return hs.error();
      c->close();
      return hs->total;
    });
  };
}

// ---- sampling ----

struct Series {
  std::vector<Nanos> v;
  int errors = 0;
  std::string lastError;
};

// `width` handshakes made first, then started together; each value kept.
void sampleOnce(const Maker& m, int width, Series& out) {
  std::vector<Timed> timed;
  for (int i = 0; i < width; ++i) {
    auto t = m();
    if (!t) {
      ++out.errors;
      out.lastError = t.error().text;
      return;
    }
    timed.push_back(std::move(*t));
  }
  std::vector<Result<Nanos>> got(static_cast<std::size_t>(width), Err("not run"));
  std::barrier sync(width);
  std::vector<std::thread> threads;
  for (int i = 0; i < width; ++i)
    threads.emplace_back([&, i] {
      sync.arrive_and_wait();
      got[static_cast<std::size_t>(i)] = timed[static_cast<std::size_t>(i)]();
    });
  for (auto& t : threads) t.join();
  for (auto& g : got) {
    if (g) {
      out.v.push_back(*g);
    } else {
      ++out.errors;
      out.lastError = g.error().text;
    }
  }
}

struct Row {
  std::string name;
  Maker ref;
  std::function<std::unique_ptr<client>()> make;
  bool doq = false;
  QuerySample refQueries;  // the reference's first and later queries, where written
};

bool report(const Row& r, int width, const Series& ref, const Series& us) {
  const double a = ms(median(ref.v)), b = ms(median(us.v));
  bool ok = ref.errors == 0 && us.errors == 0 && !ref.v.empty() && !us.v.empty();
  bool met = width == 1 ? b <= a + kOneTargetSlackMs : b <= a * kWideTarget;
  std::printf("%-22s %3d  %8.3f ms  %8.3f ms  %6.3fx  %+7.3f ms  %s\n", r.name.c_str(), width, a, b, a > 0 ? b / a : 0,
              b - a, !ok ? "ERRORS" : (met ? "ok" : "MISSED"));
  if (ref.errors) std::printf("    reference errors: %d (%s)\n", ref.errors, ref.lastError.c_str());
  if (us.errors) std::printf("    tovarix errors: %d (%s)\n", us.errors, us.lastError.c_str());
  return ok && met;
}

bool benchRow(const Row& r, int samples) {
  bool all = true;
  for (int width : {1, kWide}) {
    Series ref, us;
    // Interleaved so that drift touches both alike; fewer rounds when wide.
    const int rounds = width == 1 ? samples : std::max(samples / kWide * 2, 8);
    for (int i = 0; i < rounds; ++i) {
      sampleOnce(r.ref, width, ref);
      sampleOnce(ours(r.make), width, us);
    }
    all = report(r, width, ref, us) && all;
  }
  return all;
}

// After connect: the first query's round trip beside the later ones on the
// same connection. Local set-up inside the first query would show here.
using ClientMaker = std::function<std::unique_ptr<client>()>;
constexpr int kLaterQueries = 4;

void firstQueryRow(const std::string& name, const ClientMaker& make, bool doq, const QuerySample& ref, int samples) {
  std::vector<Nanos> first, later, refFirst, refLater;
  if (ref) {
    for (int i = 0; i < samples; ++i) {
      auto r = ref(kLaterQueries + 1);
      if (!r) continue;
      refFirst.push_back((*r)[0]);
      refLater.insert(refLater.end(), r->begin() + 1, r->end());
    }
  }
  int errors = 0;
  std::string lastError;
  for (int i = 0; i < samples; ++i) {
    auto c = make();
    (void)c->prepare();
    auto ctx = Context::background().withTimeout(kConnectTimeout);
    if (auto hs = c->connect(ctx); !hs) {
      ++errors;
      lastError = hs.error().text;
      continue;
    }
    for (int k = 0; k <= kLaterQueries; ++k) {
      auto q = newQuery("www.lab.test", kTypeA, doq ? 0 : static_cast<std::uint16_t>(0x1000 + k));
      auto r = q ? c->exchange(ctx, *q) : Result<Exchanged>(q.error());
      if (!r) {
        ++errors;
        lastError = r.error().text;
        break;
      }
      (k == 0 ? first : later).push_back(r->rtt);
    }
    c->close();
  }
  const double a = ms(median(first)), b = ms(median(later));
  std::printf("%-22s  %8.3f ms  %8.3f ms  %6.3fx", name.c_str(), a, b, b > 0 ? a / b : 0);
  if (ref) {
    const double ra = ms(median(refFirst)), rb = ms(median(refLater));
    std::printf("   reference %8.3f ms  %8.3f ms  %6.3fx", ra, rb, rb > 0 ? ra / rb : 0);
  }
  if (errors) std::printf("  errors: %d (%s)", errors, lastError.c_str());
  std::printf("\n");
}

// The system's roots plus the test CA: what a real run parses, and a CA the
// loopback servers' certificates chain to.
std::string writeBundle() {
  std::string path = testing::tempDir() + "/bundle.pem";
  std::ofstream out(path, std::ios::binary);
  std::ifstream sys(kSystemBundle, std::ios::binary), test(testing::caFile(), std::ios::binary);
  out << sys.rdbuf() << "\n" << test.rdbuf();
  return path;
}

int usage() {
  std::fprintf(stderr, "usage: handshake_bench [--samples N] [--only TEXT]\n");
  return 2;
}

}  // namespace
}  // namespace tovarix

int main(int argc, char** argv) {
  using namespace tovarix;
  int samples = kDefaultSamples;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--samples" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      samples = std::atoi(argv[++i]);
    } else if (std::string(argv[i]) == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      return usage();
    }
  }
  setenv("SSL_CERT_FILE", writeBundle().c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // What the run does beside its side tasks, before any clock.
  prepareTls();

  testing::DnsServer dot({.udp = false, .tcp = false, .tls = true});
  testing::DohServer doh(testing::DohAlpn::both);
  testing::DoqServer doq({.addr = kOurDoqAddr});
  if (!doq.start()) {
    std::fprintf(stderr, "DoQ server: %s\n", doq.error().c_str());
    return 1;
  }
  testing::UnboundServer unbound;
  testing::GoDoqServer goDoq;
  const bool haveGo = goDoq.start(kGoDoqAddr);
  if (haveGo) ::usleep(300000);  // its listener comes up asynchronously

  std::vector<Row> rows = {
      {"DoT ours", refDot(dot.tlsAddr(), "dns.lab.test"),
       [&] { return std::make_unique<streamClient>(dot.tlsAddr(), "dns.lab.test"); }, false,
       refDotQueries(dot.tlsAddr(), "dns.lab.test")},
      {"DoH ours", refDoh(doh.url(), doh.addr()), [&] { return newDoH(doh.url(), doh.addr(), "dns.test"); }},
      {"DoQ ours", refDoq(kOurDoqAddr, "dns.test"), [] { return newDoQ(kOurDoqAddr, "dns.test"); }, true},
  };
  if (unbound.running()) {
    rows.push_back({"DoT unbound", refDot(unbound.tlsAddr(), "dns.lab.test"),
                    [&] { return std::make_unique<streamClient>(unbound.tlsAddr(), "dns.lab.test"); }, false,
                    refDotQueries(unbound.tlsAddr(), "dns.lab.test")});
    rows.push_back({"DoH unbound", refDoh(unbound.dohUrl(), unbound.httpsAddr()),
                    [&] { return newDoH(unbound.dohUrl(), unbound.httpsAddr(), "dns.lab.test"); }});
  } else {
    std::printf("unbound did not start; its rows are left out\n");
  }
  if (haveGo) {
    rows.push_back({"DoQ quic-go", refDoq(kGoDoqAddr, "dns.lab.test"),
                    [] { return newDoQ(kGoDoqAddr, "dns.lab.test"); }, true});
  } else {
    std::printf("quic-go DoQ server not built; its row is left out\n");
  }

  // --only keeps the rows whose name holds TEXT, e.g. "DoQ".
  std::erase_if(rows, [&](const Row& r) { return r.name.find(only) == std::string::npos; });
  std::printf("handshake medians, %d samples at 1 and %d-wide rounds (each value of a round kept)\n", samples,
              kWide);
  std::printf("targets: 1 at once within reference + %.1f ms; %d at once within %.1fx the reference\n",
              kOneTargetSlackMs, kWide, kWideTarget);
  std::printf("%-22s %3s  %11s  %11s  %7s  %10s\n", "server", "n", "reference", "tovarix", "ratio", "difference");
  bool all = true;
  for (const auto& r : rows) all = benchRow(r, samples) && all;

  std::printf("\nround trips after connect, medians: the first query on the connection beside the next %d\n",
              kLaterQueries);
  std::printf("%-22s  %11s  %11s  %7s\n", "server", "first", "later", "ratio");
  for (const auto& r : rows) firstQueryRow(r.name, r.make, r.doq, r.refQueries, samples);
  return all ? 0 : 1;
}
