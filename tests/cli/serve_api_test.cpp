// hexlane serve against simulated terminals (hexlane-sim --serve --count 5):
// the API's answers, files both ways, jobs and their queue, the event
// stream, refusals naming their field, the token off loopback, and the tool
// through the server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/program.h"
#include "tests/sim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using clitest::Content;
using clitest::Eventually;
using clitest::Has;
using clitest::Program;
using clitest::WriteBytes;
using Json = nlohmann::json;

// The event stream, read on a thread of its own: every event as (name, data).
class EventReader {
 public:
  // Starts a thread that stays inside one GET for as long as the stream is open and collects the
  // events in events_. It starts in the constructor's body, when every member the thread uses
  // already exists.
  explicit EventReader(const std::string& url) : client_(url) {
    client_.set_read_timeout(60);
    thread_ = std::thread([this] {
      std::string buffer;
      client_.Get("/api/events", [&](const char* data, size_t n) {
        buffer.append(data, n);
        // A chunk from the network may hold part of an event or several at once. Complete events,
        // which end with an empty line, are cut off the front; an unfinished rest waits in buffer
        // for the next chunk.
        for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
          const std::string e = buffer.substr(0, end);
          buffer.erase(0, end + 2);
          // Blocks that do not begin with an event name are passed over.
          if (e.rfind("event: ", 0) != 0) continue;
          const size_t nl = e.find('\n');
          std::lock_guard<std::mutex> lock(lock_);
          // In "event: job\ndata: {}" the line feed is at 10: the name is the 3 characters from 7,
          // and the data starts at 10 + 7 = 17, since "\ndata: " has 7 characters. Data that is
          // not JSON becomes a discarded value instead of an exception in this thread.
          events_.emplace_back(e.substr(7, nl - 7), Json::parse(e.substr(nl + 7), nullptr, false));
        }
        return !stop_;
      });
    });
  }
  ~EventReader() {
    // The order matters: the flag ends the receiver at its next chunk, stop() breaks off a read
    // that is waiting for one, and only then can join return. Destroying the thread object without
    // join would end the whole test program.
    stop_ = true;
    client_.stop();
    thread_.join();
  }
  std::vector<std::pair<std::string, Json>> Events() {
    // Returns a copy made under the lock, so a caller can go through the events while the thread
    // adds more.
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  // match takes a copy, so that a member it looks for and does not find reads as null.
  bool Saw(const std::string& name, const std::function<bool(Json)>& match, int ms = 20000) {
    // Looks through everything received since the start each time, so an event that came before
    // the call is found as well.
    return Eventually(
        [&] {
          for (const auto& [n, d] : Events())
            if (n == name && match(d)) return true;
          return false;
        },
        ms);
  }

 private:
  httplib::Client client_;
  std::atomic<bool> stop_{false};
  // Guards events_, which the reading thread fills and the test's thread copies.
  std::mutex lock_;
  std::vector<std::pair<std::string, Json>> events_;
  std::thread thread_;
};

// Runs one server and groups of simulated terminals, each a process with its own output folder.
// Tests that need terminals start the simulators, then the server, and wait for the list before
// they ask anything else. The members are destroyed in reverse order: the client first, then the
// programs still running are killed, and dir_, which holds their files, goes last.
class ServeApi : public ::testing::Test {
 protected:
  // The server is pointed to this folder through XDG_STATE_HOME, so it does not touch the state of
  // the user who runs the tests.
  void SetUp() override { fs::create_directories(Path("state")); }

