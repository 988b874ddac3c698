// The command table: one row per command code, saying what a data packet and
// an acknowledgement of that code carry, which event each sets, which event
// the operation waits on, and which waiters a link error for the code wakes.
// The packet handler, the link-error dispatch and the single-packet commands
// all read it; a new terminal command is one row here plus its operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hx {

// The events a port's receiver sets. 0 to 18 are the command events; the
// broadcast events are library-wide.
using EventId = int8_t;
constexpr EventId kNoEvent = -1;
constexpr EventId CmdEvent(int i) { return static_cast<EventId>(i); }
constexpr int kCmdEvents = 19;
constexpr EventId kFileAckEvent = 19;  // an outgoing file's (9, 23) awaited packet acknowledged
constexpr EventId kMsgAckEvent = 20;   // an outgoing command 22's awaited packet acknowledged
constexpr int kChannels = 9;
constexpr EventId ChanAckEvent(int c) { return static_cast<EventId>(21 + c); }
constexpr EventId ChanDataEvent(int c) { return static_cast<EventId>(30 + c); }
constexpr int kPortEvents = 39;
constexpr EventId kBcastAckEvent = 39;
constexpr EventId kBcastDataEvent = 40;

// Which incoming multi-packet message an assembly holds. The values double as
// the watchdog's kind numbers.
enum class AsmKind : int32_t { File = 0, Message = 1, Broadcast = 2, Chan161 = 10, Chan163 = 11, Chan164 = 12 };

// What a class-0 packet of the code carries.
enum class DataRule : uint8_t {
  Reply,         // a single-packet answer into the reply area
  Listing,       // a listing, assembled by sequence number
  Assembled,     // a multi-packet message in order, into an assembly
  ChannelReply,  // a single-buffer channel answer, library-wide
};

// What a class-1 packet of the code means.
enum class AckRule : uint8_t {
  Status,       // the terminal's status for the command
  Refusal,      // a non-zero status refuses an incoming file
  FileBlocks,   // one acknowledgement per outgoing file block (9, 23)
  MessageBlocks,  // one acknowledgement per outgoing command-22 packet
};

struct CommandRow {
  uint8_t code = 0;
  DataRule data = DataRule::Reply;
  AsmKind assembly = AsmKind::File;  // for DataRule::Assembled
  EventId dataEvent = kNoEvent;      // set when the data answer is complete (or its assembly ends)
  AckRule ack = AckRule::Status;
  EventId ackEvent = kNoEvent;       // set by the last acknowledgement (AckRule::Status)
  EventId waitEvent = kNoEvent;      // what the command's operation waits on; for
                                     // block acknowledgements also the completion event
  std::array<EventId, 5> onLinkError{kNoEvent, kNoEvent, kNoEvent, kNoEvent, kNoEvent};
};

namespace table_rows {
constexpr std::array<EventId, 5> Wake(EventId a, EventId b = kNoEvent, EventId c = kNoEvent,
                                      EventId d = kNoEvent, EventId e = kNoEvent) {
  return {a, b, c, d, e};
}
// A request answered by a data packet.
constexpr CommandRow DataAnswer(uint8_t code, int ev) {
  return {code, DataRule::Reply, AsmKind::File, CmdEvent(ev), AckRule::Status, kNoEvent, CmdEvent(ev), Wake(CmdEvent(ev))};
}
// A request answered by an acknowledgement.
constexpr CommandRow AckAnswer(uint8_t code, int ev) {
  return {code, DataRule::Reply, AsmKind::File, kNoEvent, AckRule::Status, CmdEvent(ev), CmdEvent(ev), Wake(CmdEvent(ev))};
}
constexpr CommandRow Channel(uint8_t code, DataRule data, AsmKind kind = AsmKind::File) {
  const int c = code - 160;
  return {code, data, kind, ChanDataEvent(c), AckRule::Status, ChanAckEvent(c), kNoEvent, Wake(ChanAckEvent(c), ChanDataEvent(c))};
}
}  // namespace table_rows

