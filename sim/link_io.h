// The simulator's end of one link and the two signals its session waits on
// beside it (stop, and a packet in the terminal's outbox): descriptors and
// poll on POSIX systems, a Winsock socket and events on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace hxsim {

class LinkIo {
 public:
  // Takes fd over (closed on failure too); null when the signals cannot be made.
  static std::unique_ptr<LinkIo> Open(int fd);
  virtual ~LinkIo() = default;  // closes whatever is still open

  enum Ready : unsigned { kStopped = 1, kReadable = 2, kWoken = 4 };
  // What is ready after at most timeoutMs (negative: no limit); 0 on time-out.
  // A wake-up is consumed by the wait that reports it.
  virtual unsigned Wait(int32_t timeoutMs) = 0;
  // Bytes read (> 0); 0 when the peer closed or the link failed; -1 when
  // nothing is there yet.
  virtual long Read(uint8_t* buf, size_t cap) = 0;
  // Writes everything; false when the link failed or Stop came first.
  virtual bool WriteAll(const uint8_t* data, size_t len) = 0;
  // Sleeps ms; false when Stop came meanwhile.
  virtual bool Pause(int32_t ms) = 0;
  // Closes the link itself (the peer sees the close); the signals stay.
  virtual void Close() = 0;
  // Both may be called from any thread at any time.
  virtual void Wake() = 0;
  virtual void Stop() = 0;
};

}  // namespace hxsim
