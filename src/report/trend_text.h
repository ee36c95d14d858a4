#pragma once
// The trend's texts every output shares: its cells, title, legend and
// summary lines, in the current language.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/trend.h"
#include "report/summary.h"
#include "report/trend_report.h"

namespace tovarix {

/// The row's resolver as the run reports name it: the machine's own
/// (group "system", named by address) as T("system", address).
std::string trendName(const trendRow& r);

/// The row's resolver as the JSON and CSV files name it: never translated.
std::string untranslatedName(const trendRow& r);

/// d in ms, rounded to two decimals as the run's JSON writes times.
double msOf(Nanos d);

/// A share (0-1) rounded to four decimals, for the same files.
double roundShare(double v);

/// The moment's local date, "2026-12-18".
std::string localDate(std::int64_t at);

/// "12 (11–13)": the median of medians and its quartiles in ms, "12" alone
/// when they are equal; "×" for a row never measured.
std::string spreadCell(const trendRow& r);
/// "14/20": runs it was fastest in, of the runs it took part in.
std::string fastestCell(const trendRow& r);
/// "2 (1–3)": its median place and quartiles, "2" alone when they are
/// equal; "–" when it never ranked.
std::string rankCell(const trendRow& r);
/// "0.2%": the share of its queries lost.
std::string lossCell(const trendRow& r);
/// "02–06h": a block of local hours.
std::string blockText(const hourBlock& b);
/// "02–06h 11": the block and the row's median in it; "–" without one.
std::string blockCell(const std::optional<blockFigure>& b);
/// The worst block's cell; "–" also when it is the best block (the row is
/// as fast at every hour).
std::string worstCell(const trendRow& r);
/// The latest run's median; "×" when it took part without one, "–" when
/// it was not in the latest run.
std::string latestCell(const trendRow& r);

/// Whether any row has a best and worst hour block.
bool hasHourBlocks(const trend& t);

/// "Trend on Home · 2026-11-18 to 2026-12-18 · runs: 42", then the runs
/// left out because the network failed, when any.
std::string trendTitle(const trendView& v);
/// The one line for a period without counted runs, with how to get some.
std::string trendEmpty(const trendView& v);
/// What the table's columns hold.
std::string trendLegend();

/// The usual fastest with its share and interval (or that no run ranked
/// anyone), the latest run's fastest when it differs, and the usual
/// fastest's best and worst hours when known.
std::vector<summaryLine> trendLines(const trend& t);

/// The row of resolver id with the lowest median of medians; null when
/// none has that id.
const trendRow* bestRowOf(const trend& t, const std::string& id);

}  // namespace tovarix
