// The tests' way to make thread starts fail (hx::testing::FailNextThreadStarts),
// shared by every backend's Thread::Start.
#pragma once

namespace hx {

// True when the test hook says this start is to fail; counts it down.
bool ThreadStartShouldFail();

}  // namespace hx
