#pragma once
// Lenient JSON reading for documents we did not write ourselves (the resolver
// list, the settings file): unknown keys are ignored, keys match without
// regard to ASCII letter case, a repeated key keeps its last value, and null
// counts as absent. A value of the wrong JSON type is an error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tovarix::json {

/// A parsed document. Object keys are stored folded to ASCII lower case, so
/// keys that differ only in case collapse into one, the last written winning.
using Value = nlohmann::json;

/// Parses one whole JSON document. The error is the parser's own text.
Result<Value> parse(std::string_view bytes);

/// The member of obj whose key equals key without regard to ASCII case (the
/// one written last when several match); null when there is none or obj is
/// not an object. The pointer lives as long as obj. obj must come from parse.
const Value* member(const Value& obj, std::string_view key);

/// "parent.key" (or "key" at the top), used to name a value in errors.
std::string childPath(std::string_view parent, std::string_view key);
/// "parent[index]".
std::string indexPath(std::string_view parent, std::size_t index);

/// The type error for the value v found at path when want was expected.
Error typeError(const Value& v, std::string_view path, std::string_view want);

// Typed readers. v may be null (absent); absent and JSON null leave out
// unchanged. Any other type than the one wanted is an error naming path.
Status readString(const Value* v, std::string_view path, std::string& out);
/// Only integral numbers that fit; 1.0 or 1e3 is a type error.
Status readInt(const Value* v, std::string_view path, std::int64_t& out);
Status readBool(const Value* v, std::string_view path, bool& out);
/// An array of strings; null elements become empty strings.
Status readStrings(const Value* v, std::string_view path, std::vector<std::string>& out);
/// Succeeds when v is absent, null or an object; present says whether it is an object.
Status readObject(const Value* v, std::string_view path, bool& present);

/// Looks up key in obj, then reads it like the functions above; the path of
/// the member is childPath(objPath, key).
Status getString(const Value& obj, std::string_view objPath, std::string_view key, std::string& out);
Status getInt(const Value& obj, std::string_view objPath, std::string_view key, std::int64_t& out);
Status getBool(const Value& obj, std::string_view objPath, std::string_view key, bool& out);
Status getStrings(const Value& obj, std::string_view objPath, std::string_view key,
                  std::vector<std::string>& out);

}  // namespace tovarix::json
