// The terminals: arrivals and departures on the WiFi listener, their
// information, and the JSON the API shows of them, of jobs and of the inbox.
#include "cli/serve/server_state.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <tuple>

#include "hexlane/hexlane.h"

namespace hxserve {

using hxcli::Json;
using hxcli::TerminalRef;

namespace {

constexpr size_t kInboxKept = 500;
// As `hexlane info --json` names them.
constexpr const char* kInfoKeys[8] = {"model",    "serial", "firmware", "bootLoader",
                                      "hardware", "memory", "maker",    "buildDate"};

// A WiFi terminal that reconnects under another handle from the same address keeps its id; a line
// is known by its handle.
std::string IdOf(const TerminalRef& t) { return t.kind == "wifi" ? t.address : hxcli::HandleText(t.handle); }

// The list shows WiFi terminals by address, then the lines; handles break ties.
uint64_t OrderOf(const TerminalRef& t) {
  // One more than the largest IPv4 address, so lines sort behind every WiFi terminal.
  if (t.kind != "wifi") return uint64_t{1} << 32;
  struct in_addr a {};
  inet_pton(AF_INET, t.address.c_str(), &a);
  return ntohl(a.s_addr);
}

}  // namespace

// A default time point stands for "not yet" and gives an empty text; 86400 seconds after the epoch
// gives 1970-01-02T00:00:00Z.
std::string TimeText(Clock::time_point t) {
  if (t == Clock::time_point{}) return "";
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

ServerState::ServerState(EventHub* events) : events_(events) {}

// Stop joins the watcher; destroying a thread that is still joinable would end the process.
ServerState::~ServerState() { Stop(); }

void ServerState::AddLine(const TerminalRef& ref) {
  std::lock_guard<std::mutex> lock(lock_);
  Arrived(ref);
}

// The caller holds lock_. The arrival is published before Kick, so subscribers see it ahead of any
// change the worker reports.
void ServerState::Arrived(const TerminalRef& ref) {
  TerminalEntry& e = terminals_[ref.handle];
  e = TerminalEntry{};
  e.ref = ref;
  e.ref.since = Clock::now();
  e.order = OrderOf(e.ref);
  Refresh(e);
  events_->PublishText("terminal-arrived", e.text);
  Kick(e);
}

// The caller holds lock_. Only queued jobs are finished here: a running one is held by its worker,
// which finishes it, then finds the entry gone and ends.
void ServerState::Left(int32_t handle) {
  const auto it = terminals_.find(handle);
  if (it == terminals_.end()) return;
  TerminalEntry& e = it->second;
  hxcli::Report report;
  report.detail = "the terminal " + IdOf(e.ref) + " left";
  for (const auto& job : e.queue) Finish(job, HX_ERR_NO_PORT, report);
  // Built before the erase, which destroys the entry e refers to.
  Json gone = Json::object();
  gone["id"] = IdOf(e.ref);
  gone["handle"] = handle;
  terminals_.erase(it);
  events_->Publish("terminal-left", gone);
}

void ServerState::Start(bool wifi) {
  HXX_SetProgressDialogs(0);
  HXX_SetProgressCallback(&ServerState::ProgressThunk, this);
  // Lets Stop take the callback back only when it was set here.
  progressSet_ = true;
  if (wifi) watcher_ = std::thread([this] { Watch(); });
}

// Polls the library's list about every 100 ms and turns the differences from terminals_ into
// arrivals and departures. Terminals are compared by handle, so a reconnect under a new handle
// counts as both. Only WiFi entries can leave this way; lines stay.
void ServerState::Watch() {
  constexpr int32_t kCap = 2000;
  std::vector<int32_t> links(kCap);
  std::vector<char> addresses(static_cast<size_t>(kCap) * 20);
  while (!stopping_) {
    const int32_t n = std::min(HXX_ListWifiTerminals(links.data(), addresses.data(), kCap), kCap);
    std::map<int32_t, std::string> now;
    for (int32_t i = 0; i < n; ++i) {
      // Each address has a field of 20 bytes, so the third starts at byte 40; strnlen keeps a
      // field without a terminator from running into the next.
      const char* a = addresses.data() + 20 * static_cast<size_t>(i);
      now[links[static_cast<size_t>(i)]].assign(a, strnlen(a, 20));
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Collected first, because Left erases from the map this loop walks.
      std::vector<int32_t> left;
      for (const auto& [handle, e] : terminals_)
        if (e.ref.kind == "wifi" && !now.count(handle)) left.push_back(handle);
      // Departures go first: after a reconnect both events carry the same id, and the arrival has
      // to be the last word on it.
      for (int32_t h : left) Left(h);
      for (const auto& [handle, address] : now) {
        if (terminals_.count(handle)) continue;
        TerminalRef t;
        t.kind = "wifi";
        t.handle = handle;
        t.address = address;
        Arrived(t);
      }
    }
    std::unique_lock<std::mutex> lock(lock_);
    // Workers notify changed_ too; the condition lets only a stop cut the pause short.
    changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_.load(); });
  }
}

