// Reading the simulator's scripts of terminal messages and channel data, and
// the data texts that scripts and options share.
#include <cctype>
#include <cstdlib>

#include "sim/terminal.h"

namespace hxsim {

namespace {

// Turns script text into a list of steps, each a terminal message or channel data with a delay
// before it. ParseScript cuts the text into lines and a Cursor takes blank-separated tokens from
// them; what remains of a line goes to ParseData, which copies it or generates a pattern. The
// first bad line ends the parse with false, and the steps read before it stay in the output.
constexpr size_t kMaxGenerated = 16u << 20;

struct Cursor {
  // Only a reference is kept, so the line must outlive the cursor.
  const std::string& line;
  size_t pos = 0;
  std::string Token() {
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    return line.substr(start, pos - start);
  }
  // Skips the blanks in front but keeps those inside and at the end, which belong to the data.
  std::string Rest() {
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    return line.substr(pos);
  }
};

bool Number(const std::string& t, long max, long* out) {
  if (t.empty() || t.size() > 10) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  *out = std::strtol(t.c_str(), nullptr, 10);
  return *out <= max;
}

std::string Text(const std::string& t) { return t == "-" ? std::string() : t; }

}  // namespace

std::vector<uint8_t> ParseData(const std::string& text) {
  long n = 0;
  // "@30" gives 30 bytes, A to Z and then A to D. A lone "@", or a count that is no number or
  // above 16 MiB, is taken as literal text.
  if (text.size() > 1 && text[0] == '@' && Number(text.substr(1), kMaxGenerated, &n)) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>('A' + i % 26);
    return v;
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error) {
  steps->clear();
  size_t lineNo = 0, start = 0;
  // With <= a text that ends in a newline yields one more, empty line, which is skipped; start
  // then passes the size and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Cursor c{line};
    const std::string first = c.Token();
    if (first.empty() || first[0] == '#') continue;
    auto fail = [&](const std::string& why) {
      if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    ScriptStep step;
    long v = 0;
    if (!Number(first, INT32_MAX, &v)) return fail("a step starts with its delay in milliseconds");
    step.afterMs = static_cast<int32_t>(v);
    const std::string what = c.Token();
    if (what == "chan") {
      if (!Number(c.Token(), 255, &v) || !IsChannel(static_cast<uint8_t>(v)))
        return fail("chan takes a channel code, 160 to 168 or 176");
      step.channel = true;
      step.code = static_cast<uint8_t>(v);
      step.data = ParseData(c.Rest());
    } else if (what.rfind("msg", 0) == 0) {
      // Plain msg means kind 1 and msg:7 means kind 7, while "msg:" and "msgs" are refused.
      if (what.size() > 3 && (what[3] != ':' || !Number(what.substr(4), 255, &v)))
        return fail("msg:KIND takes a kind 0 to 255");
      step.message.kind = what.size() > 3 ? static_cast<uint8_t>(v) : 1;
      const std::string t1 = c.Token(), t2 = c.Token(), t3 = c.Token();
      // Once the line runs out the tokens come back empty, so testing the third one covers all
      // three.
      if (t3.empty()) return fail("msg takes three texts (- for an empty one), then the data");
      step.message.text1 = Text(t1);
      step.message.text2 = Text(t2);
      step.message.text3 = Text(t3);
      step.message.data = ParseData(c.Rest());
    } else {
      return fail("a step is msg or chan, not '" + what + "'");
    }
    steps->push_back(std::move(step));
  }
  return true;
}

}  // namespace hxsim
