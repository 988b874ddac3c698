// How every backend's ITransport calls report: the reason of the last failed
// call per calling thread (OpenLink's caller asks GetLinkErr right after,
// while other threads use the transport too), and the address field.
#pragma once

#include <cstdint>
#include <string>

namespace hxt {

// Records code as this thread's last error and returns it.
int32_t Fail(int32_t code);
// OpenLink's failures: records code and returns handle 0.
int32_t Refuse(int32_t code);
void RecordLastError(int32_t code);  // 0: the call succeeded
int32_t LastError();

// Writes text, cut to fit and zero-padded, into a kAddressLen field (if out).
void WriteAddress(char* out, const std::string& text);

}  // namespace hxt
