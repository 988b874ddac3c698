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

// One report of the transport each, applied to app: a terminal that connected
// gets a port, a connection that ended loses its own. False when the
// transport had no such report. The watchers call them after each wake; a
// harness that drives the library on one thread calls them itself.
bool TakeAcceptedConnection(CHexlaneApp& app);
bool TakeClosedConnection(CHexlaneApp& app);

namespace testing {
// Watchers started from now on run no thread: the harness calls the two
// functions above itself. For harnesses that drive the library on one thread.
void DriveWifiWatchers(bool on);
}  // namespace testing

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
