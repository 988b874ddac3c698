// The check of a numeric option, with its mistakes said in words:
// "--count: 0 is too small; give a whole number from 1 up".
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>

namespace hxcli {

// A whole number from lo to hi. Without hi the range is said to have no upper
// end, and only the option's type bounds it (a 32-bit int unless told).
CLI::Validator WholeNumber(int64_t lo, std::optional<int64_t> hi = std::nullopt, int64_t typeMax = INT32_MAX);

}  // namespace hxcli
