// The front's state: the table that maps handles to links, the handle
// counters, the lines in use and the USB list; opening, publishing and
// closing links and the listener (front_links.cpp). The one who removes a
// link from the table finishes it; callers hold the link by shared ownership,
// so a close never frees a link that another call is using.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "transport/backend.h"
#include "transport/front.h"
#include "transport/wifi_reports.h"

namespace hxt {

struct TransportFront::Impl final : Host {
  explicit Impl(std::unique_ptr<Backend> b);

  std::unique_ptr<Backend> backend;
  std::mutex life;  // opening links and stopping the idle backend exclude each other
  std::mutex m;     // links, listener state, handle counters, devices, USB list
  std::map<int32_t, std::shared_ptr<Link>> links;
  enum class Listening { kNo, kYes, kClosing } listening = Listening::kNo;
  int32_t nextAccepted = 0;
  int32_t nextLine = 0;
  std::set<std::string> devicesInUse;
  std::vector<UsbDevice> usb;
  bool usbListed = false;
  std::atomic<int32_t> linkLevel{0};
  std::atomic<hx::RefusalSink> refusalSink{nullptr};
  WifiReports reports;

  // Lock order: life, the backend's listener lock, a link's mutex, then m,
  // then the reports' mutex. Nothing holding m or the reports' mutex takes a
  // link's; the backend's I/O thread never takes life.

  std::shared_ptr<Link> Find(int32_t handle) override;
  void Accepted(std::unique_ptr<LinkIo> io, const std::string& address) override;
  void Refused(int32_t reason) override;

  bool HasListener();
  // With no link and no listener left the backend's thread may go. Not from that thread.
  void StopIfIdle();
  // Ends a link the caller has removed from the table.
  void Finalize(const std::shared_ptr<Link>& link, bool reportClose);
  // Gives a link whose I/O is open a handle and starts its I/O. Returns the
  // handle, or 0 (its I/O closed) with the reason in *why.
  int32_t Publish(const std::shared_ptr<Link>& link, int32_t* why);
  int32_t OpenListener(int32_t port, int32_t bindAddress);
  // Closes the listener and every connection it accepted; their reports go with them.
  int32_t CloseListener();
  int32_t OpenLine(int32_t kind, int32_t a);
};

}  // namespace hxt
