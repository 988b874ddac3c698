// The many-terminal runner. Workers take the terminals in order; the main
// thread draws the summary line and watches for Ctrl-C and --max-time. The
// library has one progress callback for all transfers: a record's refresh
// is bound to the running terminal whose link names that record, until
// that terminal's run ends and the record may go to another transfer.
#include "cli/fleet_runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "cli/console.h"
#include "cli/text.h"
#include "cli/time_limits.h"
#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"

namespace hxcli {

namespace {

using Clock = std::chrono::steady_clock;

// Runs one command on many terminals with a pool of worker threads while the calling thread
// watches. Run starts the workers; each claims the next job, runs the command without the lock,
// then stores and prints the outcome under it. Progress refreshes from the library reach
// OnProgress, which files them with the job they belong to, and Draw sums up the jobs in one line.
// Jobs, record owners and the stop flag are shared under one mutex. A stop keeps new jobs from
// starting; Run then waits for the running ones, or leaves them behind after --max-time, and
// prints the table and the exit status.
constexpr int32_t kRecords = 601;  // progress records 0 to 600

// A worker moves a job from kWaiting to kRunning and on to kDone or kFailed. Run turns what still
// waits after the loop into kNotStarted; a job still kRunning by then was left behind.
enum class State { kWaiting, kRunning, kDone, kFailed, kNotStarted };

struct Job {
  TerminalRef terminal;
  State state = State::kWaiting;
  int32_t result = 0;
  Report report;
  double seconds = 0;
  // What the last progress refresh of its transfer said.
  int32_t record = -1;
  int32_t blockPercent = 0;
  std::string caption, file;
};

// The record of the terminal's latest transfer with a display, -1 for none.
int32_t CurrentRecord(const Job& job) {
  int32_t record = -1;
  return HXX_GetProgressRecord(job.terminal.handle, &record) == 0 ? record : -1;
}

class Fleet {
 public:
  Fleet(const Runner& run, const std::vector<TerminalRef>& terminals, const FleetOptions& o, LinkSession* session)
      : run_(run), o_(o), session_(session) {
    // The array starts with indeterminate values, and 0 would mean the first job, so each record
    // is marked free with -1.
    owner_.fill(-1);
    for (const TerminalRef& t : terminals) {
      Job job;
      job.terminal = t;
      jobs_.push_back(std::move(job));
    }
  }

  int Run();

 private:
  // Plain function for the library's callback; self is the Fleet given to HXX_SetProgressCallback.
  // Null texts become empty ones, because OnProgress compares them with strings.
  static void HXAPI Progress(void* self, int32_t record, const char* caption, const char* file, int32_t blockPercent,
                             int32_t, int32_t, int32_t, int32_t) {
    static_cast<Fleet*>(self)->OnProgress(record, caption ? caption : "", file ? file : "", blockPercent);
  }
  void OnProgress(int32_t record, const char* caption, const char* file, int32_t blockPercent);
  void Work();
  void RunJob(size_t i);
  void Finished(size_t i);  // prints its result; caller holds lock_
  void CancelRunning();     // caller holds lock_
  void Draw();              // caller holds lock_
  void Clear();             // caller holds lock_
  void PrintTable();
  double LiveBytes();  // caller holds lock_
  uint64_t FileSize(const std::string& path);

