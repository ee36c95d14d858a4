#pragma once
// The trend as one self-contained web page.
#include "core/writer.h"
#include "report/trend_report.h"

namespace tovarix {

/// Writes the page of v in the run page's look (light and dark, no
/// scripts, nothing fetched): the summary, the table, one chart of the
/// fastest resolvers' medians over time and a strip of the hours of the day.
void printTrendHtml(Writer& w, const trendView& v);

}  // namespace tovarix
