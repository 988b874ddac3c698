// Writing JSON: strings are escaped so that any 8-bit text from a terminal
// yields valid output.
#include "cli/json.h"

#include <cstdio>

namespace hxcli {

// Setting a key again replaces its value in place, so setting a, b and then a still dumps a first.
// A new key and its value are appended together, which pairs keys_[i] with values_[i] for DumpTo.
Json& Json::Set(const std::string& key, Json value) {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      values_[i] = std::move(value);
      return *this;
    }
  }
  keys_.push_back(key);
  values_.push_back(std::move(value));
  return *this;
}

Json& Json::Push(Json value) {
  values_.push_back(std::move(value));
  return *this;
}

namespace {
void DumpString(const std::string& s, std::string* out) {
  out->push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      *out += esc;
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}
}  // namespace

// Nested values append to the same string by recursion, and the separator comes before each
// element but the first, so an empty array gives [].
void Json::DumpTo(std::string* out) const {
  switch (type_) {
    case Type::kNull: *out += "null"; break;
    case Type::kBool: *out += bool_ ? "true" : "false"; break;
    case Type::kNumber: *out += std::to_string(number_); break;
    case Type::kString: DumpString(string_, out); break;
    case Type::kArray:
      out->push_back('[');
      for (size_t i = 0; i < values_.size(); ++i) {
        if (i) out->push_back(',');
        values_[i].DumpTo(out);
      }
      out->push_back(']');
      break;
    case Type::kObject:
      out->push_back('{');
      for (size_t i = 0; i < keys_.size(); ++i) {
        if (i) out->push_back(',');
        DumpString(keys_[i], out);
        out->push_back(':');
        values_[i].DumpTo(out);
      }
      out->push_back('}');
      break;
  }
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(&out);
  return out;
}

}  // namespace hxcli
