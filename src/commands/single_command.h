// The single-packet command transaction shared by the terminal commands:
// claim the port, send the request, wait for the answer, take it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "link/terminal_port.h"

namespace hx {

// Index in m_ahCmdEvent of the answer event of a command code.
int CommandEventIndex(uint8_t code);

// Data answer: take(data, length) runs on the reply area after a good answer
// and gives the result.
int32_t RunDataCommand(CTerminalPort& port, uint8_t code, const std::vector<uint8_t>& payload,
                       const std::function<int32_t(const uint8_t*, uint32_t)>& take);
// Answer whose first byte is the terminal's status (acknowledgements).
int32_t RunStatusCommand(CTerminalPort& port, uint8_t code, const std::vector<uint8_t>& payload);
// The same, on a port the caller has claimed already.
int32_t RunClaimedStatusCommand(CTerminalPort& port, CommandScope& cmd, uint8_t code,
                                const std::vector<uint8_t>& payload);
int32_t RunClaimedDataCommand(CTerminalPort& port, CommandScope& cmd, uint8_t code,
                              const std::vector<uint8_t>& payload,
                              const std::function<int32_t(const uint8_t*, uint32_t)>& take);
// Command 2: the assembled listing is moved into *listing.
int32_t RunListingCommand(CTerminalPort& port, const std::vector<uint8_t>& payload,
                          std::vector<uint8_t>* listing);

}  // namespace hx
