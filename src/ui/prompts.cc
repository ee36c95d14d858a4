/*
 * Turns typed lines into menu answers. Bytes come from a ByteSource, BufReader cuts them into
 * lines, and menu prints a prompt, reads a trimmed line and parses it. ask and pick repeat their
 * prompt until the answer is valid or the input ends, so callers need no range check of their own.
 * chooseLang builds on ask and also updates the settings file. Readers and writer are only
 * borrowed and must outlive the menu.
 */
#include "ui/prompts.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/paint.h"
#include "core/text.h"
#include "platform/fd_read.h"
#include "ui/catalog.h"
#include "ui/config.h"

namespace tovarix {

namespace {

// Nobody types more than this as a menu answer; the rest of such a line is
// read and dropped, so a pasted blob cannot grow memory without end.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
// Numbers beyond this are out of every menu's range; clamping keeps the
// arithmetic clear of overflow.
constexpr long long kNumberClamp = 1'000'000'000;
constexpr std::size_t kLangsPerLine = 3;
constexpr std::size_t kLangCellCols = 18;
constexpr std::string_view kMarker = "›";
constexpr std::string_view kFullWidthComma = "，";

// An optional sign and at least one decimal digit, nothing else.
std::optional<long long> parseNumber(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping at each digit keeps the largest intermediate value at 10 * 1'000'000'000 + 9,
    // whatever the length of the input.
    v = std::min(v * 10 + (c - '0'), kNumberClamp);
  }
  return neg ? -v : v;
}

// Fields of a multiple-choice answer: separated by ",", " " or "，"; runs of
// separators give no empty fields.
std::vector<std::string_view> pickFields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  // Adds the text since the last separator unless it is empty. In "1, 3" the comma adds "1", and
  // the space right after it adds nothing.
  auto flush = [&](std::size_t end) {
    if (end > start) out.push_back(s.substr(start, end - start));
  };
  while (i < s.size()) {
    std::size_t sepLen = 0;
    if (s[i] == ',' || s[i] == ' ') sepLen = 1;
    else if (s.substr(i, kFullWidthComma.size()) == kFullWidthComma) sepLen = kFullWidthComma.size();
    if (sepLen == 0) {
      ++i;
      continue;
    }
    flush(i);
    i += sepLen;
    start = i;
  }
  flush(s.size());
  return out;
}

// Appends low..high for one "n" or "low-high" field; false when it is not valid.
bool expandField(std::string_view field, int count, std::vector<int>& out) {
  // Without a dash the whole field is low and high equals it. "2-4" adds 2, 3 and 4, while "-3"
  // has an empty low part and is refused.
  auto dash = field.find('-');
  auto low = parseNumber(field.substr(0, dash));
  auto high = dash == std::string_view::npos ? low : parseNumber(field.substr(dash + 1));
  if (!low || !high || *low < 1 || *high > count || *low > *high) return false;
  for (long long n = *low; n <= *high; ++n) out.push_back(static_cast<int>(n));
  return true;
}

std::string langMenuTitle(bool top) {
  if (top) return "Language / 语言";
  if (curLang == "en") return "Language";
  return T("langItem") + " / Language";
}

}  // namespace

Result<std::size_t> FdSource::readSome(char* buf, std::size_t n) { return readFd(fd_, buf, n); }

Result<std::size_t> TextSource::readSome(char* buf, std::size_t n) {
  // Once the text is used up this is 0, which readers take as the end of input.
  std::size_t take = std::min(n, text_.size() - pos_);
  if (chunk_ > 0) take = std::min(take, chunk_);
  std::memcpy(buf, text_.data() + pos_, take);
  pos_ += take;
  return take;
}

// At least one byte of room is needed: a read of zero bytes would look like the end of input.
BufReader::BufReader(ByteSource& src, std::size_t size) : src_(src), buf_(std::max<std::size_t>(size, 1)) {}

// A failed read counts as the end of input: the menu can only give up.
bool BufReader::fill() {
  // The end is remembered, so the source is not read again after it has ended or failed.
  if (done_) return false;
  auto got = src_.readSome(buf_.data(), buf_.size());
  if (!got || *got == 0) {
    done_ = true;
    return false;
  }
  begin_ = 0;
  end_ = *got;
  return true;
}

Result<std::size_t> BufReader::readSome(char* buf, std::size_t n) {
  // Buffered bytes go out before the source is read again. A failed read shows up here as 0 bytes,
  // not as an error.
  if (begin_ == end_ && !fill()) return std::size_t{0};
  std::size_t take = std::min(n, end_ - begin_);
  std::memcpy(buf, buf_.data() + begin_, take);
  begin_ += take;
  return take;
}

