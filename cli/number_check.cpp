// Whole-number options: the text read as the option will read it, and the
// range said as a person would.
#include "cli/number_check.h"

#include <charconv>
#include <string>

namespace hxcli {

// Builds a validator that parses the text as a decimal 64-bit number, then holds it to lo, hi and
// typeMax in turn. An empty string returned from it means the value is accepted; any other string
// is the error shown to the user.
CLI::Validator WholeNumber(int64_t lo, std::optional<int64_t> hi, int64_t typeMax) {
  const std::string range = "a whole number from " + std::to_string(lo) + (hi ? " to " + std::to_string(*hi) : " up");
  return CLI::Validator(
      [lo, hi, typeMax, range](std::string& text) -> std::string {
        int64_t v = 0;
        const char* end = text.data() + text.size();
        const auto [at, ec] = std::from_chars(text.data(), end, v);
        // Past 64 bits from_chars leaves v at 0, so only the leading minus tells too small from
        // too large.
        if (ec == std::errc::result_out_of_range && !text.empty() && text[0] == '-')
          return text + " is too small; give " + range;
        if (ec == std::errc::result_out_of_range)
          return text + " is too large; the largest is " + std::to_string(hi ? *hi : typeMax);
        // A parse that stops early is refused too: "12x" yields 12 but leaves at on the x.
        if (ec != std::errc() || at != end) return text + " is not a whole number; give " + range;
        if (v < lo) return text + " is too small; give " + range;
        if (hi && v > *hi) return text + " is too large; give " + range;
        if (v > typeMax) return text + " is too large; the largest is " + std::to_string(typeMax);
        return {};
      },
      hi ? std::to_string(lo) + " to " + std::to_string(*hi) : std::to_string(lo) + " or more");
}

}  // namespace hxcli
