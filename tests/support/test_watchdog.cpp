// A test that hangs must name itself. A whole suite killed by its time-out
// shows nothing of where it stood (under wine the C runtime buffers a piped
// stdout, and the kill loses the buffer), so each test's start is written
// unbuffered, and a test that runs longer than HEXLANE_TEST_WATCHDOG seconds
// (600 unless set; 0 turns it off) ends the program with its name.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class CWatchdog final : public testing::EmptyTestEventListener {
 public:
  explicit CWatchdog(std::chrono::seconds limit) : m_limit(limit) {
    m_thread = std::thread([this] { Watch(); });
    m_thread.detach();  // lives until the program ends; exit does not wait for it
  }

  void OnTestStart(const testing::TestInfo& info) override {
    std::lock_guard lock(m_mutex);
    m_name = std::string(info.test_suite_name()) + "." + info.name();
    m_started = Clock::now();
    m_running = true;
    m_changed.notify_all();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_changed.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_running; });
      const auto deadline = m_started + m_limit;
      const auto started = m_started;
      if (m_changed.wait_until(lock, deadline, [&] { return !m_running || m_started != started; })) continue;
      std::fprintf(stderr, "\nwatchdog: %s has run for over %lld s; ending the run\n", m_name.c_str(),
                   static_cast<long long>(m_limit.count()));
      std::fflush(stderr);
      std::_Exit(124);
    }
  }

  const std::chrono::seconds m_limit;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_name;
  Clock::time_point m_started{};
  bool m_running = false;
  std::thread m_thread;
};

// Also names each test as it starts on stderr when HEXLANE_TEST_TRACE is set:
// the last name before a crash or a kill is the test that did it.
class CTrace final : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    std::fprintf(stderr, "[ start ] %s.%s\n", info.test_suite_name(), info.name());
    std::fflush(stderr);
  }
};

[[maybe_unused]] const bool kInstalled = [] {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  long seconds = 600;
  if (const char* text = std::getenv("HEXLANE_TEST_WATCHDOG")) seconds = std::strtol(text, nullptr, 10);
  auto& listeners = testing::UnitTest::GetInstance()->listeners();
  if (seconds > 0) listeners.Append(new CWatchdog(std::chrono::seconds(seconds)));
  if (std::getenv("HEXLANE_TEST_TRACE")) listeners.Append(new CTrace);
  return true;
}();

}  // namespace
