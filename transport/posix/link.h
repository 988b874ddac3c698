// One link over a descriptor (a TCP connection or a tty), without a thread of
// its own:
//   Link::Send      the fast path: written from the caller's thread when
//                   nothing is queued, else queued for the event loop
//   Link::Flush     the event loop writes the queue when there is room
//   Link::Read      the reader takes leftover bytes, then reads the descriptor
//                   directly on its own thread
//   Link::Hangup    the event loop saw the end: it keeps the last bytes and
//                   makes the link lost
//   Link::BindReadEvent  the reader's event waits on the descriptor itself
// State lives under the link's mutex; every descriptor operation happens
// under it on a non-blocking descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "transport/resend_history.h"

namespace hxt {

class EventLoop;
class WifiReports;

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
  EventLoop* loop = nullptr;
  WifiReports* reports = nullptr;  // accepted connections: where their end is reported

  std::mutex m;  // everything below
  int fd = -1;
  bool closing = false;
  bool lost = false;
  bool watched = false;   // registered with the event loop
  bool watchOut = false;  // ... for room to write
  int32_t lossCause = 0;
  int32_t errCode = 0;
  int32_t errCommand = 0;
  bool errTaken = false;  // the receiver has reset its read state after seeing the error
  bool closeReported = false;
  std::deque<OutPacket> queue;
  ResendHistory resend;     // sent packets kept for resends
  std::vector<uint8_t> rx;  // bytes kept when the end came before they were read; empty until then
  std::size_t rxHead = 0;
  hx::Event* readEvent = nullptr;
  int32_t transStatus = 0;

  std::size_t RxAvail() const { return rx.size() - rxHead; }
  bool ErrorWaiting() const { return errCode != 0 && !errTaken; }
  bool Waiting() const { return RxAvail() > 0 || ErrorWaiting(); }

  // The event loop's registration for the link's current state.
  uint32_t LoopEvents() const;
  void UpdateReadEvent();
  // Registers ev (null: none) as the read event, bound to the descriptor while the link is healthy.
  void BindReadEvent(hx::Event* ev);
  ssize_t WriteSome(const uint8_t* p, std::size_t n);
  // Makes the link lost: the loop forgets it, the read event is set, the end reported.
  void Lose(int32_t cause);
  void Flush();
  int32_t Send(const uint8_t* p, std::size_t n);
  // Copies up to n waiting bytes out: kept ones, then from the descriptor. Returns how many.
  std::size_t Read(uint8_t* out, std::size_t n);
  // The end or a failure was seen: keeps what is still readable (up to the
  // buffer bound) and makes the link lost.
  void Hangup(std::vector<uint8_t>& scratch);
  // Drops kept and readable bytes (up to the buffer bound).
  void DropReceived();
  // Ends the link for good: forgets it, unbinds the event, closes the descriptor.
  void Finish();
};

}  // namespace hxt
