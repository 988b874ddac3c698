// The single-packet command transaction shared by the terminal commands:
// claim the port, send the request, wait for the answer, take it. The event
// each command waits on comes from the command table.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/transaction.h"

namespace hx {

using TakeReply = std::function<int32_t(const uint8_t*, uint32_t)>;

// Data answer: take(data, length) runs on the reply area after a good answer
// and gives the result.
int32_t RunDataCommand(CCommandPort& port, Cmd code, const std::vector<uint8_t>& payload, const TakeReply& take);
// Answer whose first byte is the terminal's status (acknowledgements).
int32_t RunStatusCommand(CCommandPort& port, Cmd code, const std::vector<uint8_t>& payload);
// The same, on a port the caller has claimed already (and holds claimed).
int32_t RunClaimedStatusCommand(CCommandPort& port, Cmd code, const std::vector<uint8_t>& payload);
int32_t RunClaimedDataCommand(CCommandPort& port, Cmd code, const std::vector<uint8_t>& payload, const TakeReply& take);
// Command 2: the assembled listing is moved into *listing.
int32_t RunListingCommand(CCommandPort& port, const std::vector<uint8_t>& payload, std::vector<uint8_t>* listing);

}  // namespace hx
