// Jobs: each terminal's queue served by a worker of its own, the library's
// one progress callback bound to the job whose link names the record, and
// the stop that cancels what runs.
#include <algorithm>

#include "cli/serve/server_state.h"
#include "cli/serve/status_map.h"
#include "hexlane/hexlane.h"

namespace hxserve {

using hxcli::Json;

namespace {

constexpr size_t kJobsKept = 1000;
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
constexpr auto kStopWait = std::chrono::seconds(10);

// The search resumes behind the inserted text, so replacing "a" by "aa" ends instead of matching
// its own output. An empty from would match at every position and never finish.
void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

// Reports name the files the command was given: the server's private
// copies are shown by the names the client gave them.
void HidePaths(Json* j, const std::vector<std::pair<std::string, std::string>>& names) {
  if (j->is_string()) {
    std::string s = j->get<std::string>();
    for (const auto& [from, to] : names) ReplaceAll(&s, from, to);
    *j = s;
  } else if (j->is_structured()) {
    // Descends into arrays and object values; the keys of objects stay as they are.
    for (Json& v : *j) HidePaths(&v, names);
  }
}

}  // namespace

// workers_ counts the detached threads started by Kick, so after Stop this tells whether one of
// them is still inside a command.
bool ServerState::idle() const {
  std::lock_guard<std::mutex> lock(lock_);
  return workers_ == 0;
}

std::string ServerState::NewJobId() { return "j" + std::to_string(nextJob_++); }

// The caller holds lock_, as Submit does.
void ServerState::Remember(const std::shared_ptr<Job>& job) {
  jobs_[job->id] = job;
  jobOrder_.push_back(job->id);
  while (jobOrder_.size() > kJobsKept) {
    const auto it = jobs_.find(jobOrder_.front());
    if (it != jobs_.end() && it->second->state == Job::State::kDone) {
      std::error_code ec;
      // The folder lives as long as the job is known, since outputFile points into it. The error
      // code keeps a failed removal from throwing.
      if (!it->second->folder.empty()) std::filesystem::remove_all(it->second->folder, ec);
      jobs_.erase(it);
    }
    jobOrder_.pop_front();
  }
}

// On false the job is neither remembered nor published. The lock is held to the end, so the worker
// that Kick starts cannot take the job before its queued state has been published.
bool ServerState::Submit(const std::shared_ptr<Job>& job) {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = terminals_.find(job->handle);
  if (it == terminals_.end() || stopping_) return false;
  TerminalEntry& e = it->second;
  // Copied into the job, because the job can still be listed after its terminal's entry has gone.
  job->terminalId = e.ref.kind == "wifi" ? e.ref.address : hxcli::HandleText(e.ref.handle);
  Remember(job);
  e.queue.push_back(job);
  PublishJob(*job);
  PublishTerminal(e);
  Kick(e);
  return true;
}

// Keeps one worker per terminal, so its jobs run one after another. working is set under the
// caller's lock before the thread exists, so a second Submit cannot start another. The thread gets
// the handle and not the entry, which may be erased before it runs.
void ServerState::Kick(TerminalEntry& e) {
  if (e.working || stopping_) return;
  e.working = true;
  ++workers_;
  const int32_t handle = e.ref.handle;
  std::thread([this, handle] { Work(handle); }).detach();
}

// Serves one terminal until it is gone, the server stops or nothing is queued. The lock is
// released only around the information read and RunJob; both can take long, and Left may erase the
// entry meanwhile, so it is looked up anew after each and older references must not be used.
void ServerState::Work(int32_t handle) {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    auto it = terminals_.find(handle);
    if (it == terminals_.end() || stopping_) break;
    TerminalEntry& e = it->second;
    // The information is read on arrival, and again before a job when that failed.
    if (!e.infoRead && (!e.infoTried || !e.queue.empty())) {
      e.infoTried = true;
      e.state = "connecting";
      Refresh(e);
      // The read works on a copy because the lock is open during it; the serial number is carried
      // back afterwards.
      std::vector<hxcli::TerminalRef> one{e.ref};
      std::vector<std::vector<std::string>> info;
      lock.unlock();
      const int32_t r = hxcli::ReadInformation(&one, 1, &info)[0];
      lock.lock();
      it = terminals_.find(handle);
      if (it == terminals_.end()) break;
      TerminalEntry& again = it->second;
      again.infoRead = r == 0;
      if (r == 0) {
        again.info = info[0];
        again.ref.serial = one[0].serial;
      }
      again.state = r == 0 ? "idle" : "failed";
      PublishTerminal(again);
      continue;
    }
    // No unlock lies between this test and clearing working below. A job submitted later therefore
    // finds working false and gets a new worker, and none is left waiting in a queue nobody
    // serves.
    if (e.queue.empty()) break;
    std::shared_ptr<Job> job = e.queue.front();
    e.queue.pop_front();
    e.running = job;
    e.state = "busy";
    job->state = Job::State::kRunning;
    job->started = Clock::now();
    // A copy, since RunJob uses it without the lock while the entry may be erased.
    const hxcli::TerminalRef ref = e.ref;
    PublishJob(*job);
    PublishTerminal(e);
    lock.unlock();
    RunJob(job, ref);
    lock.lock();
    it = terminals_.find(handle);
    if (it == terminals_.end()) break;
    it->second.running.reset();
    it->second.state = it->second.infoRead ? "idle" : "failed";
    PublishTerminal(it->second);
  }
  const auto it = terminals_.find(handle);
  if (it != terminals_.end()) it->second.working = false;
  --workers_;
  changed_.notify_all();
}