  // Five terminals 127.0.0.11 to .15 (serial numbers SIM0000001 onwards).
  void StartSims(int count = 5, int first = 11, std::vector<std::string> extra = {}) {
    // Groups are numbered in the order they start: the first writes to sim0 and keeps its
    // terminals' files in sim0-root, the next uses sim1 and sim1-root.
    const std::string name = "sim" + std::to_string(sims_.size());
    std::vector<std::string> args = {
        HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + wifi_,  "--from", "127.0.0." + std::to_string(first),
        "--serve",        "--count",   std::to_string(count), "--root", Path(name + "-root").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    sims_.push_back(std::make_unique<Program>(args, Path(name)));
  }
  // A free HTTP port can be taken by another suite before the server binds
  // it: then the server is started again on another one.
  void StartServer(const std::string& bind = "127.0.0.1") {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // A retry replaces the Program of the attempt before, whose process has been waited for by
      // then. http_ may change on the way, so Url() holds good only once this method has returned.
      server_ = std::make_unique<Program>(std::vector<std::string>{HEXLANE_CLI_PATH, "serve", "--wifi",
                                                                   wifi_ + "@127.0.0.1", "--http", bind + ":" + http_},
                                          Path("server"), -1,
                                          std::vector<std::string>{"XDG_STATE_HOME=" + Path("state").string()});
      const auto taken = [&] { return Has(server_->Err(), "cannot listen for HTTP"); };
      // Waits for whichever comes first, the ready line or the refusal, so that a taken port is
      // noticed at once and not after the full wait.
      ASSERT_TRUE(Eventually([&] { return Has(server_->Out(), "stop with Ctrl-C") || taken(); })) << server_->Err();
      if (!taken()) return;
      server_->Wait();
      http_ = std::to_string(simtest::FreePort());
    }
    FAIL() << "no free HTTP port: " << server_->Err();
  }
  // Waits until n terminals have their information read.
  void WaitForTerminals(size_t n) {
    // Needs exactly n terminals, all idle. Eventually counts only its own 5 ms sleeps: its 20000
    // ms are 4000 rounds, which with the extra 20 ms here come to about 100 seconds at most, plus
    // the requests.
    ASSERT_TRUE(Eventually([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const Json list = Get("/api/terminals").second;
      if (!list.is_array() || list.size() != n) return false;
      for (const Json& t : list)
        if (t.value("state", "") != "idle") return false;
      return true;
    }));
  }
  std::string Url() const { return "http://127.0.0.1:" + http_; }
  // One connection, kept open: polling on fresh connections would use up
  // the machine's ports when several suites run at once.
  httplib::Client& Client() {
    // Made at the first request and not with the fixture, because StartServer may still move to
    // another port and a client keeps the address it was made with.
    if (!client_) {
      client_ = std::make_unique<httplib::Client>(Url());
      client_->set_read_timeout(60);
      client_->set_keep_alive(true);
    }
    return *client_;
  }
  std::pair<int, Json> Answer(const httplib::Result& r) {
    // No answer at all becomes status 0, which no HTTP reply has, so a check for any real status
    // fails with a readable message.
    if (!r) return {0, Json::object()};
    // A body that is not JSON gives an empty object, so that callers can look up fields without an
    // exception. Tests that need raw bytes use Client() directly.
    Json body = Json::parse(r->body, nullptr, false);
    return {r->status, body.is_discarded() ? Json::object() : body};
  }
  std::pair<int, Json> Get(const std::string& path) { return Answer(Client().Get(path)); }
  std::pair<int, Json> Post(const std::string& path, const Json& body) {
    return Answer(Client().Post(path, body.dump(), "application/json"));
  }
  // A job's end, asked for until it has one.
  Json Ended(const std::string& id) {
    Json job = Json::object();
    // Asks up to 3000 times with 20 ms between, so for at least 60 seconds. A job that is still
    // not done fails the check below, and its last state is returned all the same.
    for (int i = 0; i < 3000 && job.value("state", "") != "done"; ++i) {
      job = Get("/api/jobs/" + id).second;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(job.value("state", ""), "done") << job.dump();
    return job;
  }
  fs::path Path(const std::string& name) const { return dir_.path() / name; }

  simtest::TempDir dir_;
  // Ports are kept as text because they are only ever joined into arguments and URLs.
  std::string wifi_ = std::to_string(simtest::FreePort());
  std::string http_ = std::to_string(simtest::FreePort());
  std::vector<std::unique_ptr<Program>> sims_;
  std::unique_ptr<Program> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServeApi, TerminalListOneTerminalAndUnknownIds) {
  StartSims();
  StartServer();
  WaitForTerminals(5);
  Json list = Get("/api/terminals").second;
  // The list is in address order, and the simulators number their serials in the same order: entry
  // 0 ends in .11 and has serial number 1, entry 4 ends in .15 and has number 5.
  for (size_t i = 0; i < 5; ++i) {
    const Json& t = list[i];
    EXPECT_EQ(t["id"], "127.0.0." + std::to_string(11 + i));
    EXPECT_EQ(t["address"], t["id"]);
    EXPECT_EQ(t["serial"], "SIM000000" + std::to_string(1 + i));
    EXPECT_EQ(t["model"], "HX-SIM 100");
    EXPECT_FALSE(t["firmware"].get<std::string>().empty());
    EXPECT_EQ(t["state"], "idle");
  }
  // By address, serial number and handle, as --terminal takes them.
  char handle[16];
  // The list gives the handle as a number; in a path it is written in hexadecimal with 0x in
  // front.
  std::snprintf(handle, sizeof handle, "0x%X", list[2]["handle"].get<unsigned>());
  for (const std::string& id : std::vector<std::string>{"127.0.0.13", "SIM0000003", handle}) {
    auto [status, t] = Get("/api/terminals/" + id);
    EXPECT_EQ(status, 200) << id;
    EXPECT_EQ(t["id"], "127.0.0.13") << id;
  }
  for (const std::string& path : std::vector<std::string>{
           "/api/terminals/10.9.9.9", "/api/terminals/NOSUCH/folder?path=%5C", "/api/jobs/j999999"}) {
    auto [status, e] = Get(path);
    EXPECT_EQ(status, 404) << path;
    // Unknown terminals and unknown jobs are refused alike, with the field called id in both
    // cases.
    EXPECT_EQ(e["field"], "id") << path;
  }
}

TEST_F(ServeApi, PushListPullRoundTripAndTheTerminalsRefusal) {
  StartSims();
  StartServer();
  WaitForTerminals(5);
  WriteBytes(Path("stock.dat"), 150000, 3);
  const std::string bytes = Content(Path("stock.dat"));
  // %5C is the backslash of the terminal's path. With wait=1 the answer comes after the transfer
  // has ended and carries its result; without it the server answers 202 at once, as
  // StopsOnSigtermWhileATransferRuns relies on.
  auto put = Answer(
      Client().Put("/api/terminals/127.0.0.12/file?path=%5CSTOCK.DAT&wait=1", bytes, "application/octet-stream"));
  ASSERT_EQ(put.first, 200) << put.second.dump();
  EXPECT_EQ(put.second["result"]["code"], 0);
  // The report names the file as the client sent it, not the server's copy.
  EXPECT_FALSE(Has(put.second.dump(), Path("").string())) << put.second.dump();
  EXPECT_FALSE(Has(put.second.dump(), "hexlane-serve.")) << put.second.dump();

  auto [lsStatus, folder] = Get("/api/terminals/127.0.0.12/folder?path=%5C");
  ASSERT_EQ(lsStatus, 200) << folder.dump();
  ASSERT_EQ(folder["entries"].size(), 1u);
  EXPECT_EQ(folder["entries"][0]["name"], "STOCK.DAT");
  EXPECT_EQ(folder["entries"][0]["size"], 150000);

  const httplib::Result pulled = Client().Get("/api/terminals/127.0.0.12/file?path=%5CSTOCK.DAT");
  // A request without an answer leaves nothing behind the arrow below, so this has to stop the
  // test.
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->status, 200);
  EXPECT_EQ(pulled->body, bytes);
  // Other terminals do not have it: the terminal's refusal, its code and sentence.
  auto [missing, e] = Get("/api/terminals/127.0.0.13/file?path=%5CSTOCK.DAT");
  EXPECT_EQ(missing, 422) << e.dump();
  // The code must lie in the range for a terminal's refusals, which spans 256 values: 2472 + 255 =
  // 2727.
  EXPECT_GE(e["code"].get<int>(), 2472);
  EXPECT_LE(e["code"].get<int>(), 2727);
  EXPECT_FALSE(e["message"].get<std::string>().empty());
  EXPECT_TRUE(Has(e["error"].get<std::string>(), std::to_string(e["code"].get<int>()) + ": ")) << e.dump();
}

