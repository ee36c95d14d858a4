#include "roster/source.h"

#include <optional>

#include "core/build_settings.h"
#include "core/text.h"
#include "platform/read_file.h"
#include "roster/candidates.h"
#include "roster/minisign.h"

namespace tovarix {
namespace {

constexpr std::string_view kNamedDnscrypt = "dnscrypt";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kSigSuffix = ".minisig";
// A whole list over a slow link; the list server's 3 s is for a small file.
constexpr Nanos kSourceTimeout = 30 * kSecond;
// Four short lines; comments are all that can make it longer.
constexpr std::size_t kSigCap = 16u << 10;
constexpr long kStatusOK = 200;
constexpr long kStatusNotFound = 404;

// Empty text means no key and is no error, while text that does not parse is one; the outer Result
// and the inner optional keep the two apart. The what argument names the key's origin in the
// message.
Result<std::optional<minisignKey>> keyFrom(std::string_view text, const char* what) {
  if (text.empty()) return std::optional<minisignKey>();
  auto k = parseMinisignKey(text);
  if (!k) return Err(std::string(what) + ": " + k.error().text);
  return std::optional<minisignKey>(*k);
}

Status checkSignature(const minisignKey& key, const sourceBytes& src, std::string_view sig) {
  if (auto v = verifyMinisign(key, src.bytes, sig); !v) return Err(src.label + std::string(kSigSuffix) + ": " + v.error().text);
  return {};
}

// One GET of url; the error texts name it.
Result<httpsResponse> getURL(const Context& ctx, httpsRequest req) {
  const std::string url = req.url;
  req.follow = true;
  // The timeout is set per call, so a list and its signature each get their own 30 s.
  auto r = httpsGet(ctx.withTimeout(kSourceTimeout), req);
  if (!r) return Err("GET " + url + ": " + r.error().text, r.error().kind);
  // Another status is handed back as a response, not an error, so that the caller can tell 404
  // from the rest. Callers must check the status before using the body.
  if (r->status != kStatusOK) return r;
  // A transfer that broke off after a 200 is an error, so a partial list is never returned.
  if (r->bodyErr) return Err("GET " + url + ": " + r->bodyErr->text, r->bodyErr->kind);
  return r;
}

Result<std::string> fetchBody(const Context& ctx, const std::string& url, const httpsProgressFn& progress) {
  auto r = getURL(ctx, {.url = url, .bodyCap = kMaxSourceBytes, .overCapText = "the source is larger than 16 MiB",
                     .progress = progress});
  if (!r) return r.error();
  if (r->status != kStatusOK) return Err(strf("GET %s: HTTP status %ld", url.c_str(), r->status));
  return std::move(r->body);
}

// Fetches the list first, then its signature from the same address plus the suffix. Without a key
// only a 404 for the signature lets the list through, unverified; with a key nothing but a valid
// signature does.
Result<sourceBytes> fromURL(const Context& ctx, const std::string& url, std::optional<minisignKey> key,
                            const httpsProgressFn& progress) {
  auto body = fetchBody(ctx, url, progress);
  if (!body) return body.error();
  sourceBytes src{std::move(*body), url, false};
  const std::string sigURL = url + std::string(kSigSuffix);
  auto sig = getURL(ctx, {.url = sigURL, .bodyCap = kSigCap, .overCapText = "not a minisign signature"});
  // A failed request does not show that no signature exists, so it ends the load even without a
  // key.
  if (!sig) return sig.error();
  // Only a clear "not there" lets an unsigned source through.
  if (sig->status != kStatusOK) {
    // For example, a 500 fails with or without a key, a 404 only with one.
    if (key || sig->status != kStatusNotFound) return Err(strf("GET %s: HTTP status %ld", sigURL.c_str(), sig->status));
    return src;
  }
  // A published signature that cannot be checked is an error rather than being ignored.
  if (!key) return Err(sigURL + ": a signature is published; give its key with --minisign-key");
  if (auto st = checkSignature(*key, src, sig->body); !st) return st.error();
  src.verified = true;
  return src;
}

Result<sourceBytes> fromFile(const std::string& path, std::optional<minisignKey> key) {
  auto bytes = readFile(path, kMaxSourceBytes);
  if (!bytes) return bytes.error();
  sourceBytes src{std::move(*bytes), path, false};
  // Without a key, a signature lying next to the file is not looked for.
  if (!key) return src;
  auto sig = readFile(path + std::string(kSigSuffix), kSigCap);
  if (!sig) return sig.error();
  if (auto st = checkSignature(*key, src, *sig); !st) return st.error();
  src.verified = true;
  return src;
}

}  // namespace

Result<sourceBytes> loadSource(const Context& ctx, const std::string& spec, const sourceOpts& opts) {
  // Parsed before the spec is looked at, so a malformed key fails before any download or file
  // read.
  auto given = keyFrom(opts.minisignKey, "--minisign-key");
  if (!given) return given.error();
  // An exact match that wins over a file of the same name; such a file can be given as ./dnscrypt.
  if (spec == kNamedDnscrypt) {
    auto builtin = keyFrom(dnscryptKey, "the dnscrypt source's key");
    if (!builtin) return builtin.error();
    // A key from the caller replaces the built-in one; the two are not tried in turn.
    return fromURL(ctx, std::string(dnscryptURL), *given ? *given : *builtin, opts.progress);
  }
  const std::string lower = lowerASCII(spec);
  if (lower.starts_with(kHttp)) return Err(spec + ": plain http:// is refused; use https://");
  if (lower.starts_with(kHttps)) return fromURL(ctx, spec, *given, opts.progress);
  // Whatever matched no case above is taken as a path, even text with another scheme.
  return fromFile(spec, *given);
}

}  // namespace tovarix
