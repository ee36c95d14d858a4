#pragma once
// Helpers of the update tests: a release server on loopback (files by path,
// every other path 404, a record of what was asked), folder snapshots, and an
// unprivileged file-system user.
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "support/https_server.h"

namespace tovarix::testing {

class ReleaseSite {
 public:
  /// Listens on addr:port (0: any free port); nullptr when it cannot.
  static std::unique_ptr<ReleaseSite> start(const std::string& addr = "127.0.0.1", int port = 0) {
    auto site = std::unique_ptr<ReleaseSite>(new ReleaseSite);
    ReleaseSite* self = site.get();
    auto server = HttpsServer::start(addr, port, [self](const HttpRequest& req) { return self->reply(req.target); });
    if (!server) return nullptr;
    site->server_ = std::move(*server);
    return site;
  }

  void serve(const std::string& path, HttpReply r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  void serve(const std::string& path, std::string body) { serve(path, HttpReply{200, std::move(body)}); }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }
  HttpsServer& server() { return *server_; }

  /// How many requests asked for path.
  int asked(const std::string& path) const {
    int n = 0;
    for (const auto& r : server_->requests())
      if (r.target == path) ++n;
    return n;
  }
  std::size_t requestCount() const { return server_->requests().size(); }

 private:
  ReleaseSite() = default;
  HttpReply reply(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = routes_.find(path);
    if (it == routes_.end()) return HttpReply{404, "not found\n"};
    return it->second;
  }

  std::mutex mu_;
  std::map<std::string, HttpReply> routes_;
  std::unique_ptr<HttpsServer> server_;
};

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

/// Every file of dir by name with its bytes: the folder's state to compare.
inline std::map<std::string, std::string> folderState(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out[e.path().filename().string()] = readAll(e.path());
  return out;
}

/// While it lives, this thread touches files as the unprivileged user
/// "nobody": a per-thread file-system user id drops root's power to write
/// anywhere, so the OS refuses the way it refuses an ordinary user.
class AsNobody {
 public:
  static constexpr uid_t kNobody = 65534;
  AsNobody() : old_(::setfsuid(kNobody)) {}
  ~AsNobody() { ::setfsuid(static_cast<uid_t>(old_)); }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

 private:
  int old_;
};

}  // namespace tovarix::testing