// Must be called without lock_: OnProgress takes it while the command runs, and it is taken here
// again for Finish.
void ServerState::RunJob(const std::shared_ptr<Job>& job, const hxcli::TerminalRef& ref) {
  hxcli::Report report;
  hxcli::Context ctx;
  ctx.link = ref.handle;
  ctx.terminal = &ref;
  ctx.report = &report;
  ctx.fleet = true;  // no display and no Ctrl-C handling of its own
  int32_t r = 0;
  try {
    r = job->built->run(ctx);
  } catch (const std::exception& e) {
    // An exception leaving a detached thread would end the whole process, so it becomes the job's
    // result instead.
    report.detail = e.what();
    r = HX_ERR_INVALID_ARG;
  }
  std::vector<std::pair<std::string, std::string>> names;
  // Upload paths come before the folder. With folder /x/f and an upload /x/f/0 named a.bin,
  // "/x/f/0" becomes "a.bin"; had the folder been stripped first, only "0" would remain and no
  // longer match.
  for (const auto& u : job->uploads) names.emplace_back(u->path.string(), u->name);
  if (!job->folder.empty()) names.emplace_back(job->folder.string() + "/", "");
  for (std::string& line : report.lines) {
    Json j = line;
    HidePaths(&j, names);
    line = j.get<std::string>();
  }
  HidePaths(&report.json, names);
  {
    Json d = report.detail;
    HidePaths(&d, names);
    report.detail = d.get<std::string>();
  }
  // A cancelled transfer ends with the library's 2809; a command that ran
  // to its end despite the request says what it did.
  std::lock_guard<std::mutex> lock(lock_);
  Finish(job, r, std::move(report));
}

// The caller holds lock_. Each way a job can end comes through here, and the first one wins: later
// calls return at once, so the result and the end time are set once.
void ServerState::Finish(const std::shared_ptr<Job>& job, int32_t code, hxcli::Report report) {
  if (job->state == Job::State::kDone) return;
  if (code == HX_ERR_TIMEOUT && report.detail.empty()) report.detail = "the terminal did not answer " + job->command;
  Json result = ResultJson(code, report.detail);
  result["report"] = report.json;
  result["lines"] = report.lines;
  job->result = result;
  job->state = Job::State::kDone;
  job->ended = Clock::now();
  // Only a successful job offers a file. Of several regular files in the folder the last one
  // visited is kept, in whatever order the directory lists them.
  if (code == 0 && !job->folder.empty()) {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(job->folder, ec))
      if (f.is_regular_file()) job->outputFile = f.path();
  }
  job->uploads.clear();
  job->built.reset();
  // The record is given up with the job, so that a later transfer under the same number is matched
  // to its own job.
  for (auto it = recordOwner_.begin(); it != recordOwner_.end();)
    it = it->second == job->id ? recordOwner_.erase(it) : std::next(it);
  PublishJob(*job);
  job->over.notify_all();
}

