// The simulated terminal: takes request packets and gives the answer packets a
// terminal would send, with scripted faults applied. It knows no link; a
// Session (sim/session.h) carries its packets over a socket or a pty.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sim/storage.h"

namespace hxsim {

// Faults, for tests and for trying a host against a misbehaving terminal. The
// random ones draw from a generator seeded with `seed`, so a run replays.
struct FaultPlan {
  std::map<uint8_t, uint8_t> refuse;  // command -> status it is refused with
  std::set<uint8_t> silent;           // commands left unanswered
  std::map<uint8_t, int32_t> delayMs; // command -> delay before its answer
  // Multi-packet answers only: packets (by sequence) never sent, a chance of
  // dropping each packet, and sending the packets in shuffled order.
  std::set<uint32_t> dropSequences;
  double dropRate = 0.0;
  bool reorder = false;
  // Close the link once this many packets have been sent (0: never).
  uint32_t closeAfterPackets = 0;
  uint64_t seed = 1;
};

struct TerminalConfig {
  std::filesystem::path root;      // one sub-folder per disk: "0", "1", ...
  int32_t disks = 2;
  uint32_t capacityKiB = 65536;    // the total of command 1, per disk
  int8_t version[2] = {2, 1};      // command 16
  // Command 17: model, serial number, firmware version, hardware revision,
  // boot loader version, memory, maker, build date (20 bytes each, zero-padded).
  std::array<std::string, 8> info{"HX-SIM 100", "SIM0000001", "FW 1.00", "HW A1",
                                  "BOOT 1.0",   "RAM 8192 KIB", "HEXLANE", "20260101"};
  std::string serviceId = "00000000";  // 8 bytes
  std::string serviceId2;              // 0 to 8 bytes
  FaultPlan faults;
};

// What the terminal sends for one request.
struct Answer {
  std::vector<std::vector<uint8_t>> packets;
  int32_t delayMs = 0;    // wait this long before sending
  bool closeLink = false; // close the link after sending the packets
};

class Terminal {
 public:
  explicit Terminal(TerminalConfig config);

  // Creates the disk folders; false with a reason when the root is unusable.
  bool Prepare(std::string* error);

  // Answers one whole request packet (header and payload). Packets that are
  // not requests (acknowledgements, bad lengths, sequence past total) and
  // commands the terminal does not know get no answer.
  Answer Handle(const uint8_t* packet, size_t length);

  // State that the commands set, for tests. Thread-safe.
  int64_t ClockOffsetSeconds() const;
  std::string AgentId(int which) const;    // which: 0 or 1
  std::string ServiceId(int which) const;  // which: 0 or 1
  uint32_t PacketsSent() const;
  // The last request of a known command (answered or not), whole.
  std::vector<uint8_t> LastRequest() const;
  void SetFaults(const FaultPlan& faults);

  Storage& Disk() { return storage_; }

 private:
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

  void ApplyMultiPacketFaults(std::vector<std::vector<uint8_t>>* packets);
  void ApplyCloseAfter(Answer* answer);

  mutable std::mutex mutex_;
  TerminalConfig config_;
  Storage storage_;
  std::mt19937_64 rng_;
  int64_t clockOffset_ = 0;
  std::string agentId_[2];
  std::string serviceId_[2];
  uint32_t packetsSent_ = 0;
  std::vector<uint8_t> lastRequest_;
};

// Reads a counted path (u16 LE length, then the text) at offset; false when
// the payload is too short.
bool ReadCountedPath(const std::vector<uint8_t>& payload, size_t offset, std::string* path,
                     size_t* next = nullptr);

}  // namespace hxsim
