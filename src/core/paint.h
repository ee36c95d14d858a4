#pragma once
// The colour switch and the one styling rule every printer follows.
#include <string>
#include <string_view>

namespace tovarix {

inline constexpr std::string_view kBold = "\33[1m";
inline constexpr std::string_view kDim = "\33[2m";
inline constexpr std::string_view kRed = "\33[31m";
inline constexpr std::string_view kGreen = "\33[32m";
inline constexpr std::string_view kYellow = "\33[33m";
inline constexpr std::string_view kMagenta = "\33[35m";
inline constexpr std::string_view kCyan = "\33[36m";
inline constexpr std::string_view kReset = "\33[0m";

/// Process-wide colour switch; written only before any task starts.
extern bool useColor;

/// seq + text + reset when useColor is on and text is not empty; else text.
std::string paint(std::string_view seq, std::string_view text);

}  // namespace tovarix