std::shared_ptr<Job> ServerState::FindJob(const std::string& id) const {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

// Also returns when the server stops, so the caller must look at the state before using the
// result. A job already done returns without waiting.
void ServerState::WaitForJob(const std::shared_ptr<Job>& job) {
  std::unique_lock<std::mutex> lock(lock_);
  job->over.wait(lock, [&] { return job->state == Job::State::kDone || stopping_; });
}

// True means the request was accepted: a queued job is over on return, while a running one ends
// later with whatever result its command gives. False means it was already done.
bool ServerState::Cancel(const std::shared_ptr<Job>& job) {
  std::lock_guard<std::mutex> lock(lock_);
  if (job->state == Job::State::kDone) return false;
  if (job->state == Job::State::kQueued) {
    const auto it = terminals_.find(job->handle);
    if (it != terminals_.end()) {
      auto& q = it->second.queue;
      // Work takes a job off the queue and marks it running under one lock, so a queued job cannot
      // be starting at this moment.
      q.erase(std::remove(q.begin(), q.end(), job), q.end());
      PublishTerminal(it->second);
    }
    hxcli::Report report;
    report.detail = "cancelled before it started";
    Finish(job, HX_ERR_CANCELLED, report);
    return true;
  }
  job->cancelled = true;
  // Before the first progress refresh there is no record to cancel; the flag set above then makes
  // OnProgress cancel as soon as one is known.
  if (job->record >= 0 && (!job->built || job->built->cancellable)) HXX_CancelProgress(job->record);
  return true;
}

// The library takes a plain function, so the object travels as self, the pointer Start registered.
void ServerState::ProgressThunk(void* self, int32_t record, const char*, const char* file, int32_t blockPercent,
                                int32_t filePercent, int32_t doneFiles, int32_t totalFiles, int32_t) {
  static_cast<ServerState*>(self)->OnProgress(record, file ? file : "", blockPercent, filePercent, doneFiles,
                                              totalFiles);
}

void ServerState::OnProgress(int32_t record, const char* file, int32_t blockPercent, int32_t filePercent,
                             int32_t doneFiles, int32_t totalFiles) {
  std::lock_guard<std::mutex> lock(lock_);
  std::shared_ptr<Job> job;
  const auto owner = recordOwner_.find(record);
  if (owner != recordOwner_.end()) {
    const auto it = jobs_.find(owner->second);
    if (it != jobs_.end()) job = it->second;
  } else {
    // A record's first refresh: the running job whose link names it.
    for (const auto& [handle, e] : terminals_) {
      // Asked for each running terminal only until the record is matched; recordOwner_ answers
      // from then on.
      int32_t r = -1;
      if (e.running && HXX_GetProgressRecord(handle, &r) == 0 && r == record) {
        job = e.running;
        recordOwner_[record] = job->id;
        break;
      }
    }
  }
  // A refresh that comes after the job ended must not change it.
  if (!job || job->state != Job::State::kRunning) return;
  job->record = record;
  const bool cancellable = !job->built || job->built->cancellable;
  if ((job->cancelled || stopping_) && cancellable) HXX_CancelProgress(record);
  Json p = Json::object();
  p["percent"] = blockPercent;
  p["filePercent"] = filePercent;
  p["doneFiles"] = doneFiles;
  p["totalFiles"] = totalFiles;
  std::string shown = file;
  for (const auto& u : job->uploads)
    if (shown == u->path.string()) shown = u->name;
  p["file"] = hxcli::HostText(shown);
  const bool changed = job->progress != p;
  job->progress = p;
  const auto now = std::chrono::steady_clock::now();
  // After an event at 0 ms, a change at 50 ms is only stored and one at 210 ms is published. A
  // change at 100 percent goes out at once.
  if (changed && (now - job->lastProgressEvent >= kProgressEvery || blockPercent == 100)) {
    job->lastProgressEvent = now;
    PublishJob(*job);
  }
}

void ServerState::Stop() {
  {
    std::unique_lock<std::mutex> lock(lock_);
    // Stop runs again from the destructor; the exchange lets only the first call cancel jobs, and
    // the steps after it can be repeated.
    if (!stopping_.exchange(true)) {
      for (auto& [handle, e] : terminals_) {
        hxcli::Report report;
        report.detail = "the server stopped";
        for (const auto& job : e.queue) Finish(job, HX_ERR_CANCELLED, report);
        e.queue.clear();
        Refresh(e);
        if (e.running && e.running->record >= 0 && (!e.running->built || e.running->built->cancellable))
          HXX_CancelProgress(e.running->record);
      }
    }
    // Wakes the requests in WaitForJob, whose condition includes stopping_.
    for (const auto& [id, job] : jobs_) job->over.notify_all();
    changed_.notify_all();
    // The wait releases the lock, which the workers need to finish their jobs and count themselves
    // out. After ten seconds Stop goes on without them.
    changed_.wait_for(lock, kStopWait, [this] { return workers_ == 0; });
  }
  // Joined outside the lock, because Watch takes it in each round and could otherwise never reach
  // its end.
  if (watcher_.joinable()) watcher_.join();
  if (progressSet_) {
    HXX_SetProgressCallback(nullptr, nullptr);
    progressSet_ = false;
  }
}

}  // namespace hxserve
