#pragma once
// The compact byte forms a stored run keeps its lists in: unsigned numbers
// as LEB128 varints, signed ones zigzagged, samples as differences from the
// one before, texts with their length first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace tovarix {

class packer {
 public:
  void number(std::uint64_t v);
  void signedNumber(std::int64_t v);
  void text(std::string_view s);
  void texts(const std::vector<std::string>& v);
  /// The count, then each value less the one before (the first less 0).
  void deltas(const std::vector<Nanos>& v);
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

/// Reads what a packer wrote. Every read returns false, and reads nothing
/// more, once the bytes end early or a count exceeds what is left (each
/// element takes a byte at least): a damaged blob never reads past its end
/// nor makes a list larger than itself.
class unpacker {
 public:
  explicit unpacker(std::string_view in) : in_(in) {}
  bool number(std::uint64_t& v);
  bool signedNumber(std::int64_t& v);
  bool text(std::string& s);
  bool texts(std::vector<std::string>& v);
  bool deltas(std::vector<Nanos>& v);
  /// True when every byte was read and nothing failed.
  bool done() const { return ok_ && in_.empty(); }

 private:
  bool count(std::size_t& n);
  std::string_view in_;
  bool ok_ = true;
};

}  // namespace tovarix
