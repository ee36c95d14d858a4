#pragma once
// Sockets for the DNS clients. Every wait polls the socket together with the
// context's wake descriptor, so it ends at the deadline ("i/o timeout",
// ErrKind::timeout) or at once on cancel (ErrKind::canceled).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "platform/unique_fd.h"

namespace tovarix {

/// The one process-wide dialer: no dial time-out of its own (the context's
/// deadline bounds every dial), TCP keep-alive off, TCP_NODELAY on so that
/// a framed query leaves at once. Sockets are non-blocking; writes never
/// raise SIGPIPE.
class Dialer {
 public:
  /// A connected TCP socket to addr ("ip:port" or "[v6]:port").
  Result<UniqueFd> dialTCP(const Context& ctx, const std::string& addr) const;
  /// A connected UDP socket to addr; nothing is sent.
  Result<UniqueFd> dialUDP(const Context& ctx, const std::string& addr) const;
};

/// The shared dialer; read-only, safe from any thread.
const Dialer& sharedDialer();

enum class waitFor { read, write };

/// Waits until fd is ready for what, or the context ends.
Status waitFd(const Context& ctx, int fd, waitFor what);

/// The error for a context that is done: canceled before timed out.
Error contextError(const Context& ctx);

/// How long one wait may block: the milliseconds to the context's deadline,
/// rounded up and capped at a minute; -1 once the deadline passed. Without a
/// deadline a wait still wakes now and then to re-check the context.
int waitBudgetMs(const Context& ctx);

/// Writes all of data, waiting for room as needed.
Status sendAll(const Context& ctx, int fd, const std::uint8_t* data, std::size_t n);

/// Reads what is there, up to n bytes (one datagram on UDP), waiting until
/// something arrives. 0 means the peer closed the stream.
Result<std::size_t> recvSome(const Context& ctx, int fd, std::uint8_t* buf, std::size_t n);

/// When the bytes of one read reached this machine, on the program's clock.
/// Linux stamps each arrival in the kernel (SO_TIMESTAMPNS, software
/// receive stamps, on UDP and TCP sockets alike); Windows does so for UDP
/// where it offers SIO_TIMESTAMPING (10 2004 and later). Elsewhere, and on
/// TCP under Windows, only the reader's own clock right after the read is
/// known, and it includes any time the reply waited for the reader.
struct Arrival {
  Nanos at = -1;      ///< the OS's arrival stamp, converted; -1 when it gave none
  Nanos readAt = 0;   ///< the program's clock right after the read returned
  /// The best arrival time known: the stamp, else the read.
  Nanos when() const { return at >= 0 ? at : readAt; }
  /// How long the bytes waited to be read; -1 without a stamp.
  Nanos waited() const { return at >= 0 ? readAt - at : -1; }
};

/// Has the OS start stamping arrivals now: some start only a moment after
/// the first socket asks, so a run calls this before its first exchange.
/// True when every arrival, UDP and TCP alike, will carry a stamp.
bool startArrivalStamps();

/// Asks the OS to stamp every arrival on fd; false when it cannot (reads
/// then carry only readAt). Dialed sockets already have it on.
bool stampArrivals(int fd);

/// recvSome that also tells when the bytes arrived: for TCP the stamp of
/// the last segment the read took in, for UDP that of the datagram.
Result<std::size_t> recvStamped(const Context& ctx, int fd, std::uint8_t* buf, std::size_t n, Arrival& when);

/// The kernel's own measure of a connected TCP socket's handshake (SYN out,
/// SYN-ACK in), or -1 when the OS does not give it (the caller then times
/// the connect with its own clock).
Nanos tcpHandshakeRtt(int fd);

/// The OS's text for an error number, in lower case ("connection refused").
std::string osErrorText(int err);
/// The calling thread's last OS error number (errno), for libraries that
/// leave it behind (OpenSSL's SSL_ERROR_SYSCALL).
int lastOsError();

/// The local IP address (no port) of a bound or connected socket.
Result<std::string> localIP(int fd);

}  // namespace tovarix
