#pragma once
// ngtcp2 0.12 names that change in 1.x live here and nowhere else.
#include <ngtcp2/ngtcp2.h>

#include <cstdint>

namespace tovarix::ng {

using CloseError = ngtcp2_connection_close_error;

inline CloseError appClose(std::uint64_t code) {
  CloseError e;
  ngtcp2_connection_close_error_default(&e);
  ngtcp2_connection_close_error_set_application_error(&e, code, nullptr, 0);
  return e;
}
inline CloseError libClose(ngtcp2_conn* c, int liberr) {
  CloseError e;
  ngtcp2_connection_close_error_default(&e);
  if (liberr == NGTCP2_ERR_CRYPTO)
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&e, ngtcp2_conn_get_tls_alert(c), nullptr, 0);
  else
    ngtcp2_connection_close_error_set_transport_error_liberr(&e, liberr, nullptr, 0);
  return e;
}
inline CloseError peerClose(ngtcp2_conn* c) {
  CloseError e;
  ngtcp2_conn_get_connection_close_error(c, &e);
  return e;
}
inline bool isAppClose(const CloseError& e) { return e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION; }
inline int stopReading(ngtcp2_conn* c, std::int64_t id, std::uint64_t code) {
  return ngtcp2_conn_shutdown_stream_read(c, id, code);
}
inline int shutStream(ngtcp2_conn* c, std::int64_t id, std::uint64_t code) {
  return ngtcp2_conn_shutdown_stream(c, id, code);
}

}  // namespace tovarix::ng