TEST_F(ServeApi, JobProgressAndResultOnTheEventStream) {
  StartSims();
  StartServer();
  WaitForTerminals(5);
  EventReader events(Url());
  // The job is created only after the snapshot has come, so the stream is known to be open and the
  // job's first events cannot be missed.
  ASSERT_TRUE(events.Saw("snapshot", [](Json d) { return d["terminals"].size() == 5; }));
  WriteBytes(Path("big.dat"), 1200000, 5);
  auto up = Answer(Client().Post("/api/uploads?name=BIG.DAT", Content(Path("big.dat")), "application/octet-stream"));
  ASSERT_EQ(up.first, 201) << up.second.dump();
  // The file is named by the id of its upload, and args holds only the path on the terminal.
  auto [status, job] = Post("/api/terminals/127.0.0.14/jobs",
                            {{"command", "push"}, {"args", {"\\BIG.DAT"}}, {"files", {up.second["upload"]}}});
  ASSERT_EQ(status, 202) << job.dump();
  const std::string id = job["id"];
  Json end = Ended(id);
  EXPECT_EQ(end["result"]["ok"], true) << end.dump();
  EXPECT_EQ(end["result"]["report"]["size"], 1200000);
  // By now the job is over, but Saw searches the events already received, so the running state is
  // still found. is_object comes first because a null percent sorts before every number in this
  // JSON library and would pass as less than 100.
  EXPECT_TRUE(events.Saw("job", [&](Json d) {
    return d["id"] == id && d["state"] == "running" && d["progress"].is_object() && d["progress"]["percent"] < 100;
  }));
  EXPECT_TRUE(events.Saw("job", [&](Json d) {
    return d["id"] == id && d["state"] == "done" && d["result"]["code"] == 0 && d["progress"]["percent"] == 100;
  }));
}

