#pragma once
// Reading the kernel's arrival stamp out of a received message (POSIX only).
#include <sys/socket.h>

#include <cstddef>

#include "platform/net.h"

namespace tovarix {

/// Room for the stamp in a control buffer.
inline constexpr std::size_t kStampControlRoom = 128;

/// The arrival of the message just read into msg, whose control buffer held
/// room for an SCM_TIMESTAMPNS stamp. Reads the clocks, so call it at once.
Arrival arrivalOf(msghdr& msg);

}  // namespace tovarix
