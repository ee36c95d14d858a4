#include "platform/unique_fd.h"
#include "platform/wake.h"
#include "platform/win32_util.h"

namespace tovarix {

using win32::sock;

// On Windows every descriptor this type owns is a socket.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::closesocket(sock(fd_));
  fd_ = fd;
}

// Winsock waits only on sockets, so the signal is a loopback UDP socket
// connected to itself: firing sends it one byte, which stays queued (and the
// socket readable) until drained.
WakeSignal::WakeSignal() {
  win32::startWinsock();
  UniqueFd s(win32::fdOf(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
  if (!s.valid()) return;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof self;
  u_long nonBlocking = 1;
  if (::bind(sock(s.get()), reinterpret_cast<sockaddr*>(&self), len) != 0 ||
      ::getsockname(sock(s.get()), reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
      ::connect(sock(s.get()), reinterpret_cast<sockaddr*>(&self), len) != 0 ||
      ::ioctlsocket(sock(s.get()), FIONBIO, &nonBlocking) != 0)
    return;
  fd_ = std::move(s);
}

void WakeSignal::fire() const {
  const char one = 1;
  ::send(sock(fd_.get()), &one, 1, 0);
}

void WakeSignal::drain() const {
  char buf[16];
  while (::recv(sock(fd_.get()), buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace tovarix
