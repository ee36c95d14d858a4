#pragma once
// Helpers shared by the Windows files of this folder; nothing above it sees them.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace tovarix::win32 {

/// UTF-8 to UTF-16, for every call into the wide API (invalid bytes become U+FFFD).
std::wstring wide(std::string_view utf8);
/// UTF-16 to UTF-8.
std::string utf8(std::wstring_view w);

/// Starts Winsock once per process; safe from any thread.
void startWinsock();

/// The system's message for an error code (GetLastError, WSAGetLastError),
/// without the trailing full stop and line break.
std::string errorText(DWORD code);

/// Sockets travel as int like POSIX descriptors: Windows keeps socket
/// handles within 32 bits so that they survive such a round trip.
inline SOCKET sock(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd); }
inline int fdOf(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

/// Asks for receive stamps on a UDP socket (SIO_TIMESTAMPING); false where
/// the OS has none (before Windows 10 2004, wine).
bool enableRxStamps(SOCKET s);
/// recvfrom that also tells when the datagram arrived: the OS's stamp when
/// the socket has them, else only the reader's clock. Returns as recvfrom.
int recvFromStamped(SOCKET s, char* buf, int n, sockaddr* from, int* fromLen, Arrival& when);

/// The OS handle of a C runtime descriptor (0, 1, 2 or an opened file).
HANDLE osHandle(int fd);
/// True when h is a console (its mode can be read).
bool isConsole(HANDLE h);

/// Reads up to n bytes of UTF-8 typed at the console h. Characters arrive
/// as UTF-16 and may not fit whole; the rest waits for the next read, which
/// is why every console read goes through here. nullopt on a read error; 0
/// at the end of input (Ctrl-Z).
std::optional<std::size_t> readConsole(HANDLE h, char* buf, std::size_t n);

}  // namespace tovarix::win32
