// The one table of result codes: a short name and a plain sentence for each,
// used by the HXX_ResultText export and so by the command-line tool.
#pragma once

#include <cstdint>
#include <string>

namespace hx {

struct ResultInfo {
  int32_t code;
  const char* name;
  const char* sentence;
};

// Every fixed code of the library and of our transport (not the 2600 + s range).
const ResultInfo* ResultTable(int32_t* count);

// A sentence for any code, terminal refusals and unknown codes included.
std::string ResultSentence(int32_t code);

}  // namespace hx
