// A small JSON value for the tool's --json output: objects keep their keys in
// insertion order, texts are 8-bit and written with bytes above 0x7F escaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hxcli {

class Json {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Json() = default;
  Json(bool b) : type_(Type::kBool), bool_(b) {}
  Json(int32_t n) : type_(Type::kNumber), number_(n) {}
  Json(int64_t n) : type_(Type::kNumber), number_(n) {}
  Json(uint32_t n) : type_(Type::kNumber), number_(n) {}
  Json(const char* s) : type_(Type::kString), string_(s) {}
  Json(std::string s) : type_(Type::kString), string_(std::move(s)) {}
  static Json Array() { Json j; j.type_ = Type::kArray; return j; }
  static Json Object() { Json j; j.type_ = Type::kObject; return j; }

  // Object: sets (or replaces) a key. Array: appends.
  Json& Set(const std::string& key, Json value);
  Json& Push(Json value);
  Type type() const { return type_; }
  // The members of an object, in order.
  const std::vector<std::string>& Keys() const { return keys_; }
  const std::vector<Json>& Values() const { return values_; }

  std::string Dump() const;

 private:
  void DumpTo(std::string* out) const;

  Type type_ = Type::kNull;
  bool bool_ = false;
  int64_t number_ = 0;
  std::string string_;
  std::vector<std::string> keys_;
  std::vector<Json> values_;
};

}  // namespace hxcli
