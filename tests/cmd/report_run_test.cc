// The per-query CSV and the web page from whole runs against lab resolvers on
// loopback; the page is rendered by a real headless browser.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "lab.h"
#include "support/paths.h"
#include "support/run_command.h"

namespace tovarix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChromium = "/usr/bin/chromium";

// A resolver whose id and name need quoting and escaping, one that is slower,
// and one where nothing listens.
const std::vector<labResolver> kLab = {
    {.id = "odd,\"one\"", .name = "Odd <One> & \"Co\"", .group = "global", .ip = "127.0.0.101", .dot = true},
    {.id = "slow", .name = "Slow Lab", .group = "global", .ip = "127.0.0.102", .delay = 15 * kMillisecond},
    {.id = "gone", .name = "Gone Lab", .group = "global", .ip = "127.0.0.103", .answers = false},
};

// RFC 4180: records end in CRLF; a quoted field may hold commas, CRLF and
// doubled quotes. Fails the test on anything else.
std::vector<std::vector<std::string>> parseCsv(const std::string& s) {
  std::vector<std::vector<std::string>> records(1);
  std::string field;
  bool quoted = false, wasQuoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c != '"') field += c;
      else if (i + 1 < s.size() && s[i + 1] == '"') field += '"', ++i;
      else quoted = false;
      continue;
    }
    if (c == '"') {
      EXPECT_TRUE(field.empty() && !wasQuoted) << "quote inside an unquoted field at " << i;
      quoted = wasQuoted = true;
    } else if (c == ',') {
      records.back().push_back(std::move(field));
      field.clear();
      wasQuoted = false;
    } else if (c == '\r') {
      EXPECT_TRUE(i + 1 < s.size() && s[i + 1] == '\n') << "CR without LF at " << i;
      records.back().push_back(std::move(field));
      field.clear();
      wasQuoted = false;
      records.emplace_back();
      ++i;
    } else {
      EXPECT_NE(c, '\n') << "bare LF at " << i;
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quote";
  EXPECT_TRUE(records.back().empty() && field.empty()) << "the last record ends in CRLF";
  records.pop_back();
  return records;
}

// The pixels of a PNG as RGBA (8-bit RGB or RGBA, not interlaced, as
// browsers write screenshots); empty when the file is anything else.
struct image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

image decodePng(const std::string& png) {
  image img;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return img;
  std::string idat;
  int channels = 0;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t len = be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      img.width = be32(png, at + 8);
      img.height = be32(png, at + 12);
      const int depth = png[at + 16], colour = png[at + 17], interlace = png[at + 20];
      if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return {};
      channels = colour == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      idat += png.substr(at + 8, len);
    }
    at += 12 + len;
  }
  const std::size_t stride = std::size_t(img.width) * channels;
  std::vector<std::uint8_t> raw((stride + 1) * img.height);
  uLongf rawLen = raw.size();
  if (channels == 0 || uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      rawLen != raw.size())
    return {};
  std::vector<std::uint8_t> prev(stride), cur(stride);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    const std::uint8_t* line = &raw[y * (stride + 1)];
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= std::size_t(channels) ? cur[x - channels] : 0, b = prev[x],
                c = x >= std::size_t(channels) ? prev[x - channels] : 0;
      int pred = 0;
      switch (line[0]) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: pred = paeth(a, b, c); break;
      }
      cur[x] = std::uint8_t(line[1 + x] + pred);
    }
    for (std::size_t x = 0; x < img.width; ++x) {
      for (int k = 0; k < 3; ++k) img.rgba.push_back(cur[x * channels + k]);
      img.rgba.push_back(channels == 4 ? cur[x * channels + 3] : 255);
    }
    std::swap(prev, cur);
  }
  return img;
}

std::string unescapeHtml(std::string s) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A browser on this machine's loopback only: no name resolves, any request
// would go to a proxy port where nothing listens, no background services.
commandRun chromium(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {std::string(kChromium), "--headless", "--no-sandbox", "--disable-gpu",
                                   "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--disable-extensions", "--host-resolver-rules=MAP * ~NOTFOUND",
                                   "--proxy-server=127.0.0.1:9", "--user-data-dir=" + dir + "/profile"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, {"HOME=" + dir, "PATH=/usr/bin:/bin"}, dir);
}

class ReportRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lab_ = new Lab(kLab); }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }
  static std::vector<std::string> args(std::vector<std::string> extra) {
    std::vector<std::string> a = {"--resolvers", lab_->listFile(), "--no-system", "-p", "udp,tcp,dot", "-n", "4",
                                  "-t", "1s"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  static Lab* lab_;
};

Lab* ReportRun::lab_ = nullptr;

TEST_F(ReportRun, CsvHasEveryQueryOfEveryPhase) {
  const std::string cwd = fs::canonical(tempDir()).string();
  auto r = runTovarix({.args = args({"-o", "csv", "--file", "q.csv"}), .cwd = cwd});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Slow Lab"), std::string::npos) << "the table still comes first:\n" << r.out;
  // The folder is shown as the system names it (under wine a Windows path).
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nSaved: .*q\\.csv\n"))) << r.out;
  const std::string body = slurp(cwd + "/q.csv");
  EXPECT_NE(body.find("\"odd,\"\"one\"\"\",udp,127.0.0.101,"), std::string::npos) << "the id quoted:\n" << body;

  const auto records = parseCsv(body);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], (std::vector<std::string>{"resolver", "protocol", "address", "phase", "round", "name",
                                                  "start_ms", "rtt_us", "rcode", "addresses", "error", "wait_us",
                                                  "tcp_us", "tls_us", "quic_us", "retry_us", "error_step",
                                                  "error_kind"}));
  // (resolver, protocol, phase) -> rows; and what every row must look like.
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::vector<std::string>>> by;
  const std::regex startForm(R"(\d+\.\d{3})"), integer(R"(\d+)");
  std::string lastStart = "0";
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto& f = records[i];
    ASSERT_EQ(f.size(), 18u) << i;
    // A failed query says where and how; one that worked leaves both empty.
    EXPECT_EQ(f[16].empty(), f[10].empty()) << "error_step with the error: " << f[10];
    EXPECT_EQ(f[17].empty(), f[10].empty()) << "error_kind with the error: " << f[10];
    for (std::size_t k = 11; k < 16; ++k)
      if (!f[k].empty()) EXPECT_TRUE(std::regex_match(f[k], integer)) << records[0][k] << " in whole µs: " << f[k];
    EXPECT_TRUE(std::regex_match(f[6], startForm)) << f[6];
    EXPECT_LE(std::stod(lastStart), std::stod(f[6])) << "rows in the order the queries began";
    lastStart = f[6];
    if (!f[7].empty()) {
      EXPECT_TRUE(std::regex_match(f[7], integer)) << "round trip in whole µs: " << f[7];
    }
    by[{f[0], f[1], f[3]}].push_back(f);
  }

  struct want {
    std::string id, proto;
    std::size_t connect, warmup, cached, uncached, check, edge;
  };
  // Three checks and the three edge names; each edge address is connected to
  // three times, under the first target given it.
  const want kWant[] = {
      {"odd,\"one\"", "udp", 1, 3, 4, 2, 6, 9}, {"odd,\"one\"", "tcp", 1, 3, 4, 2, 6, 0},
      {"odd,\"one\"", "dot", 1, 3, 4, 2, 6, 0}, {"slow", "udp", 1, 3, 4, 2, 6, 0},
      {"slow", "tcp", 1, 3, 4, 2, 6, 0},
      // Nothing listens: TCP is refused at connect; UDP "connects" and its warm-up goes unanswered.
      {"gone", "udp", 1, 3, 0, 0, 0, 0},        {"gone", "tcp", 1, 0, 0, 0, 0, 0},
  };
  std::size_t total = 0;
  for (const auto& w : kWant) {
    SCOPED_TRACE(w.id + " " + w.proto);
    const auto rows = [&](const std::string& phase) { return by[{w.id, w.proto, phase}]; };
    EXPECT_EQ(rows("connect").size(), w.connect);
    EXPECT_EQ(rows("warmup").size(), w.warmup);
    EXPECT_EQ(rows("cached").size(), w.cached);
    EXPECT_EQ(rows("uncached").size(), w.uncached);
    EXPECT_EQ(rows("check").size(), w.check);
    EXPECT_EQ(rows("edge").size(), w.edge);
    total += w.connect + w.warmup + w.cached + w.uncached + w.check + w.edge;
    std::set<std::string> cachedRounds, uncachedRounds;
    for (const auto& f : rows("cached")) {
      cachedRounds.insert(f[4]);
      EXPECT_EQ(f[8] + "/" + f[9] + "/" + f[10], "0/1/") << "an answer with the lab's one address";
    }
    for (const auto& f : rows("uncached")) {
      uncachedRounds.insert(f[4]);
      EXPECT_EQ(f[8] + "/" + f[9], "3/0") << "NXDOMAIN, no address";
      EXPECT_NE(f[5].find(".nx.lab.test"), std::string::npos) << f[5];
    }
    if (w.cached) {
      EXPECT_EQ(cachedRounds, (std::set<std::string>{"1", "2", "3", "4"}));
    }
    if (w.uncached) {
      EXPECT_EQ(uncachedRounds, (std::set<std::string>{"1", "3"}));
    }
    for (const auto& f : rows("connect")) {
      EXPECT_EQ(f[4] + f[5] + f[8] + f[9], "") << "a handshake has no round, name or answer";
      // A time or an error; UDP sends nothing to connect and has neither.
      EXPECT_EQ(f[7].empty(), !f[10].empty() || w.proto == "udp") << "a time, or an error: " << f[7];
      // The steps of the protocol's handshake, when it worked.
      const bool worked = f[10].empty();
      EXPECT_EQ(!f[12].empty(), worked && w.proto != "udp") << "tcp_us: " << f[12];
      EXPECT_EQ(!f[13].empty(), worked && w.proto == "dot") << "tls_us: " << f[13];
      EXPECT_EQ(f[11] + f[14] + f[15], "") << "no wait, no QUIC step";
    }
    for (const auto& f : rows("cached")) EXPECT_EQ(f[12] + f[13] + f[14] + f[15], "") << "steps only on connect rows";
    std::map<std::string, int> edgeConnects;
    for (const auto& f : rows("edge")) {
      // The edge address, its name, and the SYN round trip as the row's and as its TCP step.
      ++edgeConnects[f[2] + " " + f[5]];
      EXPECT_EQ(f[10], "") << "every lab edge listens";
      EXPECT_FALSE(f[7].empty());
      EXPECT_EQ(f[12], f[7]);
      EXPECT_EQ(f[4] + f[8] + f[9] + f[11] + f[13] + f[14] + f[15], "") << "no round, reply or other step";
    }
    if (w.edge) {
      EXPECT_EQ(edgeConnects, (std::map<std::string, int>{{"127.0.9.1 a.edge.lab.test", 3},
                                                          {"127.0.9.2 b.edge.lab.test", 3},
                                                          {"127.0.9.10 base.edge.lab.test", 3}}));
    }
    for (const auto& f : rows("warmup")) EXPECT_EQ(f[10].empty(), w.id != "gone") << f[10];
    if (w.id == "gone" && w.proto == "tcp") {
      for (const auto& f : rows("connect")) EXPECT_EQ(f[16] + "/" + f[17], "connect/refused");
    }
  }
  EXPECT_EQ(records.size() - 1, total) << "no row beyond the queries sent";
  // The slow resolver's delay shows in its round trips.
  for (const auto& f : by[{"slow", "udp", "cached"}]) EXPECT_GE(std::stoll(f[7]), 15000) << f[7];
}

