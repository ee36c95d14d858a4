#pragma once
// The trend page's chart: the fastest resolvers' medians over time, as one
// inline SVG, and the strip of the hours of the day beside it.
#include <cstddef>
#include <string>
#include <vector>

#include "history/trend.h"

namespace tovarix {

/// Most lines one chart draws before it stops being readable.
inline constexpr std::size_t kChartLines = 8;

/// The rows the chart draws: each resolver once, at its protocol of the
/// lowest median of medians, the kChartLines fastest, rows with a series only.
std::vector<const trendRow*> chartRows(const trend& t);

/// One <svg> of rows' series: a line each (class "s0" on in rows' order),
/// dots where a line has few points, a ms axis from 0 and a time axis
/// labelled with local dates (and hours when the period is short). Empty
/// when rows is empty. Names are escaped.
std::string medianChart(const std::vector<const trendRow*>& rows);

/// The page's colour key to rows' lines, as HTML.
std::string chartKey(const std::vector<const trendRow*>& rows);

/// CSS for the chart and the hour strip, light and dark.
std::string chartStyle();

/// The hours of the day as 24 shaded cells in HTML (no SVG), with a caption
/// saying what the shade shows: the usual fastest's median in each hour,
/// or, when no run ranked anyone, how many runs fell in it.
std::string hourStrip(const trend& t);

}  // namespace tovarix
