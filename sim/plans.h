// What a simulated terminal is told to do beyond answering: the faults it
// plays, the messages and channel data it sends of its own accord, and the
// scripts that list them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hxsim {

// Refuses packet `sequence` of a message the host sends on an acknowledged
// command (9, 22, 23, 160 to 168, 176) with `status`, the first `times` times it
// arrives (0: every time). The host's resends of a refused packet come back
// acknowledged with the number of times it was refused in the attempt byte.
struct PacketRefusal {
  uint8_t command = 0;
  uint32_t sequence = 1;
  uint8_t status = 1;
  uint32_t times = 1;
};

// Faults, for tests and for trying a host against a misbehaving terminal. The
// random ones draw from a generator seeded with `seed`, so a run replays.
struct FaultPlan {
  std::map<uint8_t, uint8_t> refuse;   // command -> status it is refused with
  std::set<uint8_t> silent;            // commands left unanswered
  std::map<uint8_t, int32_t> delayMs;  // command -> delay before its answer
  // Multi-packet answers only: packets (by sequence) never sent, a chance of
  // dropping each packet, and sending the packets in shuffled order.
  std::set<uint32_t> dropSequences;
  double dropRate = 0.0;
  bool reorder = false;
  // The last packet (sequence = total) of a multi-packet answer is never sent.
  bool stopBeforeLast = false;
  // The commands whose multi-packet sends the four faults above touch; empty: all.
  std::set<uint8_t> multiPacketCommands;
  std::vector<PacketRefusal> refusePackets;
  // Each file stored through command 9 gets one byte changed (its bits
  // inverted) at a position drawn from the generator, as failing storage
  // would; the host's acknowledgements are all good. An empty file stays empty.
  bool flipStoredByte = false;
  // Firmware (command 23): the time from the last packet's acknowledgement to
  // the final status packet, and that packet's status.
  int32_t installMs = 200;
  uint8_t installStatus = 0;
  // Close the link once this many packets have been sent on it (0: never).
  uint32_t closeAfterPackets = 0;
  uint64_t seed = 1;
};

// A command-22 message the terminal sends: the record is kind, two 12-byte
// and one 14-byte zero-padded texts, the data length u32 and the data.
struct MessageSpec {
  uint8_t kind = 1;
  std::string text1, text2;  // up to 12 bytes each (a host shows the first 4)
  std::string text3;         // up to 14 bytes
  std::vector<uint8_t> data;
  std::optional<uint32_t> declaredLength;  // a data length field that lies
};
std::vector<uint8_t> MessageRecord(const MessageSpec& message);

// One step of a script: after afterMs (from the link's start for the first
// step, else from the step before), a message or data on a channel.
struct ScriptStep {
  int32_t afterMs = 0;
  bool channel = false;
  MessageSpec message;
  uint8_t code = 0;  // channel code, 160 to 168 or 176
  std::vector<uint8_t> data;
};

// What the terminal sends of its own accord, and how it answers the channels.
struct TrafficPlan {
  // A message every messageEveryMs from the link's start, messageCount times
  // (0: without end). An empty long text is filled with "MSG n", n from 1.
  int32_t messageEveryMs = 0;
  uint32_t messageCount = 0;
  MessageSpec timedMessage;
  std::vector<ScriptStep> script;
  // After each complete message from the host on a channel: the data to send
  // back on that channel (channelReplies), or else, with echoChannels, what
  // arrived; channelReplyMs after the last packet's acknowledgement.
  std::map<uint8_t, std::vector<uint8_t>> channelReplies;
  bool echoChannels = false;
  int32_t channelReplyMs = 0;
};

// Channel codes: 160 to 168 and the broadcast 176.
inline bool IsChannel(uint8_t code) { return (code >= 160 && code <= 168) || code == 176; }

// A script's text, one step a line; false with the line's number and fault.
//   # a comment
//   MS msg[:KIND] TEXT1 TEXT2 TEXT3 [DATA]    (a text "-" is empty)
//   MS chan CODE DATA
// DATA is the rest of the line as it stands, or @N for N bytes "ABC...Z" repeated.
bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error);
// DATA as a script or an option gives it.
std::vector<uint8_t> ParseData(const std::string& text);

}  // namespace hxsim
