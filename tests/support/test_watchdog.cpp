// A test that hangs must name itself. Under wine the whole suite runs in one
// process, and a suite killed by its time-out shows nothing of where it stood
// (the C runtime buffers a piped stdout, and the kill loses the buffer). So
// stdout is unbuffered, and with HEXLANE_TEST_WATCHDOG=N a test that runs
// longer than N seconds ends the program with its name. Off unless set: on
// Linux each test has a process and a time-out of its own, and the watching
// thread would make the tests that fork multi-threaded.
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

// What the watching thread and the listener share. Never destroyed: the
// thread waits on it until the program ends, and GoogleTest deletes its
// listeners at exit, when a condition variable with a waiter must not go.
struct SWatch {
  std::chrono::seconds limit;
  std::mutex mutex;
  std::condition_variable changed;
  std::string name;
  Clock::time_point started{};
  bool running = false;
};

[[noreturn]] void Watch(SWatch& w) {
  std::unique_lock lock(w.mutex);
  for (;;) {
    w.changed.wait(lock, [&] { return w.running; });
    const auto started = w.started;
    if (w.changed.wait_until(lock, started + w.limit, [&] { return !w.running || w.started != started; })) continue;
    std::fprintf(stderr, "\nwatchdog: %s has run for over %lld s; ending the run\n", w.name.c_str(),
                 static_cast<long long>(w.limit.count()));
    std::fflush(stderr);
    std::_Exit(124);
  }
}

class CWatchdog final : public testing::EmptyTestEventListener {
 public:
  explicit CWatchdog(std::chrono::seconds limit) : m_watch(*new SWatch{limit, {}, {}, {}, {}, false}) {
    std::thread([&w = m_watch] { Watch(w); }).detach();
  }

  void OnTestStart(const testing::TestInfo& info) override {
    std::lock_guard lock(m_watch.mutex);
    m_watch.name = std::string(info.test_suite_name()) + "." + info.name();
    m_watch.started = Clock::now();
    m_watch.running = true;
    m_watch.changed.notify_all();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard lock(m_watch.mutex);
    m_watch.running = false;
    m_watch.changed.notify_all();
  }

 private:
  SWatch& m_watch;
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
  long seconds = 0;
  if (const char* text = std::getenv("HEXLANE_TEST_WATCHDOG")) seconds = std::strtol(text, nullptr, 10);
  auto& listeners = testing::UnitTest::GetInstance()->listeners();
  if (seconds > 0) listeners.Append(new CWatchdog(std::chrono::seconds(seconds)));
  if (std::getenv("HEXLANE_TEST_TRACE")) listeners.Append(new CTrace);
  return true;
}();

}  // namespace
