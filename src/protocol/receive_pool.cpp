// The pool's workers wait on one ready set. Members are found by id under
// the pool's lock and counted busy while a worker serves them, so that a
// leaving port waits for its last report to be served, never a dangling one.
#include "protocol/receive_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/ready_set.h"
#include "platform/thread.h"
#include "protocol/receiver.h"

namespace hx {

namespace {

struct Member {
  CReceiver* receiver = nullptr;
  int32_t busy = 0;
  bool data = true;  // it carries data: it counts for a worker
};

class Pool {
 public:
  bool Join(CReceiver& r, Event& ev, uint64_t* id, bool data) {
    std::lock_guard<std::mutex> life(lifeLock_);
    Reap();
    // Made with the first port and gone with the last, as are the workers.
    if (!set_) set_ = std::make_unique<ReadySet>();
    if (!set_->Ok()) {
      if (workers_.empty()) set_.reset();
      return false;
    }
    std::size_t members = 0;
    {
      std::lock_guard<std::mutex> lock(m_);
      members = dataMembers_ + 1;
    }
    const std::size_t live = workers_.size() - stopping_;
    if (data && live < members && live < static_cast<std::size_t>(kReceiveWorkers)) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      auto t = Thread::Start([this, set = set_.get(), done] { Work(*set, *done); });
      if (!t) {
        if (workers_.empty()) set_.reset();
        return false;
      }
      workers_.push_back({std::move(t), std::move(done)});
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      *id = nextId_++;
      members_[*id] = {&r, 0, data};
      if (data) ++dataMembers_;
    }
    set_->Add(ev, static_cast<uintptr_t>(*id));
    return true;
  }

  void Leave(uint64_t id, Event& ev) {
    std::lock_guard<std::mutex> life(lifeLock_);
    if (!set_) return;
    set_->Remove(ev);
    std::size_t members = 0, dataMembers = 0;
    {
      std::unique_lock<std::mutex> lock(m_);
      auto it = members_.find(id);
      if (it == members_.end()) return;
      idle_.wait(lock, [&] { return it->second.busy == 0 || OnWorker(); });
      if (it->second.data) --dataMembers_;
      members_.erase(it);
      members = members_.size();
      dataMembers = dataMembers_;
    }
    if (OnWorker()) return;
    Reap();
    if (members > 0) {
      // The pool shrinks with the ports as it grew: each wake ends one
      // worker, which a later call joins. Nothing waits for it here: a
      // process's exit may have ended the threads already.
      while (workers_.size() - stopping_ > dataMembers) {
        set_->Wake();
        ++stopping_;
      }
      return;
    }
    for (std::size_t i = stopping_; i < workers_.size(); ++i) set_->Wake();
    // Join also returns for a thread the system has ended.
    for (auto& w : workers_) w.thread->Join();
    workers_.clear();
    stopping_ = 0;
    set_.reset();
  }

  // Only for a member, which keeps the set alive.
  void Mute(Event& ev) { set_->Mute(ev); }
  void Rearm(Event& ev) { set_->Rearm(ev); }
  // No members and no workers left (a worker that leaves with the last port
  // cannot be joined by itself, so the pool then stays).
  bool Empty() {
    std::lock_guard<std::mutex> life(lifeLock_);
    std::lock_guard<std::mutex> lock(m_);
    return members_.empty() && workers_.empty();
  }

  int32_t Workers() {
    std::lock_guard<std::mutex> life(lifeLock_);
    return static_cast<int32_t>(workers_.size() - stopping_);
  }

 private:
  struct Worker {
    std::unique_ptr<Thread> thread;
    std::shared_ptr<std::atomic<bool>> done;  // it has taken a wake and ended
  };

  // Joins the workers that have taken a wake and ended.
  void Reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!it->done->load()) {
        ++it;
        continue;
      }
      it->thread->Join();
      it = workers_.erase(it);
      --stopping_;
    }
  }

  bool OnWorker() const {
    for (const auto& w : workers_)
      if (w.thread->IsCurrent()) return true;
    return false;
  }

  void Work(ReadySet& set, std::atomic<bool>& done) {
    for (;;) {
      const uintptr_t key = set.Wait();
      if (key == 0) {
        done = true;
        return;
      }
      CReceiver* r = nullptr;
      {
        std::lock_guard<std::mutex> lock(m_);
        auto it = members_.find(key);
        if (it == members_.end()) continue;  // it left after the report
        r = it->second.receiver;
        ++it->second.busy;
      }
      r->OnReady();
      std::lock_guard<std::mutex> lock(m_);
      auto it = members_.find(key);
      if (it != members_.end() && --it->second.busy == 0) idle_.notify_all();
    }
  }

  std::mutex lifeLock_;  // joining, leaving, the workers, the set
  std::unique_ptr<ReadySet> set_;
  std::vector<Worker> workers_;
  std::size_t stopping_ = 0;  // workers sent a wake that have not been joined yet
  std::mutex m_;              // the members
  std::condition_variable idle_;
  std::unordered_map<uint64_t, Member> members_;
  std::size_t dataMembers_ = 0;  // members that carry data
  uint64_t nextId_ = 1;
};

// The pool exists while it has members: made by the first port's join and
// deleted by the last one's leave, so that nothing of it outlives the ports,
// whose static owners may go after any static object of ours. Both objects
// here are trivially destructible for the same reason.
std::mutex g_poolLife;
std::atomic<Pool*> g_pool{nullptr};

}  // namespace

bool JoinReceivePool(CReceiver& receiver, Event& readEvent, uint64_t* id, bool carriesData) {
  std::lock_guard<std::mutex> lock(g_poolLife);
  Pool* pool = g_pool.load();
  if (!pool) {
    pool = new (std::nothrow) Pool;
    if (!pool) return false;
    g_pool = pool;
  }
  const bool joined = pool->Join(receiver, readEvent, id, carriesData);
  if (pool->Empty()) {
    g_pool = nullptr;
    delete pool;
  }
  return joined;
}

void LeaveReceivePool(uint64_t id, Event& readEvent) {
  std::lock_guard<std::mutex> lock(g_poolLife);
  Pool* pool = g_pool.load();
  if (!pool) return;
  pool->Leave(id, readEvent);
  if (pool->Empty()) {
    g_pool = nullptr;
    delete pool;
  }
}

// A member's own thread: the pool lives while the member is in it.
void MuteReceivePool(Event& readEvent) { g_pool.load()->Mute(readEvent); }
void RearmReceivePool(Event& readEvent) { g_pool.load()->Rearm(readEvent); }

int32_t ReceiveWorkers() {
  std::lock_guard<std::mutex> lock(g_poolLife);
  Pool* pool = g_pool.load();
  return pool ? pool->Workers() : 0;
}

}  // namespace hx
