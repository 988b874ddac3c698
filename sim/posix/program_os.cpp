// The simulator program on POSIX systems: mkdtemp, inet_pton, and the
// signals taken by one thread with sigwait (blocked everywhere else).
#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "sim/program_os.h"

namespace hxsim {

// Wraps the POSIX calls for a fresh temporary folder, address arithmetic, the process number and
// signals. TakeSignals blocks its signals in the calling thread, and threads started afterwards
// inherit that mask, which is why it has to come before them. A detached thread then collects the
// signals with sigwait and runs the callbacks as ordinary code.
std::string MakeTempFolder(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  return mkdtemp(tmpl.data()) ? tmpl : "";
}

std::string AddressAfter(const std::string& first, int n) {
  struct in_addr a;
  if (inet_pton(AF_INET, first.c_str(), &a) != 1) return {};
  a.s_addr = htonl(ntohl(a.s_addr) + static_cast<uint32_t>(n));
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

unsigned ProcessNumber() { return static_cast<unsigned>(getpid()); }

void TakeSignals(std::function<void()> stop, std::function<void()> message) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, stop = std::move(stop), message = std::move(message)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (sig == SIGUSR1) {
        message();
        continue;
      }
      stop();
      return;
    }
  }).detach();
}

}  // namespace hxsim
