// What the server holds: the terminals on its links with their information
// and job queues, the jobs, and the inbox. One job at a time per terminal:
// each terminal with work has a worker thread, which ends when its queue is
// empty. No lock is held while a terminal is asked anything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/selection.h"
#include "cli/serve/command_job.h"
#include "cli/serve/event_hub.h"
#include "cli/serve/uploads.h"
#include "cli/text.h"

namespace hxserve {

using Clock = std::chrono::system_clock;

struct Job {
  enum class State { kQueued, kRunning, kDone };
  std::string id;
  int32_t handle = 0;
  std::string terminalId;
  std::string command;
  std::vector<std::string> args;
  std::unique_ptr<BuiltCommand> built;
  std::vector<std::shared_ptr<Upload>> uploads;  // the files it sends, kept until it ends
  std::filesystem::path folder;                  // its output folder, when it writes a file
  std::filesystem::path outputFile;              // the file it wrote
  State state = State::kQueued;
  hxcli::Json progress = nullptr;
  hxcli::Json result = nullptr;
  Clock::time_point created = Clock::now(), started{}, ended{};
  int32_t record = -1;  // its transfer's progress record
  std::chrono::steady_clock::time_point lastProgressEvent{};
  bool cancelled = false;
  // Told, with the state's lock, when the job ends or the server stops: a
  // request that waits for its job wakes for none of the others.
  std::condition_variable over;
};

struct TerminalEntry {
  hxcli::TerminalRef ref;
  std::vector<std::string> info;  // the eight fields of the information block
  std::string state = "connecting";
  bool infoRead = false, infoTried = false;
  std::deque<std::shared_ptr<Job>> queue;
  std::shared_ptr<Job> running;
  bool working = false;  // a worker thread serves it
  hxcli::Json lastMessage = nullptr;
  // Its JSON as the API shows it, written out again with every change: the
  // list of every terminal is asked for far more often than one changes.
  std::string text;
  uint64_t order = 0;  // its place in the list
};

class ServerState {
 public:
  explicit ServerState(EventHub* events);
  ~ServerState();

  // A terminal on a line (serial, USB) that stays as long as the server.
  void AddLine(const hxcli::TerminalRef& ref);
  // Starts watching the WiFi listener's table and the progress of transfers.
  void Start(bool wifi);
  // Cancels running transfers, ends queued jobs with 2809 and waits (a
  // bounded time) for the workers.
  void Stop();

  // The terminal that `id` names (address, handle or serial as --terminal
  // takes them); 0 when none or several match.
  int32_t Find(const std::string& id) const;
  std::string TerminalText(int32_t handle) const;  // its JSON; empty when gone
  std::string TerminalsText() const;               // the JSON array of them all
  std::vector<int32_t> Handles() const;

  // Queues the job on its terminal; false when the terminal is gone.
  bool Submit(const std::shared_ptr<Job>& job);
  std::shared_ptr<Job> FindJob(const std::string& id) const;
  hxcli::Json JobJson(const Job& job) const;
  // The file an ended job wrote; empty while it runs or when it wrote none.
  std::filesystem::path OutputFile(const Job& job) const;
  hxcli::Json JobsJson() const;
  // Waits until the job has ended or the server stops.
  void WaitForJob(const std::shared_ptr<Job>& job);
  // Cancels a queued job or asks a running transfer to stop; false when it had ended.
  bool Cancel(const std::shared_ptr<Job>& job);
  std::string NewJobId();

  void AddMessage(int32_t handle, hxcli::Json message);
  hxcli::Json InboxJson() const;

  std::string SnapshotText() const;
  bool stopping() const { return stopping_; }
  // No worker runs any more (after Stop).
  bool idle() const;

 private:
  static void ProgressThunk(void* self, int32_t record, const char* caption, const char* file, int32_t blockPercent,
                            int32_t filePercent, int32_t doneFiles, int32_t totalFiles, int32_t dialogOpen);
  void OnProgress(int32_t record, const char* file, int32_t blockPercent, int32_t filePercent, int32_t doneFiles,
                  int32_t totalFiles);
  void Watch();
  void Arrived(const hxcli::TerminalRef& ref);  // caller holds lock_
  void Left(int32_t handle);                    // caller holds lock_
  void Kick(TerminalEntry& e);                  // caller holds lock_
  void Work(int32_t handle);
  void RunJob(const std::shared_ptr<Job>& job, const hxcli::TerminalRef& ref);
  void Finish(const std::shared_ptr<Job>& job, int32_t code, hxcli::Report report);  // caller holds lock_
  void Refresh(TerminalEntry& e);                                                    // caller holds lock_
  void PublishTerminal(TerminalEntry& e);                                            // caller holds lock_
  void PublishJob(const Job& job);                                                   // caller holds lock_
  hxcli::Json EntryJson(const TerminalEntry& e) const;                               // caller holds lock_
  hxcli::Json JobView(const Job& job) const;                                         // caller holds lock_
  void Remember(const std::shared_ptr<Job>& job);                                    // caller holds lock_

  EventHub* events_;
  mutable std::mutex lock_;  // guards everything below but the atomics
  std::condition_variable changed_;
  std::map<int32_t, TerminalEntry> terminals_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::deque<std::string> jobOrder_;  // oldest first, for forgetting
  std::deque<hxcli::Json> inbox_;
  std::map<int32_t, std::string> recordOwner_;  // progress record -> job id
  int64_t messageSeq_ = 0;
  int workers_ = 0;
  std::atomic<uint64_t> nextJob_{1};
  std::atomic<bool> stopping_{false};
  bool progressSet_ = false;
  std::thread watcher_;
};

// "2026-12-25T18:00:01Z"
std::string TimeText(Clock::time_point t);

}  // namespace hxserve