// Gives a handle only when the id picks exactly one terminal, else 0. A comma is refused because
// the id must name one terminal and not a list.
int32_t ServerState::Find(const std::string& id) const {
  if (id.empty() || id.find(',') != std::string::npos) return 0;
  std::string item = id;
  // Fewer than ten digits means at most 999999999, which fits an int32_t, so the conversion cannot
  // overflow.
  if (id.find_first_not_of("0123456789") == std::string::npos && id.size() < 10)
    item = hxcli::HandleText(static_cast<int32_t>(std::stol(id)));
  std::vector<TerminalRef> present;
  {
    // The entries are copied so that parsing and choosing run without the lock.
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& [handle, e] : terminals_) present.push_back(e.ref);
  }
  std::string refusal;
  const auto chosen = hxcli::Choose(present, hxcli::ParseSelection(item, false), &refusal);
  return chosen.size() == 1 ? chosen.front().handle : 0;
}

std::vector<int32_t> ServerState::Handles() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<int32_t> out;
  for (const auto& [handle, e] : terminals_) out.push_back(handle);
  return out;
}

// The caller holds lock_, since the running job and the queue are read here.
Json ServerState::EntryJson(const TerminalEntry& e) const {
  Json j = Json::object();
  j["id"] = IdOf(e.ref);
  j["link"] = e.ref.kind;
  j["handle"] = e.ref.handle;
  if (e.ref.kind == "wifi")
    j["address"] = e.ref.address;
  else
    j["port"] = e.ref.port;
  Json info = Json::object();
  for (size_t k = 0; k < e.info.size() && k < 8; ++k) hxcli::PutTerminalText(info, kInfoKeys[k], e.info[k]);
  // The three most used values are repeated at the top level, empty as long as the information has
  // not been read.
  j["model"] = info.value("model", "");
  j["serial"] = info.value("serial", "");
  j["firmware"] = info.value("firmware", "");
  j["info"] = info;
  j["state"] = e.state;
  j["job"] = e.running ? Json(e.running->id) : Json(nullptr);
  j["queued"] = e.queue.size();
  j["since"] = TimeText(e.ref.since);
  j["lastMessage"] = e.lastMessage;
  return j;
}

std::string ServerState::TerminalText(int32_t handle) const {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = terminals_.find(handle);
  return it == terminals_.end() ? std::string() : it->second.text;
}

// Joins the texts Refresh keeps in the entries instead of building JSON anew. The list points into
// the map, so the lock is held until the last text is copied.
std::string ServerState::TerminalsText() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<const TerminalEntry*> list;
  list.reserve(terminals_.size());
  // Two brackets, then each text with a comma: two texts of 300 bytes reserve 604, one more than
  // needed.
  size_t size = 2;
  for (const auto& [handle, e] : terminals_) {
    list.push_back(&e);
    size += e.text.size() + 1;
  }
  std::sort(list.begin(), list.end(), [](const TerminalEntry* x, const TerminalEntry* y) {
    return std::tie(x->order, x->ref.handle) < std::tie(y->order, y->ref.handle);
  });
  std::string out;
  out.reserve(size);
  out += '[';
  for (const TerminalEntry* e : list) {
    if (out.size() > 1) out += ',';
    out += e->text;
  }
  out += ']';
  return out;
}

