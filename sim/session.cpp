// One thread per link: it waits on the link, Stop and the terminal's outbox,
// cuts the bytes into packets by their length field and writes the
// terminal's answers and the packets it sends of its own accord. The link is
// non-blocking so that Stop is never held up by a host that stops reading.
#include "sim/session.h"

#include <chrono>
#include <vector>

#include "sim/wire.h"

namespace hxsim {

std::unique_ptr<Session> Session::Start(Terminal& terminal, int fd) {
  std::unique_ptr<Session> s(new Session(terminal, LinkIo::Open(fd)));
  if (!s->io_) {
    s->MarkEnded();
    return s;
  }
  terminal.Attach(s.get(), [io = s->io_.get()] { io->Wake(); });
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

Session::Session(Terminal& terminal, std::unique_ptr<LinkIo> io) : terminal_(terminal), io_(std::move(io)) {}

Session::~Session() {
  Stop();
  if (thread_.joinable()) thread_.join();
  terminal_.Detach(this);
}

void Session::Stop() {
  if (io_) io_->Stop();
}

bool Session::WaitEnded(int32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(endLock_);
  const auto ended = [this] { return ended_.load(); };
  if (timeoutMs < 0) {
    endedCv_.wait(lock, ended);
    return true;
  }
  return endedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
}

void Session::MarkEnded() {
  {
    std::lock_guard<std::mutex> lock(endLock_);
    ended_ = true;
  }
  endedCv_.notify_all();
}

bool Session::Send(const Answer& answer) {
  for (const wire::Packet& p : answer.packets)
    if (!io_->WriteAll(p.data(), p.size())) return false;
  return !answer.closeLink;
}

void Session::Run() {
  std::vector<uint8_t> buf;
  uint8_t chunk[8192];
  bool running = true;
  while (running) {
    const unsigned ready = io_->Wait(terminal_.MsUntilDue());
    if (ready & LinkIo::kStopped) break;
    if (ready & LinkIo::kReadable) {
      const long n = io_->Read(chunk, sizeof chunk);
      if (n == 0) break;
      if (n > 0) buf.insert(buf.end(), chunk, chunk + n);
    }
    size_t pos = 0;
    while (running && buf.size() - pos >= 2) {
      const size_t len = wire::U16(buf.data() + pos);
      // The length field is the only bound: requests carry paths of up to 4181 bytes.
      if (len < wire::kHeader) {
        // No length to trust: what is buffered cannot be split any more.
        pos = buf.size();
        break;
      }
      if (buf.size() - pos < len) break;
      const Answer answer = terminal_.Handle(buf.data() + pos, len);
      pos += len;
      if (answer.delayMs > 0 && !io_->Pause(answer.delayMs)) running = false;
      if (running) running = Send(answer);
    }
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
    if (running) running = Send(terminal_.TakeDue());
  }
  terminal_.Detach(this);
  io_->Close();
  MarkEnded();
}

}  // namespace hxsim
