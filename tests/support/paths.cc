#include "support/paths.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace tovarix::testing {

std::string caFile() { return std::string(TOVARIX_TEST_CERTS) + "/ca.pem"; }
std::string serverCertFile() { return std::string(TOVARIX_TEST_CERTS) + "/server.pem"; }
std::string serverKeyFile() { return std::string(TOVARIX_TEST_CERTS) + "/server.key"; }
std::string testData(const std::string& name) { return std::string(TOVARIX_TEST_DATA) + "/" + name; }
std::string programPath() { return TOVARIX_BINARY; }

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
  if (!mkdtemp(tmpl.data())) return {};
  std::lock_guard lock(dirsMu);
  if (!dirs) {
    dirs = new std::vector<std::string>;
    std::atexit(removeDirs);
  }
  dirs->push_back(tmpl);
  return tmpl;
}

}  // namespace tovarix::testing