  // A reference, so the caller's Runner must outlive the workers. Several of them call it at the
  // same time.
  const Runner& run_;
  const FleetOptions o_;
  LinkSession* session_;
  std::mutex lock_;                // guards jobs_, owner_, next_, stopping_, stopReason_, drawn_, usage_, sizes_
  std::condition_variable ended_;  // a terminal's run ended
  std::vector<Job> jobs_;
  // For each record the index in jobs_ of the terminal it is bound to, -1 when free.
  std::array<int, kRecords> owner_;
  // Jobs below this index have been claimed by a worker.
  size_t next_ = 0;
  bool stopping_ = false;
  std::string stopReason_;
  bool drawn_ = false;
  // The first usage mistake a worker met. When set, Run prints it in place of the table and
  // returns 2.
  std::string usage_;
  std::map<std::string, uint64_t> sizes_;
  Clock::time_point start_ = Clock::now();
};

std::string ResultText(int32_t code) {
  // Zeroed, so the result is an empty string if the library writes nothing.
  char text[256] = {};
  HXX_ResultText(code, text, sizeof text);
  return text;
}

// Draw asks for sizes about ten times a second with the lock held, so a path is looked up on disk
// once and its first answer kept. A missing file, a folder or an error counts as 0 and is kept as
// well.
uint64_t Fleet::FileSize(const std::string& path) {
  const auto it = sizes_.find(path);
  if (it != sizes_.end()) return it->second;
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(path, ec);
  const uintmax_t size = regular ? std::filesystem::file_size(path, ec) : 0;
  const uint64_t n = regular && !ec ? static_cast<uint64_t>(size) : 0;
  sizes_[path] = n;
  return n;
}

void Fleet::OnProgress(int32_t record, const char* caption, const char* file, int32_t blockPercent) {
  if (record < 0 || record >= kRecords) return;
  std::lock_guard<std::mutex> lock(lock_);
  // A reference into owner_, so the search below stores its find for later refreshes. If job 2's
  // link names record 12, owner_[12] becomes 2 and the next refresh of 12 skips the search. With
  // no match the refresh is dropped and the record stays free.
  int& j = owner_[static_cast<size_t>(record)];
  if (j < 0) {
    for (size_t k = 0; k < jobs_.size() && j < 0; ++k)
      if (jobs_[k].state == State::kRunning && CurrentRecord(jobs_[k]) == record) j = static_cast<int>(k);
    if (j < 0) return;
  }
  Job& job = jobs_[static_cast<size_t>(j)];
  if (job.state != State::kRunning) return;
  job.record = record;
  job.blockPercent = blockPercent;
  if (job.caption != caption) job.caption = caption;
  if (job.file != file) job.file = file;
  // A transfer that begins after the stop is cancelled at its first refresh.
  if (stopping_ && o_.cancellable) HXX_CancelProgress(record);
}

void Fleet::Work() {
  for (;;) {
    size_t i = 0;
    {
      // Claiming the index and setting kRunning under one lock keeps two workers off the same job,
      // and the main loop never sees a claimed job as still waiting. After a stop the rest stay
      // kWaiting.
      std::lock_guard<std::mutex> lock(lock_);
      if (next_ >= jobs_.size() || stopping_) return;
      i = next_++;
      jobs_[i].state = State::kRunning;
    }
    RunJob(i);
  }
}

void Fleet::RunJob(size_t i) {
  // The command fills a local report without the lock, so other terminals and the summary line go
  // on meanwhile. It moves into the job once the run has ended.
  Report report;
  Context ctx;
  ctx.link = jobs_[i].terminal.handle;  // written before the job ran; read-only since
  ctx.terminal = &jobs_[i].terminal;
  ctx.report = &report;
  ctx.session = session_;
  ctx.json = o_.json;
  ctx.fleet = true;
  const auto begun = Clock::now();
  int32_t r = 0;
  std::string usage;
  // An exception that left the thread would end the whole process. A usage mistake is kept apart
  // from other errors because it concerns the command line, not this terminal, and stops the fleet
  // below.
  try {
    r = run_(ctx);
  } catch (const UsageError& e) {
    usage = e.what();
    r = HX_ERR_INVALID_ARG;
  } catch (const std::exception& e) {
    report.detail = e.what();
    r = HX_ERR_INVALID_ARG;
  }
  std::lock_guard<std::mutex> lock(lock_);
  Job& job = jobs_[i];
  job.report = std::move(report);
  job.result = r;
  job.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  job.state = r == 0 ? State::kDone : State::kFailed;
  // Its records may be handed to other transfers from now on.
  for (int& owner : owner_)
    if (owner == static_cast<int>(i)) owner = -1;
  if (!usage.empty() && usage_.empty()) {
    usage_ = usage;
    stopping_ = true;
  }
  // Only fills a gap: a detail the command gave itself is kept.
  if (r == HX_ERR_TIMEOUT && job.report.detail.empty()) job.report.detail = NoAnswerSentence(job.terminal, o_.command);
  Finished(i);
  ended_.notify_one();
}

void Fleet::Clear() {
  if (!drawn_) return;
  // Overwrites the line with blanks. One column is left free so that the cursor does not wrap to
  // the next row, and the width is at least 10.
  WriteToScreen(RedrawLine("", static_cast<size_t>(std::max(ErrorColumns() - 1, 10))));
  drawn_ = false;
}

void Fleet::Finished(size_t i) {
  const Job& job = jobs_[i];
  // The summary line is wiped before the result is printed and drawn again at the end, so the two
  // do not mix on one screen row.
  Clear();
  if (o_.json) {
    Json out = Json::object();
    out["schema"] = kJsonSchema;
    out["ok"] = job.result == 0;
    out["simulated"] = o_.simulated;
    out["terminal"] = job.terminal.ToJson();
    out["seconds"] = job.seconds;
    // A tool failure has a message but no code; other failures carry the library's code and text,
    // with the detail beside them.
    if (job.result == kToolFailure) {
      out["message"] = HostText(job.report.detail);  // the tool's own finding, no library code
    } else if (job.result) {
      out["code"] = job.result;
      out["message"] = ResultText(job.result);
      if (!job.report.detail.empty()) out["detail"] = HostText(job.report.detail);
    }
    // Merged last, so a key of the command's own report replaces one of the same name set above.
    out.update(job.report.json);
    // Indent -1 keeps the object on one line. Bytes that are not valid UTF-8 are replaced, where
    // the default would throw.
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  } else {
    const std::string name = job.terminal.Name() + ": ";
    for (const std::string& line : job.report.lines) std::cout << name << line << "\n";
    if (job.result) {
      // A timeout with a detail prints that sentence; other failures, and a timeout without one,
      // go through ErrorLine.
      const std::string text = job.result == HX_ERR_TIMEOUT && !job.report.detail.empty()
                                   ? "error 2509: " + job.report.detail
                                   : ErrorLine(job.result, job.report.detail);
      std::cout << name << text << "\n";
    }
    std::cout.flush();
  }
  Draw();
}

// Ended jobs count the "size" their report gives, if it is a number. Running ones are estimated
// from the local file: 200000 bytes at 25 percent count as 50000.
double Fleet::LiveBytes() {
  double bytes = 0;
  for (const Job& job : jobs_) {
    if (job.state == State::kDone || job.state == State::kFailed) {
      const auto it = job.report.json.find("size");
      if (it != job.report.json.end() && it->is_number()) bytes += it->get<double>();
    } else if (job.state == State::kRunning && job.record >= 0) {
      // A download's label is its local file; an upload's is the terminal's name.
      if (job.caption.rfind("Upload", 0) == 0) continue;
      const double size = static_cast<double>(FileSize(job.file));
      // With a caption that starts with "Terminal" the file counts in full, whatever the
      // percentage says.
      bytes += job.caption.rfind("Terminal", 0) == 0 ? size : size * job.blockPercent / 100.0;
    }
  }
  return bytes;
}

void Fleet::Draw() {
  // Without the live line drawn_ stays false, so Clear does nothing either.
  if (!o_.live) return;
  int running = 0, done = 0, failed = 0, waiting = 0;
  for (const Job& job : jobs_) {
    if (job.state == State::kRunning)
      ++running;
    else if (job.state == State::kDone)
      ++done;
    else if (job.state == State::kFailed)
      ++failed;
    else
      ++waiting;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  const double bytes = LiveBytes();
  std::string line = o_.command + ": " + std::to_string(running) + " running, " + std::to_string(done) + " done, " +
                     std::to_string(failed) + " failed";
  if (waiting) line += ", " + std::to_string(waiting) + (stopping_ ? " not started" : " waiting");
  if (bytes > 0) {
    line += ", " + ByteAmount(bytes);
    // An average since the start, not the present speed: 5000000 bytes after 2.5 s give 2000000 a
    // second. In the first 0.2 s the divisor is too small for a useful figure.
    if (elapsed > 0.2) line += " at " + ByteAmount(bytes / elapsed) + "/s";
  }
  if (stopping_ && !stopReason_.empty()) line += " (" + stopReason_ + ")";
  const size_t width = static_cast<size_t>(std::max(ErrorColumns() - 1, 10));
  // A longer line would wrap, and the next redraw would leave its first row standing.
  if (line.size() > width) line.resize(width);
  WriteToScreen(RedrawLine(line, width));
  drawn_ = true;
}

void Fleet::CancelRunning() {
  if (!o_.cancellable) return;
  // A running job without a record has had no refresh yet; OnProgress cancels it at its first one.
  for (const Job& job : jobs_)
    if (job.state == State::kRunning && job.record >= 0) HXX_CancelProgress(job.record);
}

void Fleet::PrintTable() {
  if (o_.json) {
    // The terminals that never reached an end get their object too.
    for (const Job& job : jobs_) {
      if (job.state != State::kRunning && job.state != State::kNotStarted) continue;
      // Finished has already printed the ended terminals, so only the others come here, with the
      // code of what stopped them: a timeout for --max-time, otherwise a cancellation.
      const int32_t code = stopReason_ == "--max-time" ? HX_ERR_TIMEOUT : HX_ERR_CANCELLED;
      Json out = Json::object();
      out["schema"] = kJsonSchema;
      out["ok"] = false;
      out["simulated"] = o_.simulated;
      out["terminal"] = job.terminal.ToJson();
      out["code"] = code;
      out["message"] = ResultText(code);
      out["detail"] = (job.state == State::kRunning ? "did not end" : "not started") +
                      (stopReason_.empty() ? std::string() : " (" + stopReason_ + ")");
      std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    }
    std::cout.flush();
    return;
  }
  // The length of the heading TERMINAL, so the column is never narrower than its title.
  size_t width = 8;
  for (const Job& job : jobs_) width = std::max(width, job.terminal.Name().size());
  char row[512];
  std::snprintf(row, sizeof row, "%-*s  %-8s  %-7s  %8s  %s\n", static_cast<int>(width), "TERMINAL", "HANDLE", "RESULT",
                "SECONDS", "OUTCOME");
  std::cout << "\n" << row;
  for (const Job& job : jobs_) {
    std::string result, name;
    switch (job.state) {
      case State::kDone:
        result = "ok";
        name = "success";
        break;
      case State::kFailed:
        result = job.result == kToolFailure ? "failed" : std::to_string(job.result);
        name = job.result == kToolFailure ? job.report.detail : ResultText(job.result);
        break;
      case State::kRunning:
        result = "-";
        name = "did not end";
        break;
      default:
        result = "-";
        name = "not started";
        break;
    }
    char secs[32] = "";
    // A job that did not end has no duration, so its column stays blank.
    if (job.state == State::kDone || job.state == State::kFailed) std::snprintf(secs, sizeof secs, "%.2f", job.seconds);
    std::snprintf(row, sizeof row, "%-*s  %-8s  %-7s  %8s  %s\n", static_cast<int>(width), job.terminal.Name().c_str(),
                  HandleText(job.terminal.handle).c_str(), result.c_str(), secs, name.c_str());
    std::cout << row;
  }
  std::cout.flush();
}

int Fleet::Run() {
  InterruptCatch interrupts;
  HXX_SetProgressCallback(&Fleet::Progress, this);
  // The runner draws its own summary: no library dialog, and no closing pause
  // for each terminal's transfer.
  HXX_SetProgressDialogs(0);
  // No more threads than terminals, and a jobs value below 1 counts as 1: with 3 terminals and 8
  // jobs, 3 threads start.
  const size_t workers = std::min(jobs_.size(), static_cast<size_t>(std::max(o_.jobs, 1)));
  std::vector<std::thread> threads;
  for (size_t k = 0; k < workers; ++k) threads.emplace_back([this] { Work(); });

  bool noticed = false;
  Clock::time_point stopAt{};
  bool abandoned = false;
  for (;;) {
    std::unique_lock<std::mutex> lock(lock_);
    // Woken at once by the last terminal's end, so the run takes no longer than its work.
    ended_.wait_for(lock, std::chrono::milliseconds(100));
    // The states are counted afresh on each pass, because the wait also returns on its time limit
    // and on spurious wakes.
    const bool running =
        std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.state == State::kRunning; });
    const bool waiting =
        std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.state == State::kWaiting; });
    // Nothing running is not enough: just after the start the workers may not have claimed a job
    // yet, and between two jobs there may be a gap. Once stopping, the waiting ones no longer
    // count.
    if (!running && (!waiting || stopping_)) break;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    // Entered at most once, so the first reason stands; if both hold in the same pass, the
    // interrupt wins. A maxSeconds of 0 means no limit.
    if (!stopping_ && (interrupts.Count() > 0 || (o_.link.maxSeconds > 0 && elapsed >= o_.link.maxSeconds))) {
      stopping_ = true;
      stopReason_ = interrupts.Count() > 0 ? "interrupted" : "--max-time";
      stopAt = Clock::now();
    }
    if (stopping_) {
      // Repeated on each pass while stopping, which also reaches a job whose record became known
      // after the first round.
      CancelRunning();
      if (interrupts.Count() > 0 && !noticed) {
        noticed = true;
        Clear();
        if (o_.cancellable)
          std::fputs("hexlane: cancelling every running transfer; press Ctrl-C again to quit at once\n", stderr);
        else
          std::fputs(
              "hexlane: firmware installations cannot be cancelled once started; waiting for them "
              "(Ctrl-C again to quit at once)\n",
              stderr);
        interrupts.Release();  // the next Ctrl-C ends the tool
      }
      // --max-time bounds the whole command: what does not end soon after the
      // stop is left behind.
      if (stopReason_ == "--max-time" && Clock::now() - stopAt > std::chrono::seconds(3)) {
        abandoned = true;
        break;
      }
    }
    Draw();
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    Clear();
    for (Job& job : jobs_)
      if (job.state == State::kWaiting) job.state = State::kNotStarted;
  }
  // The callback stays registered here, as the library may still call it. The Fleet must then live
  // until the process ends, which _Exit below ensures by never returning to RunFleet.
  if (abandoned) {
    // The workers still wait inside the library; the process ends without them.
    for (std::thread& t : threads) t.detach();
  } else {
    for (std::thread& t : threads) t.join();
    // Only after the join: until then a transfer may still report, and afterwards the Fleet it
    // would report to goes away.
    HXX_SetProgressCallback(nullptr, nullptr);
    interrupts.Release();
  }
  // Held to the end. A worker left behind that finishes now blocks on it, and so cannot print into
  // the table or change the counts.
  std::lock_guard<std::mutex> lock(lock_);
  if (!usage_.empty()) {
    std::cerr << "hexlane: " << usage_ << "\nSee 'hexlane help " << o_.command << "'.\n";
    return 2;
  }
  PrintTable();
  int done = 0, failed = 0, notStarted = 0, unfinished = 0;
  std::vector<TerminalRef> finished;
  for (const Job& job : jobs_) {
    if (job.state == State::kDone)
      ++done;
    else if (job.state == State::kFailed)
      ++failed;
    else if (job.state == State::kRunning)
      ++unfinished;
    else
      ++notStarted;
    if (job.state == State::kDone) finished.push_back(job.terminal);
  }
  std::string summary = std::to_string(jobs_.size()) + (jobs_.size() == 1 ? " terminal: " : " terminals: ") +
                        std::to_string(done) + " done, " + std::to_string(failed) + " failed";
  if (unfinished) summary += ", " + std::to_string(unfinished) + " did not end";
  if (notStarted) summary += ", " + std::to_string(notStarted) + " not started";
  char took[48];
  std::snprintf(took, sizeof took, " in %.2f s", std::chrono::duration<double>(Clock::now() - start_).count());
  summary += took;
  if (stopping_ && !stopReason_.empty()) {
    summary += " (" + stopReason_ + ")";
    // After a stop the summary names the terminals that succeeded, so the user can tell which ones
    // still need the command.
    summary += done ? "; finished: " + NameList(finished) : "; none finished";
  }
  std::cerr << summary << "\n";
  // _Exit does not flush the streams, so this must come before it.
  std::cout.flush();
  std::cerr.flush();
  const int status = done == static_cast<int>(jobs_.size()) ? 0 : 1;
  if (abandoned) {
    // _Exit runs no destructors either, so the temporary folder is removed by hand.
    session_->RemoveTemporaryFolder();
    std::_Exit(status);
  }
  return status;
}

}  // namespace

