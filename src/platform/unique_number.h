// Numbers for names that must differ between calls, threads and processes
// (new files under names of their own), shared by every backend.
#pragma once

#include <cstdint>

namespace hx {

// A number unlike any other this process hands out, mixed with the clock, an
// entropy source when there is one, and processId.
uint64_t UniqueNumber(uint64_t processId);

}  // namespace hx
