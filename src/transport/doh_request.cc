#include "transport/doh_request.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace tovarix {

namespace {

constexpr std::string_view kScheme = "https://";

bool schemeIs(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<dohUrl> parseDohUrl(const std::string& url) {
  const Error bad = Err("doh: bad URL " + quoteText(url));
  if (!schemeIs(url, kScheme)) return bad;
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return bad;
  const std::string_view rest = std::string_view(url).substr(kScheme.size());
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  dohUrl u;
  u.authority = rest.substr(0, end);
  if (u.authority.empty() || u.authority.find('@') != std::string::npos) return bad;
  const std::string_view tail = rest.substr(end);
  u.path = tail.substr(0, tail.find('#'));
  if (u.path.empty() || u.path[0] == '?') u.path.insert(0, "/");
  return u;
}

Error httpStatusError(int status) {
  return withFail(Err(strf("HTTP %d", status)), FailStep::http, FailKind::httpStatus, std::to_string(status));
}

// Alt-Svc = clear / 1#( protocol-id "=" alt-authority *( OWS ";" OWS parameter ) );
// the protocol id is a token, percent-encoded where needed, so "h3" is
// written as is. Commas inside a quoted authority or parameter do not
// separate alternatives.
bool altSvcOffersH3(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    // One alternative runs to the next comma outside quotes.
    std::size_t j = i;
    bool quoted = false;
    for (; j < value.size(); ++j) {
      const char c = value[j];
      if (quoted && c == '\\') {
        ++j;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        break;
      }
    }
    const std::string_view alt = trimOws(value.substr(i, j - i));
    const std::size_t eq = alt.find('=');
    if (eq != std::string_view::npos && trimOws(alt.substr(0, eq)) == "h3") return true;
    i = j + 1;
  }
  return false;
}

}  // namespace tovarix
