// The command table: one row per command code, saying what a data packet and
// an acknowledgement of that code carry, which event each sets, which event
// the operation waits on, and which waiters a link error for the code wakes.
// The packet handler, the link-error dispatch and the single-packet commands
// all read it. A new terminal command is a code in Cmd, its event in CmdEv,
// one row here, and its operation; the checks below refuse a row whose
// events collide with another's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hx {

// The protocol's command codes: the second byte of every packet's command
// field on the wire. Everything in src/ names a code by this enum.
enum class Cmd : uint8_t {
  DiskSize = 1,
  DirDisk = 2,
  FormatDisk = 3,
  CreateFolder = 4,
  DeleteFolder = 5,
  RenameFile = 6,
  DeleteFile = 7,
  Upload = 8,    // a file from the terminal
  Download = 9,  // a file to the terminal
  ProtocolVersion = 16,
  Information = 17,
  SetTime = 18,
  SetAgentId = 19,
  SetServiceId = 20,
  GetServiceId = 21,
  Message = 22,  // text messages and scanner input, both ways
  Firmware = 23,
  TerminalNotice = 128,  // sent by the terminal on its own
  LinkLoss = 153,        // reported by the transport when the link itself is lost
  Channel0 = 160,        // the channel exchange: 160 to 168
  Channel8 = 168,
  Broadcast = 176,
};
constexpr uint8_t CodeOf(Cmd c) { return static_cast<uint8_t>(c); }
// The transport channel every request and message goes out on.
constexpr int32_t kRequestChannel = 2;
constexpr int kChannels = CodeOf(Cmd::Channel8) - CodeOf(Cmd::Channel0) + 1;
constexpr Cmd ChannelCmd(int c) { return static_cast<Cmd>(CodeOf(Cmd::Channel0) + c); }
constexpr bool IsChannel(uint8_t code) { return code >= CodeOf(Cmd::Channel0) && code <= CodeOf(Cmd::Channel8); }
// The channel (0 to 8) of codes 160 to 168.
constexpr int ChannelOf(uint8_t code) { return code - CodeOf(Cmd::Channel0); }

// The events a port's receiver sets: first the command events, one for each
// operation that waits (in this order), then the acknowledged-sending events,
// then two per channel; the broadcast events are library-wide and follow.
using EventId = int8_t;
constexpr EventId kNoEvent = -1;
enum class CmdEv : EventId {
  DiskSize,
  DirDisk,
  FormatDisk,
  CreateFolder,
  DeleteFolder,
  RenameFile,
  DeleteFile,
  Upload,
  Download,
  ProtocolVersion,
  Information,
  SetTime,
  SetAgentId,
  SetServiceId,
  GetServiceId,
  Message,
  Firmware,
  ScanInput,  // a command-22 send of scanner input
  TerminalNotice,
  Count
};
constexpr EventId Ev(CmdEv e) { return static_cast<EventId>(e); }
constexpr int kCmdEvents = static_cast<int>(CmdEv::Count);
constexpr EventId kFileAckEvent = kCmdEvents;     // an outgoing file's (9, 23) awaited packet acknowledged
constexpr EventId kMsgAckEvent = kCmdEvents + 1;  // an outgoing command 22's awaited packet acknowledged
constexpr EventId ChanAckEvent(int c) { return static_cast<EventId>(kMsgAckEvent + 1 + c); }
constexpr EventId ChanDataEvent(int c) { return static_cast<EventId>(ChanAckEvent(kChannels) + c); }
constexpr int kPortEvents = ChanDataEvent(kChannels);
constexpr EventId kBcastAckEvent = static_cast<EventId>(kPortEvents);
constexpr EventId kBcastDataEvent = static_cast<EventId>(kPortEvents + 1);
static_assert(kBcastDataEvent < 127, "event numbers fit their type");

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
  Status,         // the terminal's status for the command
  Refusal,        // a non-zero status refuses an incoming file
  FileBlocks,     // one acknowledgement per outgoing file block (9, 23)
  MessageBlocks,  // one acknowledgement per outgoing command-22 packet
};

// Where a link error and an acknowledgement's status of the code go: the
// port's result of a claimed command, the message senders' or the channel
// exchange's result (both apart from a command's), or the library-wide
// broadcast result.
enum class Lane : uint8_t { Command, Message, Channel, Broadcast };

struct CommandRow {
  Cmd code{};
  DataRule data = DataRule::Reply;
  AsmKind assembly = AsmKind::File;  // for DataRule::Assembled
  EventId dataEvent = kNoEvent;      // set when the data answer is complete (or its assembly ends)
  AckRule ack = AckRule::Status;
  EventId ackEvent = kNoEvent;   // set by the last acknowledgement (AckRule::Status)
  EventId waitEvent = kNoEvent;  // what the command's operation waits on; for
                                 // block acknowledgements also the completion event
  std::array<EventId, 5> onLinkError{kNoEvent, kNoEvent, kNoEvent, kNoEvent, kNoEvent};
  Lane lane = Lane::Command;
};

