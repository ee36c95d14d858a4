#pragma once
// Downloading a release, checking it against the published checksums and
// putting it in place of the running executable.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "updater/fetch.h"

namespace tovarix {

inline constexpr std::size_t kAssetCap = 64 * 1024 * 1024;
inline constexpr std::size_t kChecksumsCap = 64 * 1024;

/// The release file for this platform: "tovarix-linux-amd64".
std::string assetName();

/// The folders (each ending in "/") that may hold a release, in the order
/// they are tried.
std::vector<std::string> releaseFolders(const releaseSources& src, std::string_view version);

/// GET url with the release User-Agent within the download time limit; the
/// body of a 200 answer up to cap bytes (cut there without an error), else
/// "URL: 404 Not Found" or the transport's error.
Result<std::string> download(const std::string& url, std::size_t cap);

struct releaseFiles {
  std::string asset;
  std::string checksums;
};

/// The asset and checksums.txt from the first folder that serves both; the
/// error of the last folder tried when none does.
Result<releaseFiles> fetchRelease(const releaseSources& src, std::string_view version, std::string_view asset);

/// The digest that the last line naming asset gives, as written; nullopt when
/// no line names it.
std::optional<std::string> expectedDigest(std::string_view checksums, std::string_view asset);

/// SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

/// What an update did: the executable's path (once known) and, on failure,
/// the error; denied marks a missing permission to replace the executable.
struct updateResult {
  std::string path;
  std::optional<Error> err;
  bool denied = false;
};

/// Installs version over the running executable.
updateResult selfUpdate(std::string_view version);

/// The same with the sources and the executable given (tests); an empty
/// exePath means the running executable.
updateResult installRelease(const releaseSources& src, std::string_view version, const std::string& exePath);

}  // namespace tovarix
