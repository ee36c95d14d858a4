/*
 * Finds out whether a newer release exists and installs it. checkUpdate drives the whole path: it
 * leaves early for runs that should not be interrupted, takes the candidate from the settings file
 * or a fresh lookup, compares it with the running version, then asks and installs. A run with
 * --update alone bypasses the early exit, the hourly limit and the question, and reports its
 * failures. In other runs a failed lookup stays silent and the saved candidate is used.
 */
#include "updater/check.h"

#include <charconv>
#include <chrono>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/paint.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/self_exe.h"
#include "platform/terminal.h"
#include "ui/catalog.h"
#include "ui/config.h"
#include "updater/install.h"

namespace tovarix {
namespace {

// Applies to each source separately, so a silent mirror followed by GitHub can take about four
// seconds.
constexpr Nanos kLookupLimit = 2 * kSecond;
constexpr std::size_t kVersionBodyCap = 64;
constexpr std::int64_t kLookupEverySeconds = 3600;
constexpr long kStatusOK = 200;
constexpr int kStderr = 2;

// --update counts only as the sole argument; next to others the run is treated as an ordinary one.
bool isExplicit(const std::vector<std::string>& args) { return args.size() == 1 && args[0] == "--update"; }

bool skipped(const std::vector<std::string>& args, std::string_view version) {
  // A version that does not parse, as in a development build, could not be compared with a
  // release.
  if (!parseVersion(version)) return true;
  // Any non-empty value switches the check off, even "0".
  if (!getEnv("TOVARIX_NO_UPDATE").empty()) return true;
  for (const auto& a : args)
    if (a == "--offline" || a == "-offline") return true;
  return justLooking(args);
}

std::int64_t unixNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Due once more than an hour has passed since the last lookup; a time in
// the future counts from that time. Written without a subtraction that
// could overflow on a damaged file.
bool lookupDue(std::int64_t checkedAt, std::int64_t now) { return checkedAt < now - kLookupEverySeconds; }

// The first letter in lower case, for comparing answers. Both uses in meansYes rule out an empty
// text first.
char32_t firstLetter(std::string_view s) {
  std::size_t at = 0;
  return lowerLetter(nextCodePoint(s, at));
}

// Asks whether to update now.
bool offerAccepted(Writer& err, int inFd, const std::string& candidate, std::string_view version) {
  err.write(
      strf("%s %s ", paint(kYellow, "↑ " + T("updAsk", candidate, version)).c_str(), paint(kDim, "[Y/n]").c_str()));
  return meansYes(readAnswer(inFd));
}

checkOutcome installCandidate(const std::vector<std::string>& args, const updateEnv& env, Writer& err,
                              const std::string& candidate) {
  bool explicitRun = isExplicit(args);
  // With the build's sources and no path given this is selfUpdate.
  updateResult r = installRelease(env.sources, candidate, env.exePath);
  if (!r.err) {
    err.write(paint(kGreen, "✓ " + T("updDone", candidate)) + "\n");
    // Only an ordinary run had other work to do, so only there is the restart hint shown.
    if (!explicitRun) err.write(T("updRestart") + "\n");
    return {0, true};
  }
  if (r.denied)
    err.write(paint(kYellow, "tovarix: " + T("updPerm", r.path)) + "\n");
  else
    err.write(paint(kYellow, "tovarix: " + T("updFail", r.err->text)) + "\n");
  // A failed install is an error only if the update was asked for; otherwise the result stays 0
  // and false.
  if (explicitRun) return {1, true};
  return {0, false};
}

}  // namespace

// Accepts exactly three dot-separated numbers: "1.4.0" gives {1, 4, 0}, while "1.4" and
// "1.4.0-rc1" give nothing.
std::optional<std::array<std::int64_t, 3>> parseVersion(std::string_view text) {
  auto parts = splitText(text, ".");
  if (parts.size() != 3) return std::nullopt;
  std::array<std::int64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view p = parts[i];
    bool negative = false;
    // std::from_chars takes no leading plus, so the sign is removed by hand.
    if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
      negative = p[0] == '-';
      p.remove_prefix(1);
    }
    if (p.empty()) return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    // The error code catches numbers too large for 64 bits, the end pointer any trailing
    // characters.
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
    // "-0" is zero; any other negative number is no version.
    if (negative && n != 0) return std::nullopt;
    out[i] = n;
  }
  return out;
}

bool newer(std::string_view a, std::string_view b) {
  auto va = parseVersion(a), vb = parseVersion(b);
  // An empty candidate, as when no lookup has ever succeeded, ends here as not newer.
  if (!va || !vb) return false;
  // Arrays compare element by element as numbers, so 1.10.0 is newer than 1.9.9.
  return *va > *vb;
}

std::string readAnswer(int fd) {
  std::string line;
  // Reading single bytes leaves everything after the line feed in the descriptor for whoever reads
  // it next.
  while (auto c = readOneByte(fd)) {
    if (*c == '\n') break;
    line += *c;
  }
  return std::string(trimSpace(line));
}

