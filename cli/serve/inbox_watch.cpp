#include "cli/serve/inbox_watch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"

namespace hxserve {

namespace {

constexpr int32_t kInboxSlots = 100;  // a port's inbox slots, HX_MSGGetDataEx 0 to 99
constexpr uint32_t kTerminalMessage = HX_WM_TERMINAL_MESSAGE;

}  // namespace

bool InboxWatch::Start() {
  HXWND w = HXW_CreateWindow();
  if (!w) return false;
  window_ = w;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void InboxWatch::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (window_) HXW_DestroyWindow(static_cast<HXWND>(window_));
  window_ = nullptr;
}

void InboxWatch::Take(int32_t link, int32_t slot) {
  int32_t kind = 0;
  char t1[5] = {}, t2[5] = {}, t3[15] = {};
  std::vector<char> data(2958, 0);
  const int32_t r = HX_MSGGetDataEx(link, &kind, t1, t2, t3, data.data(), slot);
  if (r != 0 && r != HX_ERR_BUFFER_TOO_SMALL) return;  // empty: taken or emptied meanwhile
  hxcli::Json m = hxcli::Json::object();
  m["slot"] = slot;
  m["kind"] = kind;
  hxcli::PutTerminalText(m, "text1", std::string(t1, strnlen(t1, sizeof t1)));
  hxcli::PutTerminalText(m, "text2", std::string(t2, strnlen(t2, sizeof t2)));
  hxcli::PutTerminalText(m, "text3", std::string(t3, strnlen(t3, sizeof t3)));
  hxcli::PutTerminalText(m, "data", std::string(data.data(), strnlen(data.data(), data.size())));
  if (r) m["cut"] = true;
  state_->AddMessage(link, m);
}

void InboxWatch::Run() {
  HXWND w = static_cast<HXWND>(window_);
  std::set<int32_t> registered;
  struct Pending {
    int32_t link, slot;
  };
  std::deque<Pending> pending;
  auto looked = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  while (!stop_) {
    // A terminal can send before it is registered, and no notice is posted
    // for that message: a newly registered one has every slot looked at.
    // The terminals are looked at a few times a second, not for every slot.
    const auto now_ = std::chrono::steady_clock::now();
    std::vector<int32_t> now;
    if (now_ - looked >= std::chrono::milliseconds(100)) {
      looked = now_;
      now = state_->Handles();
      std::sort(now.begin(), now.end());
      for (auto it = registered.begin(); it != registered.end();)
        it = std::binary_search(now.begin(), now.end(), *it) ? std::next(it) : registered.erase(it);
    }
    for (int32_t l : now) {
      if (registered.count(l)) continue;
      const int32_t r = HX_MSGRegister(l, w);
      if (r != 0 && r != HX_ERR_ALREADY_REGISTERED) continue;
      registered.insert(l);
      for (int32_t slot = 0; slot < kInboxSlots; ++slot) pending.push_back({l, slot});
    }
    // What the library posts comes first: the scan of new terminals' slots
    // may be long with many terminals.
    uint32_t msg = 0;
    uintptr_t wp = 0;
    intptr_t lp = 0;
    if (HXW_GetMessage(w, pending.empty() ? 200 : 0, &msg, &wp, &lp) == 1) {
      if (msg == kTerminalMessage) Take(static_cast<int32_t>(wp), static_cast<int32_t>(lp));
      continue;
    }
    if (pending.empty()) continue;
    const Pending p = pending.front();
    pending.pop_front();
    Take(p.link, p.slot);
  }
  for (int32_t l : registered) HX_MSGUnRegister(l);
}

}  // namespace hxserve
