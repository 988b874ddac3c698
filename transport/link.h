// One link as both backends see it: what the library's calls read and change
// (errors, the send queue, the resend history, the read event), guarded by
// the link's mutex, and the backend's I/O part (LinkIo) that owns the
// descriptor or handle. The front (front.h) finds links by handle and works on
// them under their mutex; a backend's I/O thread does the same.
//   Link::Send      queues a packet and lets the backend write it at once
//   Link::Lose      makes the link lost: the queue goes, the read event is set,
//                   the end of an accepted connection is reported
//   Link::Finish    ends the link for good
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "transport/resend_history.h"

namespace hxt {

class WifiReports;
struct Link;

struct OutPacket {
  std::vector<uint8_t> bytes;
  std::size_t offset = 0;  // bytes already written
  bool started = false;    // handed to a write: a purge leaves it, cutting it would break the framing
};

// The backend's side of one link. Every call comes under the link's mutex.
class LinkIo {
 public:
  virtual ~LinkIo() = default;  // closes what is still open

  // The link is complete (its handle is set): starts watching it. False when
  // it cannot be served; the caller then drops it.
  virtual bool Start(Link& link) = 0;
  // Writes what it can of a packet at once, from the caller's thread, when
  // nothing is queued: bytes written in *done, or a transport error.
  virtual int32_t WriteNow(Link& link, const uint8_t* p, std::size_t n, std::size_t* done) {
    (void)link, (void)p, (void)n;
    *done = 0;
    return 0;
  }
  // Packets wait in link.queue: writes or arms the writing of the head.
  virtual void Flush(Link& link) = 0;
  // Received bytes held for the reader.
  virtual std::size_t Kept() const = 0;
  // Copies up to n received bytes out; returns how many.
  virtual std::size_t Take(Link& link, uint8_t* out, std::size_t n) = 0;
  // Drops what was received.
  virtual void Drop(Link& link) = 0;
  // After the reader took or dropped bytes.
  virtual void AfterTake(Link& link) { (void)link; }
  // The read event changes from link.readEvent to ev (either may be null).
  virtual void BindReadEvent(Link& link, hx::Event* ev) { (void)link, (void)ev; }
  virtual int32_t SetParams(int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow) = 0;
  // The link became lost: stop its I/O; the descriptor stays until Finish.
  virtual void Lost(Link& link) = 0;
  // Ends the link's I/O for good and closes it.
  virtual void Finish(Link& link) = 0;
};

struct Link {
  // Fixed before the link is published.
  int32_t handle = 0;
  int32_t kind = 0;
  bool accepted = false;
  std::string address;             // peer of an accepted connection
  std::string device;              // a line's device, so one line is not opened twice
  WifiReports* reports = nullptr;  // accepted connections: where their end is reported

  std::mutex m;  // everything below
  std::unique_ptr<LinkIo> io;
  bool closing = false;
  bool lost = false;
  int32_t lossCause = 0;
  int32_t errCode = 0;
  int32_t errCommand = 0;
  bool errTaken = false;  // the receiver has reset its read state after seeing the error
  bool closeReported = false;
  std::deque<OutPacket> queue;
  ResendHistory resend;  // sent packets kept for resends
  hx::Event* readEvent = nullptr;
  int32_t transStatus = 0;
  // While an I/O thread serves the link it sets the read event only once it
  // has let go of m (the reader it wakes takes m at once): UpdateReadEvent
  // leaves the event in wakeDue and TakeWake hands it over, counted in
  // waking until set. The read event is not changed or dropped while a wake
  // is in flight.
  bool deferWake = false;
  hx::Event* wakeDue = nullptr;
  std::atomic<int32_t> waking{0};

  std::size_t RxAvail() const { return io->Kept(); }
  bool ErrorWaiting() const { return errCode != 0 && !errTaken; }
  bool Waiting() const { return RxAvail() > 0 || ErrorWaiting(); }

  void UpdateReadEvent();
  // The read event to set after m is released (then WakeDone), or null.
  hx::Event* TakeWake();
  void WakeDone() { waking.fetch_sub(1); }
  // Registers ev (null: none) as the read event.
  void BindReadEvent(hx::Event* ev);
  // 0 queued (or written), else a transport error.
  int32_t Send(const uint8_t* p, std::size_t n);
  void Lose(int32_t cause);
  void Finish();
};

}  // namespace hxt
