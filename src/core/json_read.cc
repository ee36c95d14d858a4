#include "core/json_read.h"

#include <exception>
#include <limits>
#include <new>

#include "core/text.h"

namespace tovarix::json {

namespace {

// Deeper nesting than any real document has; building and freeing a tree of
// a million nested arrays would take seconds.
constexpr std::size_t kMaxDepth = 1000;

// Builds the tree like nlohmann's own DOM parser, except that keys are folded
// to lower case: keys differing only in case then overwrite each other in
// document order, and lookups stay logarithmic. (Scanning an ordered object
// for the last case-insensitive match would be quadratic in the number of
// keys, which a hostile megabyte of JSON can make take minutes.)
class TreeBuilder final : public nlohmann::json_sax<Value> {
 public:
  explicit TreeBuilder(Value& root) : root_(root) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool b) override { return add(b); }
  bool number_integer(number_integer_t n) override { return add(n); }
  bool number_unsigned(number_unsigned_t n) override { return add(n); }
  bool number_float(number_float_t n, const string_t&) override { return add(n); }
  bool string(string_t& s) override { return add(std::move(s)); }
  bool binary(binary_t&) override { return false; }  // JSON text has none

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    key_ = lowerASCII(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Places v at the current position and returns where it now lives.
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Value& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool add(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "JSON nested more than " + std::to_string(kMaxDepth) + " levels deep";
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Value& root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

// nlohmann prefixes its messages with an id like "[json.exception.parse_error.101] ".
std::string withoutExceptionId(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

const char* typeWord(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer";
    case Value::value_t::number_float: return "number";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "value";
  }
}

}  // namespace

Result<Value> parse(std::string_view bytes) {
  Value root;
  TreeBuilder builder(root);
  try {
    if (!Value::sax_parse(bytes.begin(), bytes.end(), &builder)) {
      return Err(withoutExceptionId(builder.error()));
    }
  } catch (const std::bad_alloc&) {
    return Err("out of memory while reading JSON");
  } catch (const std::exception& e) {
    return Err(withoutExceptionId(e.what()));
  }
  return root;
}

const Value* member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(lowerASCII(key));
  return it == obj.end() ? nullptr : &*it;
}

// Paths are built for every field read, so plain appends rather than a
// formatted print: reading the built-in list is part of start-up.
std::string childPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  std::string out;
  out.reserve(parent.size() + 1 + key.size());
  return out.append(parent).append(".").append(key);
}

std::string indexPath(std::string_view parent, std::size_t index) {
  std::string out(parent);
  return out.append("[").append(std::to_string(index)).append("]");
}

Error typeError(const Value& v, std::string_view path, std::string_view want) {
  return Err(strf("cannot read JSON %s into %s of type %.*s", typeWord(v), quoteText(path).c_str(),
                  static_cast<int>(want.size()), want.data()));
}

Status readString(const Value* v, std::string_view path, std::string& out) {
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeError(*v, path, "string");
  out = v->get_ref<const std::string&>();
  return {};
}

Status readInt(const Value* v, std::string_view path, std::int64_t& out) {
  if (!v || v->is_null()) return {};
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Err(strf("cannot read JSON number %llu into %s: out of range", static_cast<unsigned long long>(u),
                      quoteText(path).c_str()));
    }
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (!v->is_number_integer()) return typeError(*v, path, "integer");
  out = v->get<std::int64_t>();
  return {};
}

Status readBool(const Value* v, std::string_view path, bool& out) {
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return typeError(*v, path, "boolean");
  out = v->get<bool>();
  return {};
}

Status readStrings(const Value* v, std::string_view path, std::vector<std::string>& out) {
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return typeError(*v, path, "array of strings");
  std::vector<std::string> items(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    if (auto st = readString(&(*v)[i], indexPath(path, i), items[i]); !st) return st;
  }
  out = std::move(items);
  return {};
}

Status readObject(const Value* v, std::string_view path, bool& present) {
  present = false;
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return typeError(*v, path, "object");
  present = true;
  return {};
}

Status getString(const Value& obj, std::string_view objPath, std::string_view key, std::string& out) {
  return readString(member(obj, key), childPath(objPath, key), out);
}

Status getInt(const Value& obj, std::string_view objPath, std::string_view key, std::int64_t& out) {
  return readInt(member(obj, key), childPath(objPath, key), out);
}

Status getBool(const Value& obj, std::string_view objPath, std::string_view key, bool& out) {
  return readBool(member(obj, key), childPath(objPath, key), out);
}

Status getStrings(const Value& obj, std::string_view objPath, std::string_view key,
                  std::vector<std::string>& out) {
  return readStrings(member(obj, key), childPath(objPath, key), out);
}

}  // namespace tovarix::json
