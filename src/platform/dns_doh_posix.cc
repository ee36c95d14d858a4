#include "platform/dns_doh.h"

namespace tovarix {

// resolv.conf has no encrypted transport to describe.
dohSettings systemDohSettings() { return {}; }

}  // namespace tovarix
