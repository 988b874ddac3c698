// The two WiFi watcher threads: one makes a port for every terminal that
// connects to the listener, the other removes the port of every connection
// that ends. The application object owns them and keeps the table they edit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/thread.h"

namespace hx {

class CHexlaneApp;

// Makes the watchers' library-wide events (called while the application
// object is constructed, so that they outlive it).
void PrepareWifiWatchers();

class CWifiWatchers {
 public:
  // Starts both watchers for app (stopping running ones first); false (and
  // none running) when a thread cannot start.
  bool Start(CHexlaneApp& app);
  // Ends the watchers if they run and reclaims their threads.
  void Stop();
  bool Running() const { return m_bRunning.load(); }

 private:
  // Caller holds m_watchLock.
  void StopLocked();

  // Serialises starting and stopping, so each watcher thread is started and
  // joined once. Taken before the application's port lock, never while
  // holding it.
  std::mutex m_watchLock;
  std::unique_ptr<Thread> m_hAcceptThread;  // guarded by m_watchLock
  std::unique_ptr<Thread> m_hCloseThread;   // guarded by m_watchLock
  std::atomic<bool> m_bRunning{false};
};

}  // namespace hx