TEST_F(ReportRun, HtmlPageRendersWithTheRunsResolvers) {
  ASSERT_TRUE(fs::exists(kChromium)) << "the page test needs Debian's chromium package";
  const std::string cwd = fs::canonical(tempDir()).string();
  auto r = runTovarix({.args = args({"-o", "html", "--file", "page.html"}), .cwd = cwd});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = cwd + "/page.html";
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nSaved: .*page\\.html\n"))) << r.out;
  const std::string html = slurp(page);
  EXPECT_EQ(html.find("http"), std::string::npos) << "no address of any kind in the page";

  // The table as the browser built it: one row per resolver, names unescaped.
  auto dom = chromium(cwd, {"--dump-dom", "file://" + page});
  ASSERT_EQ(dom.status, 0) << dom.err;
  std::set<std::string> names;
  const std::regex nameCell(R"(<td class="name">([^<]*)</td>)");
  for (std::sregex_iterator it(dom.out.begin(), dom.out.end(), nameCell), end; it != end; ++it)
    names.insert(unescapeHtml((*it)[1].str()));
  EXPECT_EQ(names, (std::set<std::string>{"Odd <One> & \"Co\"", "Slow Lab", "Gone Lab"})) << dom.out;
  EXPECT_NE(dom.out.find("<circle class=\"c\""), std::string::npos) << "the samples are drawn";
  EXPECT_NE(dom.out.find("<rect class=\"s-tcp\""), std::string::npos) << "handshake bars stacked by step";
  EXPECT_NE(dom.out.find("<rect class=\"s-tls\""), std::string::npos) << "the DoT handshake's TLS step";

  // A phone-sized screenshot that is not blank: many colours, and a fair
  // share of pixels away from the background.
  const std::string shot = cwd + "/shot.png";
  auto sr = chromium(cwd, {"--screenshot=" + shot, "--window-size=412,1400", "--hide-scrollbars", "file://" + page});
  ASSERT_EQ(sr.status, 0) << sr.err;
  const image img = decodePng(slurp(shot));
  ASSERT_EQ(img.width, 412u) << "an 8-bit RGB(A) PNG of the window's size";
  ASSERT_EQ(img.height, 1400u);
  std::set<std::uint32_t> colours;
  std::size_t inked = 0;
  const std::uint8_t* bg = img.rgba.data();  // the top-left corner is page background
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    const std::uint8_t* p = &img.rgba[i];
    colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    if (std::memcmp(p, bg, 3) != 0) ++inked;
  }
  EXPECT_GT(colours.size(), 20u);
  EXPECT_GT(inked, img.rgba.size() / 4 / 20) << "at least 5 % of the page is drawn on";
}

