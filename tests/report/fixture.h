#pragma once
// Hand-built run results for the report tests.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/result.h"
#include "core/clock.h"
#include "core/paint.h"
#include "support/paths.h"
#include "ui/catalog.h"

namespace tovarix::testing {

inline constexpr Nanos ms = kMillisecond;

/// A result together with the resolvers its targets point at.
struct world {
  std::vector<std::unique_ptr<resolver>> resolvers;  // stable addresses
  result res;

  world() { res.fam = "IPv4"; }

  resolver& add(std::string id, std::string name, std::string group = "global") {
    auto r = std::make_unique<resolver>();
    r->ID = std::move(id);
    r->Name = std::move(name);
    r->Group = std::move(group);
    resolvers.push_back(std::move(r));
    return *resolvers.back();
  }

  /// An up target with these cached samples and counters.
  target& up(const resolver& r, std::string proto, std::vector<Nanos> cached, std::int64_t sent = 10,
             std::int64_t lost = 0) {
    target& t = raw(r, std::move(proto));
    t.up = true;
    t.cached = std::move(cached);
    t.sent = sent;
    t.lost = lost;
    return t;
  }

  /// A target that never connected.
  target& down(const resolver& r, std::string proto, std::string err) {
    target& t = raw(r, std::move(proto));
    t.err = std::move(err);
    return t;
  }

 private:
  target& raw(const resolver& r, std::string proto) {
    auto t = std::make_unique<target>();
    t->r = &r;
    t->proto = std::move(proto);
    res.targets.push_back(std::move(t));
    return *res.targets.back();
  }
};

/// Colour codes made readable: "\33[32m" becomes "{32}".
inline std::string showEscapes(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\33' && i + 1 < s.size() && s[i + 1] == '[') {
      auto end = s.find('m', i);
      out += "{" + s.substr(i + 2, end - i - 2) + "}";
      i = end;
      continue;
    }
    out += s[i];
  }
  return out;
}

/// Compares got with tests/report/golden/<name>; TOVARIX_UPDATE_GOLDEN=1 rewrites the file.
inline void expectGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(TOVARIX_SOURCE_DIR) + "/tests/report/golden/" + name;
  if (std::getenv("TOVARIX_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "golden " << name;
}

/// Sets colour and language for one test and puts them back afterwards.
class reportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedColor_ = useColor;
    savedLang_ = curLang;
    useColor = false;
    curLang = "en";
  }
  void TearDown() override {
    useColor = savedColor_;
    curLang = savedLang_;
  }

 private:
  bool savedColor_ = false;
  std::string savedLang_;
};

}  // namespace tovarix::testing
