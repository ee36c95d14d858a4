#include "updater/install.h"

#include <openssl/evp.h>

#include <memory>

#include "core/clock.h"
#include "core/context.h"
#include "core/text.h"
#include "platform/self_exe.h"
#include "platform/sysinfo.h"
#include "core/deleter.h"

namespace tovarix {
namespace {

constexpr Nanos kDownloadLimit = 120 * kSecond;
constexpr long kStatusOK = 200;
constexpr std::size_t kDigestHexLen = 64;
constexpr unsigned kExecMode = 0755;
constexpr std::string_view kTempName = ".tovarix-update";
constexpr std::string_view kOldSuffix = ".old";
constexpr std::string_view kFieldSpace = " \t\r\v\f";

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    i = line.find_first_not_of(kFieldSpace, i);
    if (i == std::string_view::npos) break;
    std::size_t end = line.find_first_of(kFieldSpace, i);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// The temporary file sits in the executable's own folder, so the final
// rename never crosses file systems.
std::string tempBeside(const std::string& exe) {
  auto slash = exe.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
  return folder + std::string(kTempName);
}

updateResult failed(std::string path, Error err, bool denied = false) {
  return updateResult{std::move(path), std::move(err), denied};
}

// Puts the verified bytes at exe: the temporary file beside it first, then
// the old executable aside to ".old", then the new file under its name.
updateResult replaceExecutable(const std::string& exe, std::string_view bytes) {
  std::string temp = tempBeside(exe);
  std::string old = exe + std::string(kOldSuffix);

  if (auto f = writeNewFile(temp, bytes, kExecMode)) return failed(exe, Err(f->text), f->denied);
  removePath(old);
  if (auto f = renamePath(exe, old)) {
    removePath(temp);
    return failed(exe, Err(f->text));
  }
  if (auto f = renamePath(temp, exe)) {
    removePath(temp);
    // Put the old executable back so the program still starts.
    (void)renamePath(old, exe);
    return failed(exe, Err(f->text), f->denied);
  }
  return updateResult{exe, std::nullopt, false};
}

}  // namespace

std::string assetName() {
  std::string os = osName();
  return "tovarix-" + os + "-" + archName() + (os == "windows" ? ".exe" : "");
}

std::vector<std::string> releaseFolders(const releaseSources& src, std::string_view version) {
  std::vector<std::string> out{src.releaseBase + "/dl/v" + std::string(version) + "/"};
  if (!src.githubBase.empty()) out.push_back(src.githubBase + "/download/v" + std::string(version) + "/");
  return out;
}

Result<std::string> download(const std::string& url, std::size_t cap) {
  auto ctx = Context::background().withTimeout(kDownloadLimit);
  auto answer = httpFetch(ctx, httpAsk{url, cap, false, true});
  if (!answer) return answer.error();
  if (answer->status != kStatusOK) return Err(url + ": " + answer->statusText);
  if (answer->bodyErr) return *answer->bodyErr;
  return std::move(answer->body);
}

Result<releaseFiles> fetchRelease(const releaseSources& src, std::string_view version, std::string_view asset) {
  Error last = Err("no release source");
  for (const auto& folder : releaseFolders(src, version)) {
    auto bin = download(folder + std::string(asset), kAssetCap);
    if (!bin) {
      last = bin.error();
      continue;
    }
    // The list comes from the same folder as the file it vouches for.
    auto sums = download(folder + "checksums.txt", kChecksumsCap);
    if (!sums) {
      last = sums.error();
      continue;
    }
    return releaseFiles{std::move(*bin), std::move(*sums)};
  }
  return last;
}

std::optional<std::string> expectedDigest(std::string_view checksums, std::string_view asset) {
  std::optional<std::string> found;
  for (const auto& line : splitText(checksums, "\n")) {
    auto f = fields(line);
    if (f.size() == 2 && f[1] == asset) found = std::string(f[0]);
  }
  return found;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
    return {};  // matches no expected digest, so nothing is installed
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

updateResult selfUpdate(std::string_view version) { return installRelease(buildSources(), version, ""); }

updateResult installRelease(const releaseSources& src, std::string_view version, const std::string& exePath) {
  std::string asset = assetName();
  auto files = fetchRelease(src, version, asset);
  if (!files) return failed("", files.error());

  // The digest is all that stands between a download and running it: only a
  // full, exact match lets the bytes anywhere near the disk.
  auto want = expectedDigest(files->checksums, asset);
  std::string got = sha256Hex(files->asset);
  if (!want || got.size() != kDigestHexLen || *want != got) return failed("", Err("checksum mismatch for " + asset));

  std::string exe = exePath;
  if (exe.empty()) {
    auto self = selfExePath();
    if (!self) return failed("", self.error());
    exe = *self;
  }
  return replaceExecutable(resolveLinks(exe), files->asset);
}

}  // namespace tovarix
