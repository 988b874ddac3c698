// The channel exchange (commands 160 to 168 and 176).
#pragma once

#include <cstdint>

#include "protocol/transaction.h"

namespace hx {

int32_t MakeTrans(CCommandPort& port, int32_t* command, int32_t send, void* data, int32_t* length, char* address);

}  // namespace hx
