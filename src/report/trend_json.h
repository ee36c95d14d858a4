#pragma once
// The trend as one JSON document with every figure.
#include <string>

#include "report/trend_report.h"

namespace tovarix {

/// The document for v, indented by two spaces, without a final line break.
/// Members in a fixed order (trend_json.cc lists them); no translated text.
std::string trendJSON(const trendView& v);

}  // namespace tovarix
