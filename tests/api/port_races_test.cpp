// Opens, closes and close-alls of listeners and ports from several threads
// at once: none may hang, abort or leave a port behind.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/port_fixture.h"

namespace hxtest {
namespace {

// Drives the exported open and close calls from competing threads and then checks that the
// accepted ports are gone. RunAll starts the workers of the first test together and limits how
// long they may take. The second test keeps a thread feeding connections into the fake transport
// while the main thread closes the listener, and counts the accepted ports before that thread
// stops.
class PortRaces : public PortTest {
 protected:
  size_t AcceptedPorts() { return theApp().AcceptedPorts().size(); }
  // Runs the workers to their end; a hang ends the test program with a
  // failure instead of stalling the suite.
  static void RunAll(std::vector<std::function<void()>> workers, int limitSeconds) {
    // Counts the workers still running. The threads hold a reference to this local variable, so
    // the function may return only after joining them.
    std::atomic<int> left{static_cast<int>(workers.size())};
    std::vector<std::thread> threads;
    for (auto& w : workers)
      threads.emplace_back([&left, w] {
        w();
        --left;
      });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (left > 0 && std::chrono::steady_clock::now() < deadline) hx::SleepMs(5);
    if (left > 0) {
      std::fprintf(stderr, "%d of the racing threads hang\n", left.load());
      // A hung thread cannot be joined, and destroying a joinable std::thread calls
      // std::terminate. _Exit leaves at once without running destructors.
      std::_Exit(1);
    }
    for (auto& t : threads) t.join();
  }
};

TEST_F(PortRaces, CloseAllFromTwoThreadsWhileTheListenerOpensAndClosesNeverHangs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  auto running = [until] { return std::chrono::steady_clock::now() < until; };
  std::atomic<int> opened{0};
  RunAll({[&] {
            while (running()) {
              // An open may fail while another thread closes everything, so only successes are
              // counted; the check after the run needs at least one, or the race never took place.
              if (HX_OpenPort(HX_PORT_WIFI, 5555, 0, 0, 0, 0, 0, 0, 0) == HX_WIFI_LISTENER) ++opened;
              HX_ClosePort(HX_WIFI_LISTENER);
            }
          },
          [&] {
            while (running()) HX_CloseAllPort();
          },
          [&] {
            while (running()) HX_CloseAllPort();
          },
          [&] {
            while (running()) {
              HX_OpenPort(HX_PORT_USB, 1, 0, 0, 0, 0, 0, 0, 0);
              HX_CloseAllPort();
            }
          }},
         60);
  EXPECT_GT(opened.load(), 0);
  HX_CloseAllPort();
  EXPECT_FALSE(theApp().WifiWatchersRunning());
  // The library still serves a listener afterwards.
  ASSERT_EQ(HX_OpenPort(HX_PORT_WIFI, 5555, 0, 0, 0, 0, 0, 0, 0), HX_WIFI_LISTENER);
  fake.Accept(0x9001, "127.0.0.2");
  for (int i = 0; i < 20000 && AcceptedPorts() == 0; ++i) hx::SleepMs(1);
  EXPECT_EQ(AcceptedPorts(), 1u);
}

TEST_F(PortRaces, NoPortAcceptedDuringAFloodSurvivesTheListenersClose) {
  // Declared outside the loop so that a later cycle never reuses a link number from an earlier
  // one.
  std::atomic<int32_t> nextLink{0x9001};
  for (int cycle = 0; cycle < 40; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(HX_OpenPort(HX_PORT_WIFI, 5555, 0, 0, 0, 0, 0, 0, 0), HX_WIFI_LISTENER);
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
      while (flooding) {
        const int32_t link = nextLink++;
        // The low two bytes of the link become the last two parts of the address: 0x9001 gives
        // 10.1.144.1.
        fake.Accept(link, "10.1." + std::to_string((link >> 8) & 0xFF) + "." + std::to_string(link & 0xFF));
        std::this_thread::yield();
      }
    });
    // Waiting for three ports makes sure that the close meets a stream of connections already
    // being accepted. The wait ends after 20000 pauses at the latest.
    for (int i = 0; i < 20000 && AcceptedPorts() < 3; ++i) hx::SleepMs(1);
    EXPECT_EQ(HX_ClosePort(HX_WIFI_LISTENER), 0);
    EXPECT_EQ(AcceptedPorts(), 0u) << "a port accepted during the close outlived its listener";
    // The flag must drop before the join, because the flood thread loops until it sees it.
    flooding = false;
    flood.join();
    HX_CloseAllPort();
  }
}

}  // namespace
}  // namespace hxtest
