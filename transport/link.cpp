// The state of a link that does not depend on the system.
#include "transport/link.h"

#include <thread>

#include "transport/transport.h"
#include "transport/wifi_reports.h"

namespace hxt {

namespace {
// Until no wake of the old read event is in flight.
void AwaitWakes(const std::atomic<int32_t>& waking) {
  while (waking.load() > 0) std::this_thread::yield();
}
}  // namespace

void Link::UpdateReadEvent() {
  if (!readEvent) return;
  if (!Waiting()) {
    wakeDue = nullptr;
    readEvent->Reset();  // a bound event still counts as set while its descriptor has bytes
  } else if (deferWake) {
    wakeDue = readEvent;
  } else {
    readEvent->Set();
  }
}

hx::Event* Link::TakeWake() {
  hx::Event* ev = wakeDue;
  wakeDue = nullptr;
  if (ev) waking.fetch_add(1);
  return ev;
}

void Link::BindReadEvent(hx::Event* ev) {
  AwaitWakes(waking);
  wakeDue = nullptr;
  io->BindReadEvent(*this, ev);
  readEvent = ev;
  if (ev && Waiting()) ev->Set();
}

int32_t Link::Send(const uint8_t* p, std::size_t n) {
  if (closing) return kErrUnknownHandle;
  if (lost) return kErrLinkLost;
  if (queue.size() >= kSendBufferPackets) return kErrBufferFull;
  std::size_t done = 0;
  if (queue.empty()) {
    if (const int32_t e = io->WriteNow(*this, p, n, &done)) {
      Lose(e);
      return e;
    }
    if (done == n) return 0;
  }
  queue.push_back({std::vector<uint8_t>(p + done, p + n), 0, done > 0});
  io->Flush(*this);
  return 0;
}

void Link::Lose(int32_t cause) {
  if (lost) return;
  lost = true;
  lossCause = cause;
  errCode = kErrLinkLost;
  errCommand = kLinkErrorCommand;
  errTaken = false;
  queue.clear();
  io->Lost(*this);
  UpdateReadEvent();
  if (accepted && !closing && !closeReported && reports) {
    closeReported = true;
    reports->ReportClose(handle, address);
  }
}

void Link::Finish() {
  closing = true;
  io->Finish(*this);
  AwaitWakes(waking);
  wakeDue = nullptr;
  readEvent = nullptr;
  queue.clear();
}

}  // namespace hxt
