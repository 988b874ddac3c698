// The simulated terminal: takes request packets and gives the answer packets a
// terminal would send, with the faults and traffic of sim/plans.h applied. It
// knows no link; a Session (sim/session.h) carries its packets over a socket
// or a pty.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/plans.h"
#include "sim/storage.h"
#include "sim/wire.h"

namespace hxsim {

struct TerminalConfig {
  std::filesystem::path root;  // one sub-folder per disk: "0", "1", ...
  int32_t disks = 2;
  uint32_t capacityKiB = 65536;  // the total of command 1, per disk
  int8_t version[2] = {2, 1};    // command 16
  // Command 17: model, serial number, firmware version, hardware revision,
  // boot loader version, memory, maker, build date (20 bytes each, zero-padded).
  std::array<std::string, 8> info{"HX-SIM 100", "SIM0000001",   "FW 1.00", "HW A1",
                                  "BOOT 1.0",   "RAM 8192 KIB", "HEXLANE", "20260101"};
  std::string serviceId = "00000000";  // 8 bytes
  std::string serviceId2;              // 0 to 8 bytes
  FaultPlan faults;
  TrafficPlan traffic;
};

// What the terminal sends for one request.
struct Answer {
  std::vector<wire::Packet> packets;
  int32_t delayMs = 0;     // wait this long before sending
  bool closeLink = false;  // close the link after sending the packets
};

class Terminal {
 public:
  explicit Terminal(TerminalConfig config);
  ~Terminal();  // drops a file still being stored
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Creates the disk folders; false with a reason when the root is unusable.
  bool Prepare(std::string* error);

  // Answers one whole request packet (header and payload). Packets that are
  // not requests (acknowledgements, bad lengths, sequence past total) and
  // commands the terminal does not know get no answer.
  Answer Handle(const uint8_t* packet, size_t length);

  // Packets the terminal sends later or of its own accord (the final packet of
  // a firmware upgrade, ...) wait in an outbox with the time they are due. A
  // session attaches with a wake-up that is called whenever the outbox gets a
  // packet, asks how long it may sleep (-1: until woken) and takes what is due.
  void Attach(const void* session, std::function<void()> wake);
  void Detach(const void* session);
  int32_t MsUntilDue() const;
  Answer TakeDue();

  // Sends now, through the attached session: a message (22), data on a
  // channel (160 to 168, 176). Multi-packet sends get the multi-packet faults.
  // False (nothing sent) for a code that is not a channel.
  void SendMessage(const MessageSpec& message);
  bool SendChannelData(uint8_t code, const std::vector<uint8_t>& data);
  void SetTraffic(const TrafficPlan& traffic);  // the timer and script restart with the next link

  // The complete command-22 records the host sent (messages and scanner
  // input), oldest first, and the complete messages it sent on a channel.
  // The last 1000 of each are kept.
  std::vector<std::vector<uint8_t>> ReceivedMessages() const;
  std::vector<std::vector<uint8_t>> ChannelReceived(uint8_t code) const;

  // State that the commands set, for tests. Thread-safe.
  int64_t ClockOffsetSeconds() const;
  std::string AgentId(int which) const;    // which: 0 or 1
  std::string ServiceId(int which) const;  // which: 0 or 1
  uint32_t PacketsSent() const;            // on the current link (since the last Attach)
  // The last request of a known command (answered or not), whole.
  std::vector<uint8_t> LastRequest() const;
  void SetFaults(const FaultPlan& faults);
  // The option byte that the last command-9 store of this file carried.
  std::optional<uint8_t> FileOption(std::string_view path) const;
  // The last complete firmware image (command 23) and how many have arrived.
  std::vector<uint8_t> FirmwareImage() const;
  uint32_t FirmwareCount() const;

  Storage& Disk() { return storage_; }

 private:
  using Clock = std::chrono::steady_clock;
  // kStatusData: a data answer whose first byte is a status (format).
  enum class Kind { kData, kStatusData, kListing, kAck };
  struct Reply {
    uint8_t status = kStatusOk;  // for acknowledgements
    std::vector<uint8_t> data;   // for data answers and listings
  };
  using Handler = Reply (Terminal::*)(const std::vector<uint8_t>& payload);
  struct CommandEntry {
    uint8_t code;
    Kind kind;
    Handler handler;
  };
  static const CommandEntry kCommands[];

  Reply DiskSize(const std::vector<uint8_t>& p);
  Reply Listing(const std::vector<uint8_t>& p);
  Reply Format(const std::vector<uint8_t>& p);
  Reply CreateFolder(const std::vector<uint8_t>& p);
  Reply DeleteFolder(const std::vector<uint8_t>& p);
  Reply RenameFile(const std::vector<uint8_t>& p);
  Reply DeleteFile(const std::vector<uint8_t>& p);
  Reply ProtocolVersion(const std::vector<uint8_t>& p);
  Reply Information(const std::vector<uint8_t>& p);
  Reply SetTime(const std::vector<uint8_t>& p);
  Reply SetAgentId(const std::vector<uint8_t>& p);
  Reply SetServiceId(const std::vector<uint8_t>& p);
  Reply GetServiceId(const std::vector<uint8_t>& p);

