// Each line is put together first and written with one call: the terminals'
// threads write at the same moments, and a stream insertion per part would
// interleave them.
#include "sim/program_log.h"

#include <cstdio>
#include <mutex>

namespace hxsim {

void LogLine(const std::string& text) {
  static std::mutex lock;
  const std::string line = "hexlane-sim: " + text + "\n";
  std::lock_guard<std::mutex> hold(lock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace hxsim
