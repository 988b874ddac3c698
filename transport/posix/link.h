// One link's descriptor (a TCP connection or a tty), without a thread of its own:
//   PosixLink::WriteNow  the fast path: written from the caller's thread when
//                        nothing is queued
//   PosixLink::Flush     writes the queue while there is room, else has the
//                        event loop watch for room
//   PosixLink::Take      the reader takes kept bytes, then reads the
//                        descriptor directly on its own thread
//   PosixLink::Hangup    the event loop saw the end: it keeps the last bytes
//                        and makes the link lost
//   PosixLink::BindReadEvent  the reader's event waits on the descriptor itself
// Every call comes under the link's mutex, on a non-blocking descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/link.h"

namespace hxt {

class EventLoop;

class PosixLink final : public LinkIo {
 public:
  PosixLink(EventLoop* loop, int fd, bool socket) : loop_(loop), fd_(fd), socket_(socket) {}
  ~PosixLink() override;

  bool Start(Link& link) override;
  int32_t WriteNow(Link& link, const uint8_t* p, std::size_t n, std::size_t* done) override;
  void Flush(Link& link) override;
  std::size_t Kept() const override { return rx_.size() - rxHead_; }
  std::size_t Take(Link& link, uint8_t* out, std::size_t n) override;
  void Drop(Link& link) override;
  void BindReadEvent(Link& link, hx::Event* ev) override;
  int32_t SetParams(int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow) override;
  void Lost(Link& link) override;
  void Finish(Link& link) override;

  // The event loop's: what it saw on the descriptor (epoll events).
  void Serve(Link& link, uint32_t events, std::vector<uint8_t>& scratch);

 private:
  uint32_t LoopEvents(const Link& link) const;
  ssize_t WriteSome(const uint8_t* p, std::size_t n);
  ssize_t ReadSome(uint8_t* p, std::size_t n);
  // The end or a failure was seen: keeps what is still readable (up to the
  // buffer bound) and makes the link lost.
  void Hangup(Link& link, std::vector<uint8_t>& scratch);
  void Unwatch();

  EventLoop* loop_;
  int fd_;
  bool socket_;
  bool watched_ = false;     // registered with the event loop
  bool watchOut_ = false;    // ... for room to write
  std::vector<uint8_t> rx_;  // bytes kept when the end came before they were read; empty until then
  std::size_t rxHead_ = 0;
};

}  // namespace hxt
