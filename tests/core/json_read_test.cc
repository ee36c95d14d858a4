#include "core/json_read.h"

#include <gtest/gtest.h>

namespace tovarix::json {
namespace {

TEST(JsonParse, ReportsTheParsersOwnError) {
  const char* bad[] = {"", "{", "{\"a\":}", "[1,]", "nul", "{} x", "\"\xff\""};
  for (const char* doc : bad) {
    auto v = parse(doc);
    ASSERT_FALSE(v) << doc;
    EXPECT_NE(v.error().text.find("parse error"), std::string::npos) << doc << ": " << v.error().text;
    EXPECT_NE(v.error().text.front(), '[') << "library id left in: " << v.error().text;
  }
  EXPECT_TRUE(parse(" {\"a\": [1, 2.5, null, true]} \n"));
}

TEST(JsonMember, MatchesWithoutCaseAndTheLastWrittenWins) {
  struct Case { const char* doc; const char* key; const char* want; };
  const Case cases[] = {
      {R"({"id": "a"})", "id", "a"},
      {R"({"ID": "a"})", "id", "a"},
      {R"({"id": "a"})", "Id", "a"},
      {R"({"id": "a", "id": "b"})", "id", "b"},
      {R"({"id": "a", "ID": "b"})", "id", "b"},
      {R"({"ID": "a", "id": "b", "Id": "c"})", "iD", "c"},
      {R"({"x": {"id": "inner"}, "id": "outer"})", "id", "outer"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.doc);
    ASSERT_TRUE(v) << c.doc;
    std::string got;
    ASSERT_TRUE(getString(*v, "", c.key, got)) << c.doc;
    EXPECT_EQ(got, c.want) << c.doc;
  }
  auto arr = parse("[1]");
  EXPECT_EQ(member(*arr, "id"), nullptr);
}

TEST(JsonReaders, AbsentAndNullLeaveTheValueAlone) {
  auto v = parse(R"({"s": null, "n": null, "l": null, "b": null})");
  std::string s = "keep";
  std::int64_t n = 7;
  std::vector<std::string> l = {"keep"};
  bool b = true;
  for (const char* key : {"s", "missing"}) {
    EXPECT_TRUE(getString(*v, "", key, s));
    EXPECT_TRUE(getInt(*v, "", key, n));
    EXPECT_TRUE(getStrings(*v, "", key, l));
    EXPECT_TRUE(getBool(*v, "", key, b));
  }
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(n, 7);
  EXPECT_EQ(l, std::vector<std::string>{"keep"});
  EXPECT_TRUE(b);
}

TEST(JsonReaders, IntegersMustBeWholeAndFit) {
  struct Case { const char* doc; bool ok; std::int64_t want; };
  const Case cases[] = {
      {R"({"v": 1})", true, 1},
      {R"({"v": -3})", true, -3},
      {R"({"v": 9223372036854775807})", true, INT64_MAX},
      {R"({"v": 9223372036854775808})", false, 0},
      {R"({"v": 1.0})", false, 0},
      {R"({"v": 1e0})", false, 0},
      {R"({"v": "1"})", false, 0},
      {R"({"v": true})", false, 0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.doc);
    ASSERT_TRUE(v) << c.doc;
    std::int64_t got = 0;
    auto st = getInt(*v, "", "v", got);
    EXPECT_EQ(bool(st), c.ok) << c.doc;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.doc;
    } else {
      EXPECT_NE(st.error().text.find("\"v\""), std::string::npos) << st.error().text;
    }
  }
}

TEST(JsonReaders, WrongTypesNameTheirPlace) {
  auto v = parse(R"({"a": {"list": ["x", 2]}, "s": 5, "o": [], "b": "yes", "n": ["x", null]})");
  ASSERT_TRUE(v);
  std::vector<std::string> l;
  auto st = getStrings(*member(*v, "a"), "a", "list", l);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "cannot read JSON integer into \"a.list[1]\" of type string");
  EXPECT_TRUE(l.empty()) << "a failed read must not leave half a list";

  std::string s;
  EXPECT_EQ(getString(*v, "", "s", s).error().text, "cannot read JSON integer into \"s\" of type string");
  bool present = true;
  EXPECT_EQ(readObject(member(*v, "o"), "o", present).error().text,
            "cannot read JSON array into \"o\" of type object");
  bool b = false;
  EXPECT_FALSE(getBool(*v, "", "b", b));

  ASSERT_TRUE(getStrings(*v, "", "n", l));
  EXPECT_EQ(l, (std::vector<std::string>{"x", ""}));
}

}  // namespace
}  // namespace tovarix::json
