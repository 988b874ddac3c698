// One link over a descriptor (a TCP connection or a tty).
//   Link          its state under one mutex: descriptor, loss, send queue,
//                 sent-packet history for resends, receive buffer, read event
//   Link::Send    the fast path: write from the caller's thread when nothing
//                 is queued, else queue (the I/O thread drains the queue)
//   RunIo         the link's I/O thread: reads into the buffer, drains the queue
// Every descriptor operation happens under the link's mutex on a non-blocking
// descriptor, so a sender writes straight from its own thread while the I/O
// thread reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace hxt {

struct OutPacket {
  std::vector<uint8_t> bytes;
  std::size_t offset = 0;  // bytes already written; the head packet may be part-written
};

struct Link {
  // Fixed before the link is published.
  int32_t handle = 0;
  int32_t kind = 0;
  bool accepted = false;
  bool socket = false;
  std::string address;  // peer of an accepted connection
  uint64_t device = 0;

  std::mutex m;  // everything below
  int fd = -1;
  int wakeFd = -1;
  bool closing = false;
  bool lost = false;
  int32_t lossCause = 0;
  int32_t errCode = 0;
  int32_t errCommand = 0;
  bool errTaken = false;  // the receiver has reset its read state after seeing the error
  bool closeReported = false;
  bool hangup = false;  // hang-up seen while the receive buffer was full
  std::deque<OutPacket> queue;
  std::deque<std::vector<uint8_t>> recent;
  std::size_t recentBytes = 0;
  std::deque<std::vector<uint8_t>> rx;  // one piece per read of the descriptor
  std::size_t rxHead = 0;                // bytes of rx.front() already taken
  std::size_t rxBytes = 0;
  bool rxPaused = false;  // buffer was full: reading resumes once half of it is taken
  hx::Event* readEvent = nullptr;
  int32_t transStatus = 0;
  std::thread io;

  std::size_t RxAvail() const { return rxBytes; }
  bool ErrorWaiting() const { return errCode != 0 && !errTaken; }
  bool Waiting() const { return RxAvail() > 0 || ErrorWaiting(); }

  void UpdateReadEvent();
  ssize_t WriteSome(const uint8_t* p, std::size_t n);
  // The descriptor stays open until the I/O thread leaves (it may be polling it).
  void Lose(int32_t cause);
  void Flush();
  // Writes at once when nothing waits before the packet, else queues it.
  int32_t Send(const uint8_t* p, std::size_t n);
  // Keeps the last packets, and the current message up to a size, for resends.
  void Remember(const uint8_t* p, std::size_t n);
  // The latest sent packet whose header bytes 3 on match the resend key; null if none.
  const std::vector<uint8_t>* FindResend(const uint8_t* resendKey) const;
  void Append(const uint8_t* p, std::size_t n);
  // Copies up to n waiting bytes out; returns how many.
  std::size_t Take(uint8_t* out, std::size_t n);
  // After bytes were taken: a paused reader goes on once there is room for long reads.
  void ResumeIfRoom();
  void DropReceived();
};

// Header bytes 3 on of packet equal key's n bytes.
bool MatchesAt3(const std::vector<uint8_t>& packet, const uint8_t* key, std::size_t n);

// The body of a link's I/O thread: runs until the link closes or is lost. A lost
// link's descriptor is closed on the way out. Returns true when the link was an
// accepted connection that was lost (not closed) and its end is to be reported.
bool RunIo(Link& link);

}  // namespace hxt
