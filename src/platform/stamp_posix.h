#pragma once
// Reading the kernel's arrival stamp out of a received message (POSIX only).
#include <sys/socket.h>

#include "platform/net.h"

namespace tovarix {

/// The arrival of the message just read into msg, whose control buffer held
/// room for an SCM_TIMESTAMPNS stamp. Reads the clocks, so call it at once.
Arrival arrivalOf(msghdr& msg);

}  // namespace tovarix
