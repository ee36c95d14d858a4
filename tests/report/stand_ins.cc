// Minimal stand-ins for the message catalogue and the origin text, so the
// reports can be tested before those land. Weak, so the real definitions win
// wherever they are linked in.
#include <map>
#include <string>
#include <variant>

#include "bench/origin.h"
#include "core/build_settings.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

using table = std::map<std::string_view, std::string>;

// Built once, on the first call, and kept for the whole run. This table is also the fallback for
// the other language, so a key missing here comes out of Tv as an empty string. Keys are views of
// string literals, which never go away; a view of a temporary string would dangle.
const table& english() {
  static const table t = {
      {"head", "%s · resolvers: %d · rounds: %d"},
      {"w_intercept",
       "Plain DNS (port 53) is intercepted on this network: a proxy, the router or the ISP answers it "
       "instead of the resolver you ask. UDP and TCP times below are the interceptor's (*) and aren't "
       "ranked; DoT, DoH and DoQ can't be intercepted."},
      {"w_inject",
       "Forged answers are injected on this network for some domains. Plain DNS to resolvers abroad "
       "can return wrong addresses; prefer DoT, DoH or DoQ."},
      {"c_dns", "DNS"},
      {"c_uncached", "Uncached"},
      {"nx_rewrite", "rewrites"},
      {"v_head",
       "resolver, protocol, address, handshake, median, p90, uncached median, no-answer rate, "
       "resolver's outgoing address (ms)"},
      {"legend",
       "Median in ms (lookups per resolver: %d; popular names: %s). Uncached: a random name no "
       "resolver has cached. ! some queries unanswered, × no answer, · not offered."},
      {"legend_star", "* answered by the interceptor, not the resolver."},
      {"offline_list", "Using the built-in resolver list (" + std::string(listHost) + " didn't answer)."},
      {"none_up", "No resolver answered. Check the network connection."},
      {"best", "Fastest: %s over %s, %s ms (uncached %s ms)"},
      {"best_enc", "Fastest encrypted: %s over %s, %s ms"},
      {"vs_system", "Your %s: %s ms; %s saves about %s ms per lookup"},
      {"system_ok", "Your %s is as fast as any (%s ms): no need to change it"},
      {"hint_plain", "To use it: set your DNS servers to %s"},
      {"hint_dot", "To use it: Private DNS / DNS over TLS host %s (Android, iOS profiles, routers)"},
      {"hint_doh", "To use it: DNS over HTTPS template %s (browser, Windows 11, iOS profiles)"},
      {"hint_doq", "To use it: DNS over QUIC %s (AdGuard, routers that support it)"},
      {"from", "from"},
      {"unknownNet", "unknown network"},
      {"took", "Took %s · resolver list: %s"},
      {"builtin", "built-in"},
  };
  return t;
}

// Holds part of the keys only. Tv fetches the rest from english() one key at a time, so a Chinese
// report can mix both languages: w_intercept, for example, stays English.
const table& chinese() {
  static const table t = {
      {"head", "%s · 解析器：%d · 轮数：%d"},
      {"c_dns", "DNS"},
      {"c_uncached", "未缓存"},
      {"nx_rewrite", "改写"},
      {"legend", "中位数，毫秒（每个解析器查询 %d 次；常用域名：%s）。"},
      {"from", "来自"},
      {"best", "最快：%s，%s，%s 毫秒（未缓存 %s 毫秒）"},
      {"took", "用时 %s · 解析器列表：%s"},
      {"builtin", "内置"},
  };
  return t;
}

// Fills placeholders from left to right. The type held in the argument decides how it is printed,
// not the letter, so %s takes a number too. With fewer arguments than placeholders the rest stay
// in the text as written; surplus arguments are ignored.
std::string format(std::string_view text, const std::vector<MsgArg>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length check comes before text[i + 1] is read, so a percent sign at the very end is
    // copied as it is.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd') &&
        next < args.size()) {
      const auto& a = args[next++];
      out += std::holds_alternative<std::string>(a) ? std::get<std::string>(a)
                                                    : std::to_string(std::get<std::int64_t>(a));
      // Steps onto the letter; the loop's own increment then passes it.
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// Tv reads this on each call, so a test can switch language between two prints.
[[gnu::weak]] std::string curLang = "en";

[[gnu::weak]] std::string Tv(std::string_view key, const std::vector<MsgArg>& args) {
  // Only the exact string zh-CN selects Chinese; other values give English.
  const table& lang = curLang == "zh-CN" ? chinese() : english();
  auto it = lang.find(key);
  if (it == lang.end()) it = english().find(key);
  if (it == english().end()) return "";
  // Without arguments the text skips format() and keeps its placeholders.
  return args.empty() ? it->second : format(it->second, args);
}

// City Berlin, country DE, ASN 64500 and Org Example give "Berlin, DE · AS64500 Example". An empty
// half is dropped together with the dot, and a null origin gives the unknownNet text.
[[gnu::weak]] std::string originString(const Origin* o) {
  if (!o) return T("unknownNet");
  std::string place = o->City.empty() ? o->Country : o->City + ", " + o->Country;
  // An ASN of zero counts as unknown and leaves the organisation name alone.
  std::string net = o->ASN > 0 ? "AS" + std::to_string(o->ASN) + " " + o->Org : o->Org;
  if (place.empty()) return net;
  return net.empty() ? place : place + " · " + net;
}

}  // namespace tovarix
