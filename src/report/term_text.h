#pragma once
// Tones as the terminal shows them: colour sequences, only when asked for.
#include <string>
#include <string_view>

#include "report/summary.h"
#include "report/tone.h"

namespace tovarix {

/// text between tone's colour sequence and a reset when color is on and
/// text is not empty; text alone otherwise (also for Tone::plain).
std::string toneText(Tone tone, std::string_view text, bool color);

/// A summary line as the terminal shows it, without line end: bullet lines
/// start with "› " in the bullet's tone, hints are indented by two spaces.
std::string termLine(const summaryLine& line, bool color);

}  // namespace tovarix
