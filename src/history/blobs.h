#pragma once
// The BLOB columns of the history file: what each packs, and how
// (history/pack.h; the order of figures is in history/schema.h). Readers
// return false for bytes that do not decode, and never read past them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "roster/list.h"
#include "roster/target.h"
#include "transport/client.h"

namespace tovarix {

std::string packTexts(const std::vector<std::string>& v);
bool unpackTexts(std::string_view b, std::vector<std::string>& v);

/// Samples as differences; empty bytes read as no samples (NULL too).
std::string packDeltas(const std::vector<Nanos>& v);
bool unpackDeltas(std::string_view b, std::vector<Nanos>& v);

/// Empty for none: a present endpoint never packs to nothing.
std::string packEndpoint(const std::optional<endpoint>& e);
bool unpackEndpoint(std::string_view b, std::optional<endpoint>& out);

/// A target's edge hops and baseline; empty when the check did not run.
std::string packEdge(const measurements& m);
bool unpackEdge(std::string_view b, measurements& m);

/// What a target row packs beside its columns.
struct packedFigures {
  Nanos p90 = -1, uncached = -1;
  Handshake hs;
  Nanos netRtt = -1, edge = -1;
  bool nxRewrite = false, altSvcH3 = false;
  std::int64_t dnssec = -1, ecs = -1;
  std::int64_t texts[5] = {};  // texts(id) of the error, its step, its kind, its detail, egress; 0 none
};
std::string packFigures(const packedFigures& f);
bool unpackFigures(std::string_view b, packedFigures& f);

}  // namespace tovarix
