// The epoll loop (Linux). Level-triggered: a descriptor stays reported while
// its condition holds, so the handler changes or forgets what it has served.
#include "transport/posix/event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "transport/posix/fd.h"

namespace hxt {

namespace {
// Runs one thread that sleeps in epoll_wait and passes the key of whatever became ready to the
// handler. Stop and WantTick reach that thread through two atomic flags and a wake descriptor,
// which sits in the same epoll set under its own key and so ends the sleep. Watch needs a
// successful Start first, since the epoll descriptor is made there.
constexpr uint64_t kWakeKey = ~0ull - 1;
constexpr int kTickMs = 100;
}  // namespace

EventLoop::EventLoop(Handler handler) : handler_(std::move(handler)) {}

EventLoop::~EventLoop() { Stop(); }

void EventLoop::Stop() {
  std::lock_guard<std::mutex> lock(startLock_);
  if (thread_) {
    // Set before the poke, so the woken thread finds the flag; Join then waits for a handler call
    // still in progress.
    stop_ = true;
    fd::Poke(wakeFd_);
    thread_->Join();
    thread_.reset();
  }
  stop_ = false;
  tick_ = false;
  fd::Close(epollFd_);
  fd::Close(wakeFd_);
}

bool EventLoop::Start() {
  std::lock_guard<std::mutex> lock(startLock_);
  if (thread_) return true;
  if (epollFd_ < 0) epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (wakeFd_ < 0) wakeFd_ = fd::MakeWake();
  if (epollFd_ < 0 || wakeFd_ < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  // EEXIST is the retry case: a Start whose thread could not be made leaves both descriptors open
  // and the wake one registered.
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0 && errno != EEXIST) return false;
  thread_ = hx::Thread::Start([this] { Run(); });
  return thread_ != nullptr;
}

bool EventLoop::Watch(int fd, uint64_t key, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = key;
  return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EventLoop::Change(int fd, uint64_t key, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = key;
  return ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::Forget(int fd) {
  epoll_event ev{};
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ev);
}

void EventLoop::WantTick() {
  tick_ = true;
  fd::Poke(wakeFd_);
}

void EventLoop::Run() {
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  using Clock = std::chrono::steady_clock;
  Clock::time_point tickAt{};
  bool tickArmed = false;
  while (!stop_.load()) {
    // The exchange comes first, so a request is consumed even while a tick is armed and does not
    // move its deadline: requests at 0 and 60 ms give one tick at about 100 ms.
    if (tick_.exchange(false) && !tickArmed) {
      tickArmed = true;
      tickAt = Clock::now() + std::chrono::milliseconds(kTickMs);
    }
    int timeout = -1;
    // Clamped at 0, because a deadline already past would give a negative timeout, and epoll_wait
    // would then block without limit.
    if (tickArmed)
      timeout = static_cast<int>(
          std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(tickAt - Clock::now()).count()));
    const int n = ::epoll_wait(epollFd_, events, kBatch, timeout);
    if (stop_.load()) break;
    // When a signal interrupts the wait, n is -1 and no event is read.
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        fd::Drain(wakeFd_);
        continue;
      }
      Serve(events[i].data.u64, events[i].events);
    }
    if (tickArmed && Clock::now() >= tickAt) {
      tickArmed = false;
      Serve(kTickKey, 0);
    }
  }
}

void EventLoop::Serve(uint64_t key, uint32_t events) {
  try {
    handler_(key, events);
  } catch (const std::bad_alloc&) {
    // Nothing to serve it with now: level-triggered, the descriptor comes again after a pause.
    tick_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace hxt
