// The line a person sees while the tool waits on a terminal: shown on a
// terminal screen only, after a second, and wiped when the wait is over.
#pragma once

#include <chrono>
#include <string>

namespace hxcli {

class WaitNotice {
 public:
  explicit WaitNotice(std::string where);
  ~WaitNotice();
  // Call while waiting; shows the line once the wait is longer than a second.
  void Poll();

 private:
  std::string where_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool tty_ = false, shown_ = false;
};

}  // namespace hxcli
