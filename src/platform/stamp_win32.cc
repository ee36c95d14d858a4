// Receive stamps on Windows: UDP sockets only, where the OS offers
// SIO_TIMESTAMPING (Windows 10 2004 and later). The stamp is a
// QueryPerformanceCounter value; wine and older systems give none, and the
// reader's clock stands in.
#include "platform/win32_util.h"

#include <mstcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace tovarix::win32 {
namespace {

// Older SDK headers hide these behind the Windows version they appeared in.
#ifndef SIO_TIMESTAMPING
#define SIO_TIMESTAMPING _WSAIOW(IOC_VENDOR, 235)
typedef struct _TIMESTAMPING_CONFIG {
  ULONG Flags;
  USHORT TxTimestampsBuffered;
} TIMESTAMPING_CONFIG;
#define TIMESTAMPING_FLAG_RX 0x1
#define SO_TIMESTAMP 0x300A
#endif

std::atomic<LPFN_WSARECVMSG> recvMsgFn{nullptr};

LPFN_WSARECVMSG recvMsg(SOCKET s) {
  if (auto fn = recvMsgFn.load()) return fn;
  GUID id = WSAID_WSARECVMSG;
  LPFN_WSARECVMSG fn = nullptr;
  DWORD got = 0;
  if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &fn, sizeof fn, &got, nullptr, nullptr) != 0)
    return nullptr;
  recvMsgFn.store(fn);
  return fn;
}

std::int64_t qpcFrequency() {
  static const std::int64_t f = [] {
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return static_cast<std::int64_t>(v.QuadPart);
  }();
  return f;
}

}  // namespace

bool enableRxStamps(SOCKET s) {
  TIMESTAMPING_CONFIG cfg{};
  cfg.Flags = TIMESTAMPING_FLAG_RX;
  DWORD got = 0;
  return WSAIoctl(s, SIO_TIMESTAMPING, &cfg, sizeof cfg, nullptr, 0, &got, nullptr, nullptr) == 0;
}

int recvFromStamped(SOCKET s, char* buf, int n, sockaddr* from, int* fromLen, Arrival& when) {
  LPFN_WSARECVMSG fn = recvMsg(s);
  if (!fn) {
    int r = ::recvfrom(s, buf, n, 0, from, fromLen);
    when = Arrival{.at = -1, .readAt = monoNow()};
    return r;
  }
  alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(UINT64)) * 2];
  WSABUF data{static_cast<ULONG>(n), buf};
  WSAMSG msg{};
  msg.name = from;
  msg.namelen = fromLen ? *fromLen : 0;
  msg.lpBuffers = &data;
  msg.dwBufferCount = 1;
  msg.Control = WSABUF{sizeof control, control};
  DWORD got = 0;
  int rc = fn(s, &msg, &got, nullptr, nullptr);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  when = Arrival{.at = -1, .readAt = monoNow()};
  if (rc != 0 && WSAGetLastError() != WSAEMSGSIZE) return SOCKET_ERROR;
  if (fromLen) *fromLen = msg.namelen;
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_TIMESTAMP) continue;
    UINT64 stamp = 0;
    std::memcpy(&stamp, WSA_CMSG_DATA(c), sizeof stamp);
    const std::int64_t ticks = static_cast<std::int64_t>(now.QuadPart) - static_cast<std::int64_t>(stamp);
    const std::int64_t ago = ticks / qpcFrequency() * kSecond + ticks % qpcFrequency() * kSecond / qpcFrequency();
    when.at = when.readAt - std::max<std::int64_t>(0, ago);
    break;
  }
  if (rc != 0) {
    WSASetLastError(WSAEMSGSIZE);
    return SOCKET_ERROR;
  }
  return static_cast<int>(got);
}

}  // namespace tovarix::win32