// text is what subscribers and the API get, so a change to an entry shows only after this has run.
void ServerState::Refresh(TerminalEntry& e) { e.text = EventHub::Dump(EntryJson(e)); }

void ServerState::PublishTerminal(TerminalEntry& e) {
  Refresh(e);
  events_->PublishText("terminal-changed", e.text);
}

// For callers without the lock. Code that already holds it uses JobView, because locking this
// mutex twice in one thread would hang.
Json ServerState::JobJson(const Job& job) const {
  std::lock_guard<std::mutex> lock(lock_);
  return JobView(job);
}

std::filesystem::path ServerState::OutputFile(const Job& job) const {
  std::lock_guard<std::mutex> lock(lock_);
  // Empty until the job is done, and also afterwards when it left no file.
  return job.state == Job::State::kDone ? job.outputFile : std::filesystem::path();
}

Json ServerState::JobView(const Job& job) const {
  Json j = Json::object();
  j["id"] = job.id;
  j["terminal"] = job.terminalId;
  j["handle"] = job.handle;
  j["command"] = job.command;
  j["args"] = job.args;
  // Indexed by the state's number, so the order must follow Job::State.
  static const char* const kStates[] = {"queued", "running", "done"};
  j["state"] = kStates[static_cast<int>(job.state)];
  j["progress"] = job.progress;
  j["created"] = TimeText(job.created);
  j["started"] = TimeText(job.started);
  j["ended"] = TimeText(job.ended);
  j["result"] = job.result;
  if (!job.outputFile.empty()) {
    j["file"] = "/api/jobs/" + job.id + "/file";
    j["fileName"] = hxcli::HostText(job.outputFile.filename().string());
  }
  return j;
}

void ServerState::PublishJob(const Job& job) { events_->Publish("job", JobView(job)); }

Json ServerState::JobsJson() const {
  std::lock_guard<std::mutex> lock(lock_);
  Json out = Json::array();
  // Newest first and at most 200; ids whose job has been removed are skipped and do not count.
  for (auto it = jobOrder_.rbegin(); it != jobOrder_.rend() && out.size() < 200; ++it) {
    const auto j = jobs_.find(*it);
    if (j != jobs_.end()) out.push_back(JobView(*j->second));
  }
  return out;
}

// The number is given under the same lock that appends and publishes, so seq, inbox and event
// stream agree on the order. A message from a handle without an entry is kept, with a null
// terminal.
void ServerState::AddMessage(int32_t handle, Json message) {
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = terminals_.find(handle);
  message["seq"] = ++messageSeq_;
  message["terminal"] = it == terminals_.end() ? Json(nullptr) : Json(IdOf(it->second.ref));
  message["handle"] = handle;
  message["time"] = TimeText(Clock::now());
  inbox_.push_back(message);
  if (inbox_.size() > kInboxKept) inbox_.pop_front();
  events_->Publish("message", message);
  if (it != terminals_.end()) {
    it->second.lastMessage = message;
    PublishTerminal(it->second);
  }
}

Json ServerState::InboxJson() const {
  std::lock_guard<std::mutex> lock(lock_);
  Json out = Json::array();
  for (const Json& m : inbox_) out.push_back(m);
  return out;
}

std::string ServerState::SnapshotText() const {
  // Called before the lock is taken here, because TerminalsText takes it itself.
  const std::string terminals = TerminalsText();
  std::lock_guard<std::mutex> lock(lock_);
  Json jobs = Json::array();
  for (const auto& [id, job] : jobs_)
    if (job->state != Job::State::kDone) jobs.push_back(JobView(*job));
  // Both parts are already JSON text, so they are joined as they are instead of being parsed
  // again.
  return "{\"terminals\":" + terminals + ",\"jobs\":" + EventHub::Dump(jobs) + "}";
}

}  // namespace hxserve