  // Commands answered per packet, with the header at hand.
  using PacketHandler = Answer (Terminal::*)(const wire::Header& h, const std::vector<uint8_t>& payload);
  static PacketHandler FindPacketHandler(uint8_t code);
  Answer SendFile(const wire::Header& h, const std::vector<uint8_t>& p);           // 8
  Answer StoreFilePacket(const wire::Header& h, const std::vector<uint8_t>& p);    // 9
  Answer FirmwarePacket(const wire::Header& h, const std::vector<uint8_t>& p);     // 23
  Answer HostMessagePacket(const wire::Header& h, const std::vector<uint8_t>& p);  // 22
  Answer ChannelPacket(const wire::Header& h, const std::vector<uint8_t>& p);      // 160-168, 176
  void StartTraffic();  // a link has started: the timer and script from now
  void QueueMessage(const MessageSpec& message, int32_t afterMs, std::mt19937_64& rng);
  void QueueChannel(uint8_t code, const std::vector<uint8_t>& data, int32_t afterMs, std::mt19937_64& rng);
  void TimedMessagesDue(Clock::time_point now);
  uint8_t BeginStore(const wire::Header& h, const std::vector<uint8_t>& p);
  uint8_t ContinueStore(const wire::Header& h, const std::vector<uint8_t>& p);
  void AbandonStore();

  // An acknowledgement; refusals count in the attempt byte per command and sequence.
  Answer AckAnswer(const wire::Header& h, uint8_t status);
  // True (with the status) when a PacketRefusal takes this packet.
  bool RefusedByPlan(const wire::Header& h, uint8_t* status);
  void Schedule(std::vector<wire::Packet> packets, int32_t afterMs);
  // Answers draw from rng_; what the terminal sends of its own accord from
  // trafficRng_, so that its timing does not change the answers' faults.
  void ApplyMultiPacketFaults(uint8_t code, std::vector<wire::Packet>* packets, std::mt19937_64& rng);
  void ApplyCloseAfter(Answer* answer);

  mutable std::mutex mutex_;
  TerminalConfig config_;
  Storage storage_;
  std::mt19937_64 rng_;
  std::mt19937_64 trafficRng_;
  int64_t clockOffset_ = 0;
  std::string agentId_[2];
  std::string serviceId_[2];
  uint32_t packetsSent_ = 0;
  std::vector<uint8_t> lastRequest_;

  std::multimap<Clock::time_point, wire::Packet> outbox_;  // equal times keep their order
  std::optional<Clock::time_point> nextTimed_;             // the next timed message
  uint32_t timedSent_ = 0;
  std::map<const void*, std::function<void()>> wakes_;
  std::map<std::pair<uint8_t, uint32_t>, uint32_t> refusedSoFar_;  // by command and sequence
  std::vector<uint32_t> planRefusalsUsed_;                         // per FaultPlan::refusePackets entry

  // A file the host is storing (command 9), written to a hidden file next to
  // its place and moved there when the last block is in.
  struct IncomingFile {
    bool active = false;
    std::filesystem::path host, temp;
    std::FILE* out = nullptr;
    uint32_t total = 0, next = 0;
    uint64_t size = 0, received = 0;
    int64_t mtime = 0;
    uint8_t option = 0;
    uint64_t flipAt = UINT64_MAX;  // the byte flipStoredByte changes, or none
  } in_;
  std::map<std::string, uint8_t> options_;  // host path -> option byte

  struct IncomingImage {
    bool active = false;
    uint32_t total = 0, next = 0;
    std::vector<uint8_t> bytes;
  } image_;
  std::vector<uint8_t> firmware_;
  uint32_t firmwareCount_ = 0;

  // Messages the host sends on 22 and on the channels, assembled in order.
  struct Incoming {
    uint32_t total = 0, next = 0;
    std::vector<uint8_t> bytes;
  };
  Incoming hostMessage_;
  std::map<uint8_t, Incoming> channelIn_;
  std::vector<std::vector<uint8_t>> received_;
  std::map<uint8_t, std::vector<std::vector<uint8_t>>> channelReceived_;
};

// Reads a counted path (u16 LE length, then the text) at offset; false when
// the payload is too short.
bool ReadCountedPath(const std::vector<uint8_t>& payload, size_t offset, std::string* path, size_t* next = nullptr);

// "YYYYMMDDhhmmss" as local time, in seconds since 1970; false when the 14
// bytes are not a valid time.
bool ParseTimeRecord(const uint8_t* record, int64_t* out);

}  // namespace hxsim
