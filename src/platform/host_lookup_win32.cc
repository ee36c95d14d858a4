#include <memory>
#include <mutex>
#include <thread>

#include "platform/host_lookup.h"
#include "platform/wake.h"
#include "platform/win32_util.h"

namespace tovarix {
namespace {

using win32::sock;

// Shared between the caller and the thread that runs getaddrinfo, which may
// outlive the caller when the deadline passes first.
struct Pending {
  std::mutex mu;
  bool done = false;
  int rc = 0;
  std::vector<std::string> addrs;
  WakeSignal finished;
};

void resolve(const std::shared_ptr<Pending>& p, const std::string& host, bool v6) {
  addrinfo hints{};
  hints.ai_family = v6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  std::vector<std::string> addrs;
  for (addrinfo* ai = res; rc == 0 && ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* src = ai->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    if (::inet_ntop(ai->ai_family, src, buf, sizeof buf)) addrs.emplace_back(buf);
  }
  if (res) ::freeaddrinfo(res);
  std::lock_guard lock(p->mu);
  p->rc = rc;
  p->addrs = std::move(addrs);
  p->done = true;
  p->finished.fire();
}

}  // namespace

Result<std::vector<std::string>> osLookup(const Context& ctx, const std::string& host, bool v6) {
  win32::startWinsock();
  auto p = std::make_shared<Pending>();
  std::thread([p, host, v6] { resolve(p, host, v6); }).detach();
  while (true) {
    {
      std::lock_guard lock(p->mu);
      if (p->done) {
        if (p->rc != 0) return Err("lookup " + host + ": " + win32::errorText(static_cast<DWORD>(p->rc)));
        return p->addrs;
      }
    }
    if (ctx.cancelled()) return Err("lookup " + host + ": operation canceled", ErrKind::canceled);
    if (ctx.done()) return Err("lookup " + host + ": i/o timeout", ErrKind::timeout);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(sock(p->finished.fd()), &rd);
    if (ctx.wakeFd() >= 0) FD_SET(sock(ctx.wakeFd()), &rd);
    const int ms = ctx.remainingMs();
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::select(0, &rd, nullptr, nullptr, &tv);
  }
}

}  // namespace tovarix
