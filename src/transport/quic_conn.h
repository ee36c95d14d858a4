#pragma once
// One QUIC connection (ngtcp2 0.12 with GnuTLS) for the clients that run a
// protocol over QUIC streams: DoQ, and HTTP/3 for DoH3. The connection moves
// bytes on streams; the protocol above it frames them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/clock.h"
#include "core/context.h"
#include "core/result.h"
#include "platform/datagram.h"
#include "transport/client.h"

// ngtcp2's and GnuTLS's types stay in the .cc files: the connection holds
// them only through pointers.
struct ngtcp2_conn;
struct ngtcp2_connection_close_error;

namespace tovarix {

class quicTlsSession;

/// One stream of ours. Owned by the connection until ngtcp2 reports it
/// closed, because retransmissions read from `send`.
struct QuicStream {
  std::int64_t id = -1;
  Bytes send;
  std::size_t sent = 0;
  bool fin = true;      // FIN follows the last byte of send
  bool finSent = false;
  Bytes recv;           // what the protocol above keeps of the reply
  bool finRecv = false;
  bool closed = false;
  Nanos sentAt = -1;   // just before the first packet carrying its bytes left
  Nanos doneAt = -1;   // arrival of the packet that completed the reply
  Nanos doneWait = -1; // how long that packet waited to be read; -1 unstamped
  std::optional<std::uint64_t> resetCode;

  bool ended() const { return finRecv || closed || resetCode.has_value(); }
};

/// The protocol above the connection: told what arrives on streams, asked
/// for what it has to send. Its calls happen while the connection is driven.
class quicApp {
 public:
  virtual ~quicApp() = default;
  /// Bytes of stream id arrived; s is null for streams the server opened.
  /// False after the protocol failed the connection (QuicConn::failFromApp).
  virtual bool streamData(QuicStream* s, std::int64_t id, const std::uint8_t* data, std::size_t len, bool fin) = 0;
  /// The server reset stream id (s as above).
  virtual void streamReset(QuicStream*, std::int64_t, std::uint64_t) {}
  /// Stream id is closed both ways.
  virtual void streamClosed(std::int64_t, std::uint64_t) {}
  /// Before each write: move pending output into the streams' send buffers.
  virtual void pending() {}
};

/// What tells one protocol's connections apart.
struct quicProfile {
  const char* alpn;             ///< the one protocol offered
  const char* label;            ///< error texts start with it ("doq")
  std::uint64_t peerUniStreams; ///< unidirectional streams the server may open
};

/// One QUIC connection, driven from the calling thread inside each operation.
class QuicConn {
 public:
  ~QuicConn();

  /// A connection to addr with its socket and TLS session made, not yet
  /// started: everything local a handshake needs, done before its clock.
  /// app outlives the connection's use.
  static Result<std::shared_ptr<QuicConn>> make(const std::string& addr, const std::string& host,
                                                const quicProfile& profile, quicApp* app);
  /// Runs the handshake of a connection from make under ctx; returns its
  /// time by step.
  Result<Handshake> start(const Context& ctx);
  /// Processes what arrived and due timers; false once the connection is gone.
  bool live();
  /// Closes with an application error code and an empty reason.
  void close(std::uint64_t code);
  /// ngtcp2's smallest RTT sample over the connection so far; -1 before any.
  Nanos minRtt();

  // For the protocol above, with mutex() held.
  std::mutex& mutex() { return mu_; }
  /// Opens s as our next stream (bidirectional or not), waiting under ctx
  /// while the server allows no more.
  Status openStream(const Context& ctx, const std::shared_ptr<QuicStream>& s, bool bidi);
  /// The event loop until done() or a failure, the deadline or a cancel.
  Status drive(const Context& ctx, const char* what, const std::function<bool()>& done);
  /// Our stream id while it is open, else null.
  QuicStream* stream(std::int64_t id);
  /// Stops reading stream id (STOP_SENDING with code).
  void stopReading(std::int64_t id, std::uint64_t code);
  /// Stops reading stream id and resets our side with code.
  void abandon(std::int64_t id, std::uint64_t code);
  /// Ends the connection with an application error code and err as its failure.
  void abort(std::uint64_t code, Error err);
  /// From inside streamData: the protocol fails the connection with an
  /// application error code, sent once ngtcp2 has returned.
  void failFromApp(std::uint64_t code, Error err) { appFail_.emplace(code, std::move(err)); }
  /// The connection's failure once it is gone.
  const std::optional<Error>& dead() const { return dead_; }
  /// The datagram being processed: its arrival stamps replies.
  const Arrival& arrival() const { return cur_; }
  // Where a failure now happens: connect until the server sent anything,
  // tls until the handshake is done, query after.
  FailStep stepNow() const;
  const std::string& label() const { return label_; }

 private:
  QuicConn();
  Status setUp(const std::string& addr, const std::string& host);
  Status newConn(const Context& ctx);
  void readAll();
  void flush();
  void handleExpiry();
  void fail(int liberr, Error err);
  void sendClose(const ngtcp2_connection_close_error& ccerr);
  QuicStream* nextToSend(const std::set<std::int64_t>& skip);
  void startKeepAlive();
  Handshake handshakeTimes();
  Nanos statMinRtt() const;  // minRtt with mu_ held
  std::uint64_t packetTs(const Arrival& a);

  // The C callbacks: static trampolines forwarding to members, in the .cc.
  struct callbacks;
  friend struct callbacks;
  struct connFree {
    void operator()(ngtcp2_conn* c) const;  // ngtcp2_conn_del
  };

  std::mutex mu_;  // serialises everything that drives the connection
  quicProfile profile_{};
  std::string label_;
  quicApp* app_ = nullptr;
  std::optional<Datagram> sock_;
  std::string addr_;
  std::unique_ptr<quicTlsSession> tls_;
  std::map<std::int64_t, std::shared_ptr<QuicStream>> streams_;
  std::unique_ptr<ngtcp2_conn, connFree> conn_;
  std::optional<Error> dead_;  // set once the connection can carry nothing more
  Nanos idle_ = 0;             // the negotiated idle time-out
  Clock::time_point lastHeard_ = Clock::now();  // last packet either way
  bool paced_ = false;
  bool heard_ = false;  // any datagram from the server yet
  // The wire's side of the handshake and of each reply.
  Arrival cur_;               // the datagram being processed
  std::uint64_t lastTs_ = 0;  // ngtcp2's clock never runs backwards
  Nanos firstSent_ = -1;      // the first Initial
  Nanos retryAt_ = -1;        // a Retry's arrival
  Nanos resentAt_ = -1;       // the first packet after the Retry
  Nanos completedAt_ = -1;    // the datagram that completed the handshake
  bool completedStamped_ = false;
  std::optional<std::pair<std::uint64_t, Error>> appFail_;
};

}  // namespace tovarix
