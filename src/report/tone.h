#pragma once
// How report text is marked, whatever the output: a tone per piece of text,
// which the terminal turns into colour and the web page into a class.
#include <string>
#include <string_view>
#include <vector>

namespace tovarix {

/// What a piece of text stands for. The speed bands of a cell run good,
/// accent, warn, poor, bad.
enum class Tone { plain, dim, strong, good, accent, warn, poor, bad };

/// A piece of text in one tone.
struct span {
  std::string text;
  Tone tone = Tone::plain;
};

/// A table cell: what it shows, its tone, and a longer word about it (the
/// web page's tooltip; empty when there is none).
struct cell {
  std::string text;
  Tone tone = Tone::plain;
  std::string title;
};

/// s marked to stand out once the sentence it is formatted into goes
/// through spansOf; mark characters inside s are dropped.
std::string strong(std::string_view s);

/// text split at the marks strong() set: marked parts strong, the rest
/// plain; empty parts left out.
std::vector<span> spansOf(std::string_view text);

/// The spans' texts joined, without tones.
std::string plainText(const std::vector<span>& spans);

}  // namespace tovarix