TEST_F(ServeApi, JobsOnABusyTerminalWaitTheirTurn) {
  StartSims();
  StartServer();
  WaitForTerminals(5);
  EventReader events(Url());
  WriteBytes(Path("big.dat"), 800000, 7);
  // One upload serves all three jobs, so it must still be there after the first job has used it.
  auto up = Answer(Client().Post("/api/uploads?name=BIG.DAT", Content(Path("big.dat")), "application/octet-stream"));
  ASSERT_EQ(up.first, 201);
  std::vector<std::string> ids;
  for (const char* name : {"\\A.DAT", "\\B.DAT", "\\C.DAT"}) {
    auto [status, job] = Post("/api/terminals/127.0.0.11/jobs",
                              {{"command", "push"}, {"args", {name}}, {"files", {up.second["upload"]}}});
    ASSERT_EQ(status, 202);
    ids.push_back(job["id"]);
  }
  // The list and the terminal's own view follow its queue: each job shown
  // running in turn, with those after it waiting, and none at the end.
  std::set<std::pair<std::string, size_t>> seen;
  ASSERT_TRUE(Eventually([&] {
    const Json list = Get("/api/terminals").second, one = Get("/api/terminals/127.0.0.11").second;
    // The two views come from two requests, and a job may end between them. Only pairs that agree
    // are recorded, so such a moment is skipped and does not count as a wrong state.
    if (list.is_array() && !list.empty() && list[0] == one && one["state"] != "idle")
      seen.emplace(one["state"].get<std::string>() + " " + one["job"].dump(), one["queued"].get<size_t>());
    return Get("/api/jobs/" + ids[2]).second.value("state", "") == "done";
  }));
  std::set<std::pair<std::string, size_t>> running;
  // With three jobs the first runs while 2 wait, the second while 1 waits, and the third with 0
  // waiting. dump() puts the job's id in quotes, which is why they are part of the text.
  for (size_t i = 0; i < ids.size(); ++i) running.emplace("busy \"" + ids[i] + "\"", ids.size() - 1 - i);
  // Polling may miss a short state, so what was seen has to be a part of the expected states, not
  // equal to them. std::includes needs both sides sorted, which a std::set provides.
  EXPECT_TRUE(std::includes(running.begin(), running.end(), seen.begin(), seen.end()))
      << ::testing::PrintToString(seen);
  EXPECT_TRUE(seen.count({"busy \"" + ids[2] + "\"", 0})) << ::testing::PrintToString(seen);
  for (const std::string& id : ids) EXPECT_EQ(Ended(id)["result"]["code"], 0) << id;
  const Json idle = Get("/api/terminals").second[0];
  EXPECT_EQ(idle, Get("/api/terminals/127.0.0.11").second);
  EXPECT_EQ(idle["state"], "idle");
  EXPECT_TRUE(idle["job"].is_null());
  EXPECT_EQ(idle["queued"], 0);
  // One at a time: each starts only after the one before it ended.
  std::vector<std::string> order;
  // A running job sends an event for each step of its progress. Repeats of the same id and state
  // are dropped, so that only the changes are left to compare.
  for (auto [name, d] : events.Events())
    if (name == "job" && (d["state"] == "running" || d["state"] == "done") &&
        (order.empty() || order.back() != d["id"].get<std::string>() + d["state"].get<std::string>()))
      order.push_back(d["id"].get<std::string>() + d["state"].get<std::string>());
  const std::vector<std::string> expected = {ids[0] + "running", ids[0] + "done",    ids[1] + "running",
                                             ids[1] + "done",    ids[2] + "running", ids[2] + "done"};
  EXPECT_EQ(order, expected);
}

