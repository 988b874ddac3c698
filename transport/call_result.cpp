// The per-thread reason of the last failed transport call.
#include "transport/call_result.h"

#include <algorithm>
#include <cstring>

#include "link/itransport.h"
#include "platform/thread.h"

namespace hxt {

namespace {
// Keeps one error code per thread, so a failure on one thread is never overwritten by another
// thread before it is read.
HX_STATIC_TLS thread_local int32_t t_lastError = 0;
}  // namespace

int32_t Fail(int32_t code) {
  t_lastError = code;
  return code;
}

int32_t Refuse(int32_t code) {
  t_lastError = code;
  return 0;
}

void RecordLastError(int32_t code) { t_lastError = code; }

int32_t LastError() { return t_lastError; }

void WriteAddress(char* out, const std::string& text) {
  if (!out) return;
  std::memset(out, 0, hx::kAddressLen);
  // Copies at most kAddressLen - 1 bytes, so the zeroed last byte still ends the string.
  std::copy_n(text.data(), std::min<std::size_t>(text.size(), hx::kAddressLen - 1), out);
}

}  // namespace hxt
