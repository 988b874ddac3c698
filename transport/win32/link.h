// One link's socket or COM port on the completion port (io_port.h), without a
// thread of its own. It keeps one overlapped read outstanding while there is
// room for what arrives, and one overlapped write of the head of the send
// queue; their completions come on the port's thread (Complete).
//   Win32Link::WriteNow  the fast path: a socket is written from the caller's
//                        thread when nothing is queued
//   Win32Link::Flush     starts the write of the head packet, from whichever
//                        thread queued it
//   Win32Link::Take      the reader takes what the reads brought; a paused
//                        read goes on once half the buffer is free
//   Win32Link::Finish    cancels what is outstanding and waits for it, so
//                        nothing is left writing into the buffers
// Every call comes under the link's mutex.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "transport/link.h"

namespace hxt {

class IoPort;

class Win32Link final : public LinkIo {
 public:
  // Owns sock (a connected socket) or com (an open COM port), whichever is valid.
  Win32Link(IoPort* port, SOCKET sock, HANDLE com);
  ~Win32Link() override;

  bool Start(Link& link) override;
  int32_t WriteNow(Link& link, const uint8_t* p, std::size_t n, std::size_t* done) override;
  void Flush(Link& link) override;
  std::size_t Kept() const override { return rxBytes_; }
  std::size_t Take(Link& link, uint8_t* out, std::size_t n) override;
  void Drop(Link& link) override;
  void AfterTake(Link& link) override;
  int32_t SetParams(int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow) override;
  void Lost(Link& link) override;
  void Finish(Link& link) override;

  // The port's: the operation of ov completed.
  void Complete(Link& link, OVERLAPPED* ov);

 private:
  struct Op {
    OVERLAPPED ov{};
    bool pending = false;
    std::vector<uint8_t> buf;
  };
  HANDLE Handle() const;
  // Starts an overlapped read or write of op.buf; false when it failed at once.
  bool Begin(Op& op, bool write);
  // 1 finished (bytes in *n), 0 still running, -1 failed (error in *error).
  int Result(Op& op, DWORD* n, bool wait, int* error);
  void StartRead(Link& link);
  void ReadDone(Link& link, int r, DWORD n, int error);
  void WriteDone(Link& link, int r, DWORD n);
  void Append(const uint8_t* p, std::size_t n);
  void CloseDevice();

  IoPort* port_;
  SOCKET sock_;
  HANDLE com_;
  Op rd_, wr_;
  std::deque<std::vector<uint8_t>> rx_;  // one piece per completed read
  std::size_t rxHead_ = 0;               // bytes of rx_.front() already taken
  std::size_t rxBytes_ = 0;
  bool rxPaused_ = false;  // the buffer was full: reading resumes once half of it is taken
};

}  // namespace hxt
