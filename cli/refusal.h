// What a terminal's refusal (2600 + status) means for the command it refused.
// A status byte's meaning is the terminal's own: the tool knows those of the
// simulated terminal (built in, or hexlane-sim on a link, which names its
// model "HX-SIM"), and says the status and the command for any other.
#pragma once

#include <cstdint>
#include <string>

namespace hxcli {

// A code that carries a terminal status of 1 to 127 (2601 to 2727). Codes
// for statuses of 128 and more share their numbers with the link's codes.
bool IsRefusal(int32_t code);

// True when the terminal behind link answers the simulator's model. Asks the
// terminal; call it only after a refusal, when the terminal has answered.
bool TerminalIsSimulated(int32_t link);

// The detail of a refusal: "mkdir /RUN1: already exists" when the status is
// known, else the command and a word that the meaning is the terminal's.
// known: the terminal is a simulated one. detail: what the command already
// said about its failure, kept in front.
std::string RefusalDetail(int32_t code, const std::string& command, const std::string& detail, bool known);

}  // namespace hxcli