TEST_F(ServeApi, ManyOpenEventStreamsLeaveTheListAnswered) {
  StartSims(1);
  StartServer();
  WaitForTerminals(1);
  // More pages open at once than a fixed pool of 64 workers had: each holds
  // its worker while it reads.
  std::vector<std::unique_ptr<EventReader>> pages;
  for (int i = 0; i < 80; ++i) pages.push_back(std::make_unique<EventReader>(Url()));
  // An event on every stream shows that all 80 are being served at the same time and none is
  // waiting for another to close.
  EXPECT_TRUE(Eventually(
      [&] { return std::all_of(pages.begin(), pages.end(), [](auto& p) { return !p->Events().empty(); }); }, 10000));
  // A new connection needs a worker of its own, which is the point here. If none were free, the
  // read would time out after 5 seconds and Answer would give status 0.
  httplib::Client fresh(Url());
  fresh.set_read_timeout(5);
  auto [status, list] = Answer(fresh.Get("/api/terminals"));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(ServeApi, BadRequestsNameTheirField) {
  StartSims(1);
  StartServer();
  WaitForTerminals(1);
  const std::string t = "/api/terminals/127.0.0.11";
  struct Case {
    std::string path;
    Json body;
    int status;
    std::string field;
  };
  // Each request is wrong in one way, and the answer must name that field. The wrong kind of value
  // counts too: text1 as the number 5, or args as a plain text where a list is needed.
  const std::vector<Case> cases = {
      {t + "/message", {{"text1", "TOOLONG"}, {"text3", "x"}}, 400, "text1"},
      {t + "/message", {{"text1", "HI"}}, 400, "text3"},
      {t + "/message", {{"text1", "HI"}, {"text3", "x"}, {"data", std::string(101, 'd')}}, 400, "data"},
      {t + "/message", {{"text1", 5}, {"text3", "x"}}, 400, "text1"},
      {t + "/channel", {{"channel", "160"}}, 400, "channel"},
      {t + "/jobs", {{"command", "encrypt"}}, 400, "command"},
      {t + "/jobs", {{"command", "ls"}, {"args", "\\"}}, 400, "args"},
      {t + "/jobs", {{"command", "ls"}, {"args", {"--wifi", "7000"}}}, 400, "args"},
      {t + "/jobs", {{"command", "push"}, {"args", {"/etc/passwd", "\\P"}}}, 400, "files"},
      {t + "/jobs", {{"command", "ls"}, {"files", {"u1"}}}, 400, "files"},
      // Files of the server are never named in arguments.
      {t + "/jobs", {{"command", "pull"}, {"args", {"\\P", "/tmp/written-by-a-client"}}}, 400, "args"},
      {t + "/jobs", {{"command", "trans"}, {"args", {"recv", "160", "--out", "/tmp/x"}}}, 400, "args"},
      {t + "/jobs", {{"command", "scan"}, {"args", {"--file", "/etc/passwd"}}}, 400, "args"},
      {t + "/jobs", {{"command", "push-batch"}, {"args", {"/etc/passwd"}}}, 400, "files"},
  };
  for (const Case& c : cases) {
    auto [status, e] = Post(c.path, c.body);
    EXPECT_EQ(status, c.status) << c.path << " " << c.body.dump() << " " << e.dump();
    EXPECT_EQ(e["field"], c.field) << c.body.dump() << " " << e.dump();
  }
  // The refused pull must not have created the file it named.
  EXPECT_FALSE(fs::exists("/tmp/written-by-a-client"));
  auto noPath = Answer(Client().Put(t + "/file", "x", "application/octet-stream"));
  EXPECT_EQ(noPath.first, 400);
  EXPECT_EQ(noPath.second["field"], "path");
  // %2F is a slash, so the name reads "../x" and would lead out of the folder for uploads.
  auto badName = Answer(Client().Post("/api/uploads?name=..%2Fx", "x", "application/octet-stream"));
  EXPECT_EQ(badName.first, 400);
  EXPECT_EQ(badName.second["field"], "name");
  auto huge = Answer(Client().Post(t + "/message", std::string(70000, ' '), "application/json"));
  // Spaces alone are no valid JSON either, so 413 instead of 400 shows that the length is judged
  // before the content.
  EXPECT_EQ(huge.first, 413);
  // A file for no terminal is refused unread; the connection still serves.
  auto nobody = Answer(
      Client().Put("/api/terminals/10.9.9.9/file?path=%5CX", std::string(300000, 'x'), "application/octet-stream"));
  EXPECT_EQ(nobody.first, 404);
  EXPECT_EQ(Get("/api/terminals").first, 200);
  // A message that fits is sent.
  auto ok = Post(t + "/message", {{"text1", "HI"}, {"text2", ""}, {"text3", "HELLO"}, {"data", "x"}});
  EXPECT_EQ(ok.first, 200) << ok.second.dump();
  EXPECT_EQ(ok.second["result"]["code"], 0);
}

TEST_F(ServeApi, EventsSeeTerminalsLeaveAndArriveAndInboxMessages) {
  StartSims(4);
  // The fifth terminal is a process of its own, sims_[1], so that it can be signalled and stopped
  // while the other four stay. Its message has three parts separated by commas, the middle one
  // empty.
  StartSims(1, 20, {"--message", "HI,,NEWS"});
  StartServer();
  WaitForTerminals(5);
  EventReader events(Url());
  ASSERT_TRUE(events.Saw("snapshot", [](Json d) { return d["terminals"].size() == 5; }));
  // The signal makes the simulator send its message now, when the event stream is known to be
  // open.
  sims_[1]->Signal(SIGUSR1);
  ASSERT_TRUE(events.Saw(
      "message", [](Json d) { return d["terminal"] == "127.0.0.20" && d["text1"] == "HI" && d["text3"] == "NEWS"; }));
  EXPECT_EQ(Get("/api/inbox").second.back()["text3"], "NEWS");
  EXPECT_EQ(Get("/api/terminals/127.0.0.20").second["lastMessage"]["text1"], "HI");
  // The list is in address order, so the terminal at .20 is its last entry.
  EXPECT_EQ(Get("/api/terminals").second.back()["lastMessage"]["text3"], "NEWS");

  sims_[1]->Signal(SIGTERM);
  ASSERT_EQ(sims_[1]->Wait(), 0);
  EXPECT_TRUE(events.Saw("terminal-left", [](Json d) { return d["id"] == "127.0.0.20"; }));
  EXPECT_EQ(Get("/api/terminals/127.0.0.20").first, 404);
  // The same address comes back with a new process. Serial numbers count within each group, so it
  // is number 1 again.
  StartSims(1, 20);
  EXPECT_TRUE(events.Saw("terminal-arrived", [](Json d) { return d["id"] == "127.0.0.20"; }));
  EXPECT_TRUE(events.Saw("terminal-changed", [](Json d) {
    return d["id"] == "127.0.0.20" && d["state"] == "idle" && d["serial"] == "SIM0000001";
  }));
}

TEST_F(ServeApi, OffLoopbackEveryRequestNeedsTheToken) {
  StartSims(1);
  // The server listens on all interfaces, while the requests below still come over loopback: they
  // need the token too. WaitForTerminals is not used, because the shared client sends none.
  StartServer("0.0.0.0");
  const fs::path file = Path("state") / "hexlane" / "token";
  ASSERT_TRUE(fs::exists(file));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the file's owner may read or write the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The token is the first 64 characters; whatever follows it in the file, such as a line end, is
  // left off.
  const std::string token = Content(file).substr(0, 64);

  httplib::Client c(Url());
  auto none = c.Get("/api/terminals");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  EXPECT_EQ(none->get_header_value("WWW-Authenticate"), "Bearer");
  c.set_bearer_token_auth(std::string(64, '0'));
  EXPECT_EQ(c.Get("/api/terminals")->status, 401);
  c.set_bearer_token_auth(token);
  EXPECT_EQ(c.Get("/api/terminals")->status, 200);
  // A page from elsewhere gets nothing, token or not.
  EXPECT_EQ(c.Get("/api/terminals", {{"Origin", "http://evil.example"}})->status, 403);

  // The page's one-time code, printed at start, gives the token once.
  std::smatch m;
  const std::string out = server_->Out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("#code=([0-9a-f]+)"))) << out;
  // A client without the token, since the code alone has to be enough to get it.
  httplib::Client page(Url());
  auto first = Answer(page.Post("/api/token", Json{{"code", m[1].str()}}.dump(), "application/json"));
  EXPECT_EQ(first.first, 200);
  EXPECT_EQ(first.second["token"], token);
  // The code was used up by the first request, so the same one is now refused.
  auto again = Answer(page.Post("/api/token", Json{{"code", m[1].str()}}.dump(), "application/json"));
  EXPECT_EQ(again.first, 403);
  EXPECT_EQ(again.second["field"], "code");
}

