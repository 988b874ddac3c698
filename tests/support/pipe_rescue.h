// POSIX: runs a call that is given a named pipe without a writer. A call that
// waits for a writer would hold the test for ever; after a while it is
// released by opening the pipe's other end, and the test fails.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace hxtest {

template <typename Call>
auto CallWithoutWriter(const std::string& pipe, Call call) {
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "waited for a writer of " << pipe;
    // Opened and closed, the writer gives the reader its end of file.
    const int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  }
  return result.get();
}

}  // namespace hxtest
#endif
