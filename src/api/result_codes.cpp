// The table of result codes, expanded from the public header's list.
#include "api/result_codes.h"

#include <iterator>

namespace hx {

namespace {

constexpr ResultInfo kResults[] = {
#define HX_RESULT_ROW_(name, value, sentence) {value, #name, sentence},
    HX_RESULT_MAP(HX_RESULT_ROW_)
#undef HX_RESULT_ROW_
};

const ResultInfo* Find(int32_t code) {
  for (const ResultInfo& r : kResults)
    if (r.code == code) return &r;
  return nullptr;
}

// A status byte read as signed gives -128 to 127; 0 is success, not a refusal.
bool IsTerminalRefusal(int32_t code) {
  return code >= HX_ERR_TERMINAL_BASE - 128 && code <= HX_ERR_TERMINAL_BASE + 127 && code != HX_ERR_TERMINAL_BASE;
}

}  // namespace

const ResultInfo* ResultTable(int32_t* count) {
  if (count) *count = static_cast<int32_t>(std::size(kResults));
  return kResults;
}

std::string ResultSentence(int32_t code) {
  if (const ResultInfo* r = Find(code)) return r->sentence;
  if (IsTerminalRefusal(code))
    return "the terminal refused the command (status " + std::to_string(code - HX_ERR_TERMINAL_BASE) + ")";
  return "unknown result code";
}

std::string ResultName(int32_t code) {
  if (const ResultInfo* r = Find(code)) return r->name;
  if (IsTerminalRefusal(code)) {
    const int32_t s = code - HX_ERR_TERMINAL_BASE;
    return std::string("HX_ERR_TERMINAL_BASE") + (s > 0 ? "+" : "") + std::to_string(s);
  }
  return {};
}

}  // namespace hx