TEST_F(ServeApi, OnLoopbackOtherHostsAndOriginsAreRefused) {
  StartServer();
  httplib::Client c(Url());
  EXPECT_EQ(c.Get("/api/terminals")->status, 200);
  // A browser sends the host name it was given, so a foreign name that leads to this machine shows
  // in Host, and a page from another site shows in Origin. Either one is refused.
  EXPECT_EQ(c.Get("/api/terminals", {{"Host", "attacker.example:" + http_}})->status, 403);
  EXPECT_EQ(c.Get("/api/terminals", {{"Origin", "http://attacker.example"}})->status, 403);
  // The server's own address and port as Origin is what its own page sends, and it must keep
  // working.
  EXPECT_EQ(c.Get("/api/terminals", {{"Origin", "http://127.0.0.1:" + http_}})->status, 200);
}

TEST_F(ServeApi, TheToolThroughTheServerFromTwoShellsAtOnce) {
  StartSims();
  StartServer();
  WaitForTerminals(5);
  WriteBytes(Path("a.dat"), 400000, 1);
  WriteBytes(Path("b.dat"), 400000, 2);
  // Program first sets HEXLANE_SERVER to none, so a server is used only where a test names it:
  // through this setting, or with --server as in the later runs.
  const std::vector<std::string> env = {"HEXLANE_SERVER=" + Url()};
  // The same terminal from two processes: one waits for the other, neither gets 2810.
  Program first({HEXLANE_CLI_PATH, "-t", "127.0.0.12", "push", Path("a.dat").string(), "\\A.DAT"}, Path("t1"), -1, env);
  Program second({HEXLANE_CLI_PATH, "-t", "SIM0000002", "push", Path("b.dat").string(), "\\B.DAT"}, Path("t2"), -1,
                 env);
  EXPECT_EQ(first.Wait(), 0) << first.Err();
  EXPECT_EQ(second.Wait(), 0) << second.Err();
  EXPECT_TRUE(Has(first.Out(), "pushed " + Path("a.dat").filename().string() + " to \\A.DAT")) << first.Out();

  Program pull({HEXLANE_CLI_PATH, "--server", Url(), "-t", "127.0.0.12", "pull", "\\B.DAT", Path("back.dat").string()},
               Path("t3"));
  ASSERT_EQ(pull.Wait(), 0) << pull.Err();
  EXPECT_TRUE(Content(Path("back.dat")) == Content(Path("b.dat")));  // not printed: 400 KB
  EXPECT_TRUE(Has(pull.Out(), "to " + Path("back.dat").string())) << pull.Out();

  // From several terminals, each copy is named after its terminal, as without a server.
  Program many({HEXLANE_CLI_PATH, "--server", Url(), "-t", "127.0.0.12,127.0.0.13", "pull", "\\A.DAT"}, Path("t6"));
  EXPECT_EQ(many.Wait(), 1) << many.Err();  // 127.0.0.13 has no A.DAT
  EXPECT_TRUE(Content(Path("t6") / "127.0.0.12-A.DAT") == Content(Path("a.dat")));
  EXPECT_TRUE(Has(many.Out(), "1 of 2 terminals succeeded")) << many.Out() << many.Err();

  Program none({HEXLANE_CLI_PATH, "--server", Url(), "ls"}, Path("t4"));
  // Five terminals are connected and none was chosen, so the tool cannot tell which to list. It
  // counts this as a command line error, status 2.
  EXPECT_EQ(none.Wait(), 2);
  EXPECT_TRUE(Has(none.Err(), "5 terminals are connected")) << none.Err();
  Program json({HEXLANE_CLI_PATH, "--server", Url(), "--json", "-t", "127.0.0.12", "ls", "\\"}, Path("t5"));
  ASSERT_EQ(json.Wait(), 0) << json.Err();
  Json listing = Json::parse(json.Out());
  // The two pushes at the start left A.DAT and B.DAT on this terminal.
  EXPECT_EQ(listing["count"], 2);
  EXPECT_EQ(listing["terminal"]["address"], "127.0.0.12");
}