namespace table_rows {
constexpr std::array<EventId, 5> Wake(EventId a, EventId b = kNoEvent, EventId c = kNoEvent, EventId d = kNoEvent,
                                      EventId e = kNoEvent) {
  return {a, b, c, d, e};
}
// A request answered by a data packet.
constexpr CommandRow DataAnswer(Cmd code, CmdEv ev) {
  return {code, DataRule::Reply, AsmKind::File, Ev(ev), AckRule::Status, kNoEvent, Ev(ev), Wake(Ev(ev))};
}
// A request answered by an acknowledgement.
constexpr CommandRow AckAnswer(Cmd code, CmdEv ev) {
  return {code, DataRule::Reply, AsmKind::File, kNoEvent, AckRule::Status, Ev(ev), Ev(ev), Wake(Ev(ev))};
}
constexpr CommandRow Channel(int c, DataRule data, AsmKind kind = AsmKind::File) {
  return {ChannelCmd(c),
          data,
          kind,
          ChanDataEvent(c),
          AckRule::Status,
          ChanAckEvent(c),
          kNoEvent,
          Wake(ChanAckEvent(c), ChanDataEvent(c)),
          Lane::Channel};
}
}  // namespace table_rows

inline constexpr CommandRow kCommandTable[] = {
    table_rows::DataAnswer(Cmd::DiskSize, CmdEv::DiskSize),
    {Cmd::DirDisk, DataRule::Listing, AsmKind::File, Ev(CmdEv::DirDisk), AckRule::Status, kNoEvent, Ev(CmdEv::DirDisk),
     table_rows::Wake(Ev(CmdEv::DirDisk))},
    table_rows::DataAnswer(Cmd::FormatDisk, CmdEv::FormatDisk),  // first byte a status
    table_rows::AckAnswer(Cmd::CreateFolder, CmdEv::CreateFolder),
    table_rows::AckAnswer(Cmd::DeleteFolder, CmdEv::DeleteFolder),
    table_rows::AckAnswer(Cmd::RenameFile, CmdEv::RenameFile),
    table_rows::AckAnswer(Cmd::DeleteFile, CmdEv::DeleteFile),
    // Upload: the file comes as command-8 data; an acknowledgement refuses it.
    {Cmd::Upload, DataRule::Assembled, AsmKind::File, Ev(CmdEv::Upload), AckRule::Refusal, kNoEvent, Ev(CmdEv::Upload),
     table_rows::Wake(Ev(CmdEv::Upload))},
    // Download: every block acknowledged.
    {Cmd::Download, DataRule::Reply, AsmKind::File, kNoEvent, AckRule::FileBlocks, kNoEvent, Ev(CmdEv::Download),
     table_rows::Wake(kFileAckEvent, Ev(CmdEv::Download))},
    table_rows::DataAnswer(Cmd::ProtocolVersion, CmdEv::ProtocolVersion),
    table_rows::DataAnswer(Cmd::Information, CmdEv::Information),
    table_rows::AckAnswer(Cmd::SetTime, CmdEv::SetTime),
    table_rows::AckAnswer(Cmd::SetAgentId, CmdEv::SetAgentId),
    table_rows::AckAnswer(Cmd::SetServiceId, CmdEv::SetServiceId),
    table_rows::DataAnswer(Cmd::GetServiceId, CmdEv::GetServiceId),
    // Messages: sent ones acknowledged per packet (one event for a message,
    // one for scanner input); the terminal's own arrive as data.
    {Cmd::Message, DataRule::Assembled, AsmKind::Message, kNoEvent, AckRule::MessageBlocks, kNoEvent,
     Ev(CmdEv::Message), table_rows::Wake(kMsgAckEvent, Ev(CmdEv::Message), Ev(CmdEv::ScanInput)), Lane::Message},
    // Firmware: every block acknowledged, then a final data packet when installed.
    {Cmd::Firmware, DataRule::Reply, AsmKind::File, Ev(CmdEv::Firmware), AckRule::FileBlocks, kNoEvent,
     Ev(CmdEv::Firmware), table_rows::Wake(kFileAckEvent, Ev(CmdEv::Firmware))},
    // Sent by the terminal on its own; nothing waits on it.
    {Cmd::TerminalNotice, DataRule::Reply, AsmKind::File, Ev(CmdEv::TerminalNotice), AckRule::Status, kNoEvent,
     kNoEvent, table_rows::Wake(Ev(CmdEv::TerminalNotice))},
    // Reported by the transport with a link error: every transfer waiter.
    {Cmd::LinkLoss, DataRule::Reply, AsmKind::File, kNoEvent, AckRule::Status, kNoEvent, kNoEvent,
     table_rows::Wake(kFileAckEvent, Ev(CmdEv::Upload), Ev(CmdEv::Download), Ev(CmdEv::Firmware),
                      Ev(CmdEv::ScanInput))},
    table_rows::Channel(0, DataRule::ChannelReply),
    table_rows::Channel(1, DataRule::Assembled, AsmKind::Chan161),
    table_rows::Channel(2, DataRule::ChannelReply),
    table_rows::Channel(3, DataRule::Assembled, AsmKind::Chan163),
    table_rows::Channel(4, DataRule::Assembled, AsmKind::Chan164),
    table_rows::Channel(5, DataRule::ChannelReply),
    table_rows::Channel(6, DataRule::ChannelReply),
    table_rows::Channel(7, DataRule::ChannelReply),
    table_rows::Channel(8, DataRule::ChannelReply),
    // Broadcast: library-wide events.
    {Cmd::Broadcast, DataRule::Assembled, AsmKind::Broadcast, kBcastDataEvent, AckRule::Status, kBcastAckEvent,
     kNoEvent, table_rows::Wake(kBcastAckEvent, kBcastDataEvent), Lane::Broadcast},
};

