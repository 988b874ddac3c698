// What the receiver hands upward, declared here and implemented above
// protocol/: complete terminal messages go to a message sink (the inbox), the
// packets of an incoming file and the acknowledgements of outgoing file blocks
// go to a transfer sink (the port's transfer state).
#pragma once

#include <cstdint>

#include "protocol/command_table.h"

namespace hx {

// Longest terminal message (command 22) the receiver keeps: the rest of a
// longer one is cut.
constexpr uint32_t kMaxMessageBytes = 3000;

class IMessageSink {
 public:
  // A complete command-22 message from the terminal; called on the receive
  // thread, without any receiver lock held.
  virtual void MessageArrived(const uint8_t* data, uint32_t length) = 0;

 protected:
  ~IMessageSink() = default;
};

// One acknowledgement of an outgoing file block (command 9 or 23).
struct BlockAck {
  Cmd code = Cmd::Download;
  uint32_t sequence = 0;
  uint32_t total = 0;
  uint8_t status = 0;
  int8_t attempt = 0;    // attempts the terminal counted for the block
  bool awaited = false;  // the block the sender is waiting on
};

// What the receiver does about it, in this order: store result (when not 0),
// ask the transport to resend the refused block (a failure makes the result
// 2509 and ends the transfer), store 2809 when cancelled, then set the events.
struct BlockAckAction {
  int32_t result = 0;
  bool resend = false;
  bool cancelled = false;
  bool done = false;        // wake the transfer's completion event
  bool wakeSender = false;  // wake the sender waiting on this block
};

// FileData's answer when no upload has a local file open: the packet belongs
// to no transfer (a late one of an upload that has ended).
constexpr int32_t kNoLocalFile = -1;

class ITransferSink {
 public:
  // An incoming file (command 8), on the receive thread under its assembly's lock.
  // True while an upload has its local file open, the only time file packets are taken.
  virtual bool HasLocalFile() = 0;
  // True when the user has cancelled the transfer.
  virtual bool Cancelled() = 0;
  // The first packet has come: the file has total packets.
  virtual void FileBegun(uint32_t total) = 0;
  // The payload of packet sequence, in order: 0, 2804 when the write fails,
  // or kNoLocalFile when the file was closed meanwhile.
  virtual int32_t FileData(const uint8_t* data, uint32_t length, uint32_t sequence) = 0;

  // An acknowledgement of an outgoing file block.
  virtual BlockAckAction BlockAcknowledged(const BlockAck& ack) = 0;

 protected:
  ~ITransferSink() = default;
};

}  // namespace hx