TEST_F(ServeApi, StopsOnSigtermWhileATransferRuns) {
  StartSims(1);
  StartServer();
  WaitForTerminals(1);
  // At 4 MB the transfer lasts long enough to be still running when the signal arrives.
  WriteBytes(Path("big.dat"), 4000000, 9);
  auto put = Answer(Client().Put("/api/terminals/127.0.0.11/file?path=%5CBIG.DAT", Content(Path("big.dat")),
                                 "application/octet-stream"));
  ASSERT_EQ(put.first, 202);
  // The signal must meet a transfer under way; sent any earlier, it might find the job still
  // waiting.
  ASSERT_TRUE(Eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Get("/api/jobs/" + put.second.value("id", "")).second.value("state", "") == "running";
  }));
  server_->Signal(SIGTERM);
  // The unfinished transfer does not turn the stop into a failure. A server that hung or was
  // killed by the signal would give -1 here.
  EXPECT_EQ(server_->Wait(20000), 0) << server_->Out() << server_->Err();
  EXPECT_TRUE(Has(server_->Out(), "stopped"));
}

}  // namespace

namespace {

TEST_F(ServeApi, ASecondServerOnTheSamePortIsRefused) {
  StartServer();
  Program second({HEXLANE_CLI_PATH, "serve", "--http", "127.0.0.1:" + http_}, Path("second"));
  // A refused server ends at once with 1. One that did start would run on, so after 5 seconds Wait
  // gives -1, and the process is told to stop before the check reports it.
  const int status = second.Wait(5000);
  if (status == -1) second.Signal(SIGTERM);
  EXPECT_EQ(status, 1) << second.Out();
  EXPECT_TRUE(Has(second.Err(), "cannot listen for HTTP on 127.0.0.1:" + http_)) << second.Err();
}

}  // namespace