bool BufReader::readLine(std::string& out) {
  for (;;) {
    if (begin_ == end_ && !fill()) return false;
    const char* start = buf_.data() + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : end_ - begin_;
    // Past the cap, bytes are still consumed up to the line feed but no longer stored, so the next
    // call starts on a fresh line and not in the tail of this one.
    std::size_t room = kMaxLineBytes > out.size() ? kMaxLineBytes - out.size() : 0;
    out.append(start, std::min(take, room));
    begin_ += take;
    if (lf) return true;
  }
}

std::string menu::key(int n) { return paint(kCyan, std::to_string(n)); }

menu::lineRead menu::line() {
  std::string raw;
  bool gotLine = in_.readLine(raw);
  lineRead r;
  r.text = std::string(trimSpace(raw));
  // A last line without a line feed still counts as an answer if it holds any text.
  r.ok = gotLine || !r.text.empty();
  return r;
}

void menu::header(std::string_view title) {
  out_.write("\n" + paint(kCyan, kMarker) + " " + paint(kBold, title) + "\n");
}

void menu::question(std::string_view title, const std::vector<std::string>& items, bool top) {
  header(title);
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += "  " + key(static_cast<int>(i + 1)) + ") " + items[i] + "\n";
  text += "  " + key(0) + ") " + paint(kDim, T(top ? "exit" : "back")) + "\n";
  out_.write(text);
}

int menu::ask(int def, int count) {
  for (;;) {
    out_.write(paint(kBold, T("choice")) + " " + paint(kDim, "[" + std::to_string(def) + "]") + ": ");
    auto answer = line();
    if (!answer.ok) return -1;
    if (answer.text.empty()) return def;
    if (auto n = parseNumber(answer.text); n && *n >= 0 && *n <= count) return static_cast<int>(*n);
    out_.write("  " + paint(kYellow, T("num", count)) + "\n");
  }
}

menu::picked menu::pick(std::string_view prompt, int count) {
  for (;;) {
    out_.write(paint(kBold, prompt) + " " + paint(kDim, "[0 = " + T("back") + "]") + ": ");
    auto answer = line();
    if (!answer.ok) return {{}, false};
    // Only a lone 0 goes back; in "0,2" the 0 fails the 1..count check.
    if (answer.text == "0") return {{}, true};
    std::vector<int> nums;
    bool valid = true;
    for (auto field : pickFields(answer.text)) {
      if (!expandField(field, count, nums)) {
        valid = false;
        break;
      }
    }
    // Plain Enter or "," yields no numbers and is asked again, because an empty list would tell
    // the caller "back".
    if (valid && !nums.empty()) return {std::move(nums), true};
    out_.write("  " + paint(kYellow, T("pickErr", count)) + "\n");
  }
}

int menu::chooseLang(bool top) {
  header(langMenuTitle(top));
  std::string grid;
  for (std::size_t i = 0; i < langs.size(); ++i) {
    std::string cell = key(static_cast<int>(i + 1)) + ") " + std::string(langName(langs[i]));
    std::size_t w = displayWidth(cell);
    // A cell that already fills its column still gets one space, so neighbours never touch.
    grid += "  " + cell + std::string(w < kLangCellCols ? kLangCellCols - w : 1, ' ');
    if ((i + 1) % kLangsPerLine == 0 || i + 1 == langs.size()) grid += "\n";
  }
  grid += "  " + key(0) + ") " + paint(kDim, T(top ? "exit" : "back")) + "\n";
  out_.write(grid);

  auto cur = std::find(langs.begin(), langs.end(), curLang);
  int def = cur == langs.end() ? 1 : static_cast<int>(cur - langs.begin()) + 1;
  int n = ask(def, static_cast<int>(langs.size()));
  // Back, exit and end of input leave the language and the settings file untouched.
  if (n < 1) return n;

  // Saved even when unchanged: choosing is what makes the menu stop asking.
  const std::string& code = langs[static_cast<std::size_t>(n - 1)];
  // Switching comes before the confirmation is built, since T reads curLang at that moment.
  if (setLang_) setLang_(code);
  // saveConfig writes the whole record, so the other fields are loaded first to survive.
  config c = loadConfig();
  c.Lang = code;
  if (!saveConfig(c)) return n;
  out_.write(paint(kGreen, "✓ " + T("langSaved", langName(code))) + "\n");
  return n;
}

}  // namespace tovarix
