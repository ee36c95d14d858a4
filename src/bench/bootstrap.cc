#include "bench/bootstrap.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bench/real_addr.h"
#include "core/build_settings.h"
#include "platform/host_lookup.h"
#include "platform/ip.h"
#include "roster/target.h"
#include "transport/ask.h"
#include "transport/doh_client.h"
#include "transport/message.h"
#include "transport/new_client.h"

namespace tovarix {

std::function<Result<std::vector<std::string>>(const Context&, const std::string&, bool)> systemLookup = osLookup;

namespace {

constexpr Nanos kSystemLookupLimit = 3 * kSecond;
constexpr Nanos kDoHLookupTimeout = 3 * kSecond;

// A one-shot queue with room for both DoH answers, so neither task blocks.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
};

// The address text as written in the target: IPv4-mapped becomes IPv4.
std::string normalized(const std::string& addr) {
  auto a = parseIP(addr);
  return a ? ipText(a->unmapped()) : addr;
}

// One bootstrap DoH resolver: "https://IP[:port]/path".
std::string askBootstrap(const Context& ctx, std::string_view url, const std::string& host, bool v6) {
  target t;
  t.proto = Proto::doh;
  t.url = std::string(url);
  t.host = urlHost(url);
  t.ip = t.host;
  t.c = newDoH(t.url, joinAddr(t.ip, t.port()), t.host);
  answer a = ask(t, ctx, host, v6 ? kTypeAAAA : kTypeA, kDoHLookupTimeout);
  std::string found;
  if (a.ok()) {
    for (const auto& addr : a.addrs) {
      // Kept in the reply's own text form: only the system resolver's
      // mapped addresses are turned into IPv4.
      if (parseIP(addr) && realAddr(addr)) {
        found = addr;
        break;
      }
    }
  }
  t.c->close();
  return found;
}

}  // namespace

std::string lookupHost(const Context& ctx, const std::string& host, bool v6) {
  {
    auto addrs = systemLookup(ctx.withTimeout(kSystemLookupLimit), host, v6);
    if (addrs) {
      for (const auto& addr : *addrs) {
        const std::string text = normalized(addr);
        if (realAddr(text)) return text;
      }
    }
  }
  auto answers = std::make_shared<Answers>();
  for (std::string_view url : {bootstrapDoH1, bootstrapDoH2}) {
    // Each task owns its client and reports into the shared queue; a late
    // second task finishes on its own after we have returned.
    std::thread([answers, ctx, url, host, v6] {
      std::string found = askBootstrap(ctx, url, host, v6);
      std::lock_guard lock(answers->mu);
      answers->got.push_back(std::move(found));
      answers->cv.notify_one();
    }).detach();
  }
  std::unique_lock lock(answers->mu);
  for (std::size_t taken = 0; taken < 2; ++taken) {
    answers->cv.wait(lock, [&] { return answers->got.size() > taken; });
    if (!answers->got[taken].empty()) return answers->got[taken];
  }
  return "";
}

void lookupHosts(const Context& ctx, const std::vector<target*>& targets, bool v6) {
  std::set<std::string> hosts;
  for (const target* t : targets)
    if (t->ip.empty() && !t->host.empty()) hosts.insert(t->host);
  std::mutex mu;
  std::map<std::string, std::string> found;
  std::vector<std::thread> tasks;
  for (const auto& h : hosts) {
    tasks.emplace_back([&, h] {
      std::string addr = lookupHost(ctx, h, v6);
      std::lock_guard lock(mu);
      found[h] = std::move(addr);
    });
  }
  for (auto& t : tasks) t.join();
  for (target* t : targets) {
    if (!t->ip.empty() || t->host.empty()) continue;
    t->ip = found[t->host];
    if (!t->ip.empty()) continue;
    // The resolver of the system gives no reason worth more than this.
    t->err = "lookup";
    t->errStep = FailStep::lookup;
    t->errKind = FailKind::other;
  }
}

}  // namespace tovarix
