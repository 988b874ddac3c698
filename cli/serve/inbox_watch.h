// The messages terminals send, taken from every terminal's inbox as they
// arrive and handed to the server's inbox and event stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "cli/serve/server_state.h"

namespace hxserve {

class InboxWatch {
 public:
  explicit InboxWatch(ServerState* state) : state_(state) {}
  ~InboxWatch() { Stop(); }
  // False when the library's window could not be made.
  bool Start();
  void Stop();

 private:
  void Run();
  // Hands the message of the slot on, when it holds one.
  void Take(int32_t link, int32_t slot);
  ServerState* state_;
  std::atomic<bool> stop_{false};
  void* window_ = nullptr;
  std::thread thread_;
};

}  // namespace hxserve
