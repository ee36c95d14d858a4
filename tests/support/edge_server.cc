#include "support/edge_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "core/build_settings.h"

namespace tovarix::testing {
namespace {

constexpr int kPollMs = 20;
constexpr int kBacklog = 128;

std::string bare(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::string labEdgeAddr(const std::string& name) {
  const std::string n = bare(name);
  for (std::size_t i = 0; i < std::size(kLabEdgeNames); ++i)
    if (n == kLabEdgeNames[i]) return kLabEdgeAddrs[i];
  return n == kLabEdgeBase ? kLabEdgeBaseAddr : "";
}

EdgeServer::EdgeServer(const std::string& ip) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Labs of two test suites may overlap for a moment.
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(std::string(edgePort))));
  ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, kBacklog) != 0) {
    ADD_FAILURE() << "edge server on " << ip << ":" << edgePort << ": " << std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

EdgeServer::~EdgeServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

int EdgeServer::acceptedWithin(int want, std::chrono::milliseconds within) const {
  const auto until = std::chrono::steady_clock::now() + within;
  while (accepted() < want && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  return accepted();
}

void EdgeServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    ++accepted_;
    ::close(c);
  }
}

}  // namespace tovarix::testing
