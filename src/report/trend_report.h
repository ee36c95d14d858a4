#pragma once
// STUB until the trend writers land.
#include <cstdint>
#include <string>

#include "core/writer.h"
#include "history/trend.h"
#include "report/format.h"
#include "report/table.h"

namespace tovarix {
struct trendView {
  trend t;
  std::string network;
  bool allNetworks = false;
  std::int64_t since = 0;
  std::int64_t now = 0;
  std::string version;
};
void printTrend(Writer& w, const trendView& v, const termStyle& style);
void printTrendReport(Writer& w, const trendView& v, reportFormat f);
}  // namespace tovarix