inline constexpr CommandRow kCommandTable[] = {
    table_rows::DataAnswer(1, 0),  // disk size
    {2, DataRule::Listing, AsmKind::File, CmdEvent(1), AckRule::Status, kNoEvent, CmdEvent(1), table_rows::Wake(CmdEvent(1))},
    table_rows::DataAnswer(3, 2),  // format: first byte a status
    table_rows::AckAnswer(4, 3),   // create folder
    table_rows::AckAnswer(5, 4),   // delete folder
    table_rows::AckAnswer(6, 5),   // rename
    table_rows::AckAnswer(7, 6),   // delete file
    // Upload: the file comes as command-8 data; an acknowledgement refuses it.
    {8, DataRule::Assembled, AsmKind::File, CmdEvent(7), AckRule::Refusal, kNoEvent, CmdEvent(7), table_rows::Wake(CmdEvent(7))},
    // Download: every block acknowledged.
    {9, DataRule::Reply, AsmKind::File, kNoEvent, AckRule::FileBlocks, kNoEvent, CmdEvent(8), table_rows::Wake(kFileAckEvent, CmdEvent(8))},
    table_rows::DataAnswer(16, 9),    // protocol version
    table_rows::DataAnswer(17, 10),   // information block
    table_rows::AckAnswer(18, 11),    // clock
    table_rows::AckAnswer(19, 12),    // agent identifiers
    table_rows::AckAnswer(20, 13),    // service identifiers (set)
    table_rows::DataAnswer(21, 14),   // service identifiers (get)
    // Messages: sent ones acknowledged per packet (events 15 for a message,
    // 17 for scanner input); the terminal's own arrive as data.
    {22, DataRule::Assembled, AsmKind::Message, kNoEvent, AckRule::MessageBlocks, kNoEvent, CmdEvent(15),
     table_rows::Wake(kMsgAckEvent, CmdEvent(15), CmdEvent(17))},
    // Firmware: every block acknowledged, then a final data packet when installed.
    {23, DataRule::Reply, AsmKind::File, CmdEvent(16), AckRule::FileBlocks, kNoEvent, CmdEvent(16),
     table_rows::Wake(kFileAckEvent, CmdEvent(16))},
    // Sent by the terminal on its own; nothing waits on it.
    {128, DataRule::Reply, AsmKind::File, CmdEvent(18), AckRule::Status, kNoEvent, kNoEvent, table_rows::Wake(CmdEvent(18))},
    // Reported by the transport with a link error: every transfer waiter.
    {153, DataRule::Reply, AsmKind::File, kNoEvent, AckRule::Status, kNoEvent, kNoEvent,
     table_rows::Wake(kFileAckEvent, CmdEvent(7), CmdEvent(8), CmdEvent(16), CmdEvent(17))},
    table_rows::Channel(160, DataRule::ChannelReply),
    table_rows::Channel(161, DataRule::Assembled, AsmKind::Chan161),
    table_rows::Channel(162, DataRule::ChannelReply),
    table_rows::Channel(163, DataRule::Assembled, AsmKind::Chan163),
    table_rows::Channel(164, DataRule::Assembled, AsmKind::Chan164),
    table_rows::Channel(165, DataRule::ChannelReply),
    table_rows::Channel(166, DataRule::ChannelReply),
    table_rows::Channel(167, DataRule::ChannelReply),
    table_rows::Channel(168, DataRule::ChannelReply),
    // Broadcast: library-wide events.
    {176, DataRule::Assembled, AsmKind::Broadcast, kBcastDataEvent, AckRule::Status, kBcastAckEvent, kNoEvent,
     table_rows::Wake(kBcastAckEvent, kBcastDataEvent)},
};

// A code outside the table: its data goes to the reply area and wakes nothing.
inline constexpr CommandRow kUnlistedCommand{};

namespace table_rows {
constexpr std::array<int16_t, 256> MakeIndex() {
  std::array<int16_t, 256> index{};
  for (auto& i : index) i = -1;
  for (std::size_t r = 0; r < std::size(kCommandTable); ++r) index[kCommandTable[r].code] = static_cast<int16_t>(r);
  return index;
}
inline constexpr std::array<int16_t, 256> kIndex = MakeIndex();

constexpr bool CodesUnique() {
  for (std::size_t a = 0; a < std::size(kCommandTable); ++a)
    for (size_t b = a + 1; b < std::size(kCommandTable); ++b)
      if (kCommandTable[a].code == kCommandTable[b].code) return false;
  return true;
}
static_assert(CodesUnique(), "one row per command code");
}  // namespace table_rows

constexpr const CommandRow& Command(uint8_t code) {
  const int16_t r = table_rows::kIndex[code];
  return r < 0 ? kUnlistedCommand : kCommandTable[r];
}

// The code the transport reports a link error with when the link itself is
// lost rather than one command failing.
constexpr uint8_t kLinkLossCode = 153;

// The channel (0 to 8) of codes 160 to 168.
constexpr int ChannelOf(uint8_t code) { return code - 160; }

}  // namespace hx
