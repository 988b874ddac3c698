// Names and sentences of result codes, read from the one list in the public
// header; the HXX_ResultText and HXX_ResultName exports and the tool use them.
#pragma once

#include <cstdint>
#include <string>

#include "hexlane/hexlane.h"

namespace hx {

struct ResultInfo {
  int32_t code;
  const char* name;  // "HX_ERR_TIMEOUT"
  const char* sentence;
};

// Every fixed code of the library and of our transport (not the 2600 + s range).
const ResultInfo* ResultTable(int32_t* count);

// A sentence for any code, terminal refusals and unknown codes included.
std::string ResultSentence(int32_t code);

// The code's name; a terminal refusal as "HX_ERR_TERMINAL_BASE+s"; empty when unknown.
std::string ResultName(int32_t code);

}  // namespace hx
