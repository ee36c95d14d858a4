#include "support/paths.h"
#include "support/os.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace tovarix::testing {

std::string caFile() { return std::string(TOVARIX_TEST_CERTS) + "/ca.pem"; }
std::string otherCaFile() { return std::string(TOVARIX_TEST_CERTS) + "/other-ca.pem"; }
std::string serverCertFile() { return std::string(TOVARIX_TEST_CERTS) + "/server.pem"; }
std::string serverKeyFile() { return std::string(TOVARIX_TEST_CERTS) + "/server.key"; }
std::string testData(const std::string& name) { return std::string(TOVARIX_TEST_DATA) + "/" + name; }
// TOVARIX_TEST_PROGRAM runs the whole-run tests against another build of the
// program, such as the Windows executable behind a wrapper that starts wine.
std::string programPath() {
  const char* other = std::getenv("TOVARIX_TEST_PROGRAM");
  return other && *other ? other : TOVARIX_BINARY;
}

std::vector<std::string> programCommand(const std::string& path) {
#ifdef TOVARIX_TEST_EMULATOR
  // Without binfmt_misc the kernel cannot start a foreign executable itself.
  return {TOVARIX_TEST_EMULATOR, path};
#else
  return {path};
#endif
}

namespace {
std::mutex dirsMu;
std::vector<std::string>* dirs = nullptr;
void removeDirs() {
  std::error_code ec;
  for (auto& d : *dirs) std::filesystem::remove_all(d, ec);
}
}  // namespace

std::string tempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovarix-test-XXXXXX").string();
  tmpl = makeTempDir(tmpl);
  if (tmpl.empty()) return {};
  std::lock_guard lock(dirsMu);
  if (!dirs) {
    dirs = new std::vector<std::string>;
    std::atexit(removeDirs);
  }
  dirs->push_back(tmpl);
  return tmpl;
}

}  // namespace tovarix::testing