// The prompt shows [Y/n] in every language, so y always counts; a person
// who answers in their own language ("ja", "да", "はい") means yes too.
bool meansYes(std::string_view answer) {
  if (answer.empty()) return true;
  const char32_t first = firstLetter(answer);
  if (first == U'y') return true;
  // Only first letters are compared, so a listed "ja" is also matched by "j".
  for (const auto& word : splitText(T("updYes"), " "))
    if (!word.empty() && firstLetter(word) == first) return true;
  return false;
}

bool justLooking(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.empty() || a[0] != '-') continue;
    std::string_view name = a;
    while (!name.empty() && name[0] == '-') name.remove_prefix(1);
    // Dashes are already stripped, so "-help" and "--help" are the same, but the rest must match
    // in full.
    if (name == "V" || name == "h" || name == "help" || name == "list" || name == "version") return true;
  }
  return false;
}

Result<std::string> mirrorVersion(std::string_view base) {
  auto ctx = Context::background().withTimeout(kLookupLimit);
  auto answer = httpFetch(ctx, httpAsk{std::string(base) + "/v", kVersionBodyCap, false, true});
  if (!answer) return answer.error();
  // A body that broke off is read as far as it came.
  std::string text(trimSpace(answer->body));
  // "v1.4.0" and "1.4.0" both come out as "1.4.0".
  if (!text.empty() && text[0] == 'v') text.erase(0, 1);
  // The status alone is not enough: a web page served with 200 does not parse as a version.
  if (answer->status == kStatusOK && parseVersion(text)) return text;
  return Err(strf("%s/v: %s", std::string(base).c_str(), answer->statusText.c_str()));
}

std::string lastPathElement(std::string_view location) {
  // "." has no leading v, so githubVersion turns an answer without a location into an error.
  if (location.empty()) return ".";
  while (location.size() > 1 && location.back() == '/') location.remove_suffix(1);
  if (location == "/") return "/";
  auto slash = location.rfind('/');
  return std::string(slash == std::string_view::npos ? location : location.substr(slash + 1));
}

Result<std::string> githubVersion(std::string_view base) {
  auto ctx = Context::background().withTimeout(kLookupLimit);
  auto answer = httpFetch(ctx, httpAsk{std::string(base) + "/latest", 0, true, false});
  if (!answer) return answer.error();
  // The version comes from the location, not from a body: one ending in "/tag/v1.4.0" yields the
  // tag "v1.4.0" and the result "1.4.0".
  std::string tag = lastPathElement(answer->location);
  if (!tag.empty() && tag[0] == 'v' && parseVersion(std::string_view(tag).substr(1))) return tag.substr(1);
  return Err("no release tag in " + quoteText(answer->location));
}

Result<std::string> latestVersion(const releaseSources& src) {
  if (auto v = mirrorVersion(src.releaseBase)) return v;
  // The mirror's error is dropped here; if GitHub fails too, the caller sees GitHub's error.
  if (!src.githubBase.empty()) return githubVersion(src.githubBase);
  return Err("no release information");
}

checkOutcome checkUpdate(const std::vector<std::string>& args) {
  return checkUpdate(args, updateEnv{std::string(buildVersion), buildSources(), "", 0, nullptr});
}

checkOutcome checkUpdate(const std::vector<std::string>& args, const updateEnv& env) {
  FdWriter stderrWriter(kStderr);
  Writer& err = env.err ? *env.err : stderrWriter;
  bool explicitRun = isExplicit(args);

  // An explicit update ignores TOVARIX_NO_UPDATE, since skipped is not consulted for it.
  if (!explicitRun && skipped(args, env.version)) return {};
  if (explicitRun && !parseVersion(env.version)) {
    err.write("tovarix: a development build does not update itself\n");
    return {1, true};
  }

  config saved = loadConfig();
  // Keeping the last version found lets later runs offer it without a new lookup.
  std::string candidate = saved.Latest;
  std::int64_t now = unixNow();
  // With now at 10000, a lookup made at 6400 is still fresh and one at 6399 is due.
  if (explicitRun || lookupDue(saved.CheckedAt, now)) {
    auto latest = latestVersion(env.sources);
    if (latest) {
      candidate = *latest;
      config next = saved;  // Lang as loaded, not the language of this run
      next.Latest = candidate;
      // The time is stored only after a successful lookup, so a failed one is tried again on the
      // next run.
      next.CheckedAt = now;
      (void)saveConfig(next);  // a failed save only means another lookup next time
    } else if (explicitRun) {
      err.write("tovarix: " + T("updFail", latest.error().text) + "\n");
      return {1, true};
    }
  }

  if (!newer(candidate, env.version)) {
    if (!explicitRun) return {};
    err.write(T("updLatest", env.version) + "\n");
    return {0, true};
  }

  if (!explicitRun) {
    // A question needs a terminal on both sides; otherwise a note is printed and the run goes on
    // without waiting.
    if (!isTTY(env.inFd) || !isTTY(err.fd())) {
      err.write(paint(kDim, T("updNote", candidate)) + "\n");
      return {};
    }
    if (!offerAccepted(err, env.inFd, candidate, env.version)) return {};
  }
  return installCandidate(args, env, err, candidate);
}

}  // namespace tovarix