// A code outside the table: its data goes to the reply area and wakes nothing.
inline constexpr CommandRow kUnlistedCommand{};

namespace table_rows {
constexpr std::array<int16_t, 256> MakeIndex() {
  std::array<int16_t, 256> index{};
  for (auto& i : index) i = -1;
  for (std::size_t r = 0; r < std::size(kCommandTable); ++r)
    index[CodeOf(kCommandTable[r].code)] = static_cast<int16_t>(r);
  return index;
}
inline constexpr std::array<int16_t, 256> kIndex = MakeIndex();

constexpr bool CodesUnique() {
  for (std::size_t a = 0; a < std::size(kCommandTable); ++a)
    for (std::size_t b = a + 1; b < std::size(kCommandTable); ++b)
      if (kCommandTable[a].code == kCommandTable[b].code) return false;
  return true;
}
static_assert(CodesUnique(), "one row per command code");

constexpr bool EventInRange(EventId e) { return e == kNoEvent || (e >= 0 && e <= kBcastDataEvent); }
constexpr bool EventsInRange() {
  for (const CommandRow& r : kCommandTable) {
    if (!EventInRange(r.dataEvent) || !EventInRange(r.ackEvent) || !EventInRange(r.waitEvent)) return false;
    for (EventId e : r.onLinkError)
      if (!EventInRange(e)) return false;
  }
  return true;
}
static_assert(EventsInRange(), "every event of a row is a receiver's event");

// The events a row sets or waits on belong to that row alone: a command that
// shared another's event would be woken by the other's answer. (A link error
// may wake other rows' waiters; that is what onLinkError is for.)
constexpr bool OwnsEvent(const CommandRow& r, EventId e) {
  return e != kNoEvent && (r.dataEvent == e || r.ackEvent == e || r.waitEvent == e);
}
constexpr bool EventsNotShared() {
  for (std::size_t a = 0; a < std::size(kCommandTable); ++a)
    for (std::size_t b = a + 1; b < std::size(kCommandTable); ++b)
      for (EventId e : {kCommandTable[a].dataEvent, kCommandTable[a].ackEvent, kCommandTable[a].waitEvent})
        if (OwnsEvent(kCommandTable[b], e)) return false;
  return true;
}
static_assert(EventsNotShared(), "no two rows set or wait on one event");

// The channel rows carry their channel's events and lane.
constexpr bool ChannelRowsMatch() {
  for (const CommandRow& r : kCommandTable) {
    if (!IsChannel(CodeOf(r.code))) continue;
    const int c = ChannelOf(CodeOf(r.code));
    if (r.lane != Lane::Channel || r.ackEvent != ChanAckEvent(c) || r.dataEvent != ChanDataEvent(c)) return false;
  }
  return true;
}
static_assert(ChannelRowsMatch(), "a channel row's events are its channel's");
}  // namespace table_rows

constexpr const CommandRow& Command(uint8_t code) {
  const int16_t r = table_rows::kIndex[code];
  return r < 0 ? kUnlistedCommand : kCommandTable[r];
}
constexpr const CommandRow& Command(Cmd code) { return Command(CodeOf(code)); }

// The code the transport reports a link error with when the link itself is
// lost rather than one command failing.
constexpr uint8_t kLinkLossCode = CodeOf(Cmd::LinkLoss);

}  // namespace hx