// Han characters whose glyphs differ by region: drawn on a canvas in the
// page's own font and in each Noto CJK family, the matching families are
// written into the page for --dump-dom to show.
constexpr std::string_view kFontProbe = R"(<script>
const ink = (font) => { const c = document.createElement('canvas'); c.width = 240; c.height = 60;
  const x = c.getContext('2d'); x.font = font; x.fillText('直骨角说次述房', 4, 44); return c.toDataURL(); };
const cs = getComputedStyle(document.querySelector('h2'));
const page = ink(cs.fontSize + ' ' + cs.fontFamily);
document.body.dataset.cjk = ['SC', 'TC', 'JP', 'KR']
  .filter((k) => ink(cs.fontSize + ' "Noto Sans CJK ' + k + '"') === page).join(',') || 'none';
</script>)";

TEST_F(ReportRun, HtmlPageDrawsHanWithTheFontOfItsLanguage) {
  ASSERT_TRUE(fs::exists(kChromium)) << "the page test needs Debian's chromium package";
  ASSERT_TRUE(fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"))
      << "the font test needs Debian's fonts-noto-cjk package";
  const std::string cwd = fs::canonical(tempDir()).string();
  const struct {
    const char* lang;
    const char* want;  // the Noto CJK family the page's text is drawn in
  } cases[] = {{"zh-CN", "SC"}, {"zh-TW", "TC"}, {"ja", "JP"}, {"ko", "KR"}};
  for (const auto& c : cases) {
    const std::string name = std::string("page-") + c.lang + ".html";
    auto r = runTovarix({.args = args({"-o", "html", "--file", name, "--lang", c.lang}), .cwd = cwd});
    ASSERT_EQ(r.status, 0) << c.lang << ": " << r.err;
    std::string html = slurp(cwd + "/" + name);
    EXPECT_NE(html.find(std::string("<html lang=\"") + c.lang + "\">"), std::string::npos) << c.lang;
    html.insert(html.rfind("</body>"), kFontProbe);
    std::ofstream(cwd + "/probe.html", std::ios::binary) << html;
    auto dom = chromium(cwd, {"--dump-dom", "file://" + cwd + "/probe.html"});
    ASSERT_EQ(dom.status, 0) << dom.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dom.out, m, std::regex("data-cjk=\"([^\"]*)\""))) << dom.out;
    EXPECT_EQ(m[1].str(), c.want) << c.lang;
  }
}

}  // namespace
}  // namespace tovarix::testing
