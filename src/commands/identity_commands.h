// Terminal identity, clock and settings (codes 16 to 21).
#pragma once

#include <cstdint>

#include "protocol/transaction.h"

namespace hx {

// Queries and sets terminal identity data through the caller's port; outputs are written only on
// success.
int32_t GetPDTProtocolVer(CCommandPort& port, int32_t* first, int32_t* second);
// Each of the eight outputs needs 20 bytes; none is terminated.
int32_t GetPDTInformation(CCommandPort& port, char* out[8]);
int32_t SetPDTTime(CCommandPort& port, const void* time14);
int32_t SetAgentID(CCommandPort& port, const char* a, const char* b);
int32_t SetServiceID(CCommandPort& port, const char* a, const char* b);
int32_t GetServiceID(CCommandPort& port, unsigned char* id8, unsigned char* rest);

}  // namespace hx