// Blocks until the run is over. The terminals are copied into the jobs.
int RunFleet(const Runner& run, const std::vector<TerminalRef>& terminals, const FleetOptions& options,
             LinkSession* session) {
  Fleet fleet(run, terminals, options, session);
  return fleet.Run();
}

int32_t CancelOpenTransfers() {
  HXWND dialogs[64];
  // The count is capped at the size of the array, and a negative one skips the loop and is
  // returned as 0.
  const int32_t open = std::min<int32_t>(HXW_ListDialogs(dialogs, 64), 64);
  for (int32_t i = 0; i < open; ++i) HXW_PressButton(dialogs[i], 1);
  return std::max(open, 0);
}

std::string FleetLocalName(const TerminalRef& terminal, const std::string& folder, const std::string& remote) {
  // Cuts after the last backslash, slash or colon, so both C:\DATA\STOCK.DAT and A:STOCK.DAT give
  // STOCK.DAT. The tag in front keeps the copies of different terminals apart in one folder.
  const size_t cut = remote.find_last_of("\\/:");
  const std::string base = cut == std::string::npos ? remote : remote.substr(cut + 1);
  return (std::filesystem::path(folder.empty() ? "." : folder) / (terminal.FileTag() + "-" + base)).string();
}

}  // namespace hxcli
