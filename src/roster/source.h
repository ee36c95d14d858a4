#pragma once
// Where a discovery run's candidates come from: a file, an https:// address
// or a named source, each with its minisign signature checked when one is
// published or a key is given.
#include <string>

#include "core/context.h"
#include "core/https_get.h"
#include "core/result.h"

namespace tovarix {

struct sourceOpts {
  std::string minisignKey;  // from --minisign-key: base64 or a .pub file's text; may be empty
  httpsProgressFn progress; // told as an address's list arrives; may be empty
};

struct sourceBytes {
  std::string bytes;
  std::string label;      // the path or address read
  bool verified = false;  // a minisign signature was checked
};

/// Reads spec: a file path, an https:// address or "dnscrypt" (the built-in
/// address and key). An address's SPEC.minisig is required when it exists
/// or a key applies, a file's when a key is given. Errors: no answer, a
/// status other than 200, a body that broke off, a source over
/// kMaxSourceBytes, http://, a missing or bad signature where one is
/// required, a key that does not read; a cancel of ctx ends a download at once.
Result<sourceBytes> loadSource(const Context& ctx, const std::string& spec, const sourceOpts& opts);

}  // namespace tovarix
