/*
 * Runs a table of errors, most of them plain text without a failure step, through errText and
 * compares the short words that come back.
 */
#include "bench/errors.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

TEST(ErrText, FirstRuleWins) {
  struct Case { std::optional<Error> err; const char* want; };
  // The timeout kind outranks the text, so the row that also mentions a refused connection gives
  // "timeout". In the last row é takes two bytes, c3 and a9: 39 letters and the first of them make
  // the 40 that are kept.
  const Case cases[] = {
      {std::nullopt, ""},
      {Err("read udp: i/o timeout", ErrKind::timeout), "timeout"},
      {Err("connection refused (timeout mentioned)", ErrKind::timeout), "timeout"},
      {Err("dial tcp 127.0.0.47:53: connection refused"), "refused"},
      {Err("read: connection reset by peer"), "reset"},
      {Err("tls: handshake failure"), "tls"},
      {Err("certificate verify failed"), "tls"},
      {Err("x509: unknown authority"), "tls"},
      {Err("network is unreachable"), "unreachable"},
      {Err("no route to host"), "unreachable"},
      {Err("doh: HTTP 403 "), "HTTP 403"},
      {Err("short"), "short"},
      {Err("0123456789012345678901234567890123456789abc"), "0123456789012345678901234567890123456789"},
      // Cut after the 40th byte even inside a multi-byte character.
      {Err(std::string(39, 'a') + "é tail"), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(errText(c.err), c.want) << (c.err ? c.err->text : "none");
}

}  // namespace
}  // namespace tovarix
