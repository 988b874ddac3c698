/*
 * Runs a command on the terminals of a server over HTTP. Listing terminals and following their
 * messages are answered directly; another command lists the terminals, selects from them, uploads
 * its local files once, then posts one job per terminal from a small pool of threads. Each job is
 * polled until done, its output file is fetched if one was asked for, and its outcome is printed.
 * The threads share one connection, a print lock and an interrupt flag that turns Ctrl-C into a
 * cancel request. Uploads must precede the jobs and are deleted only after the threads have
 * joined.
 */
#include "cli/serve/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/fleet_runner.h"
#include "cli/serve/access.h"
#include "cli/serve/command_job.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

namespace fs = std::filesystem;

// Pause before each query of a job's state, so an interrupt is also noticed only about this often.
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr int kProbeMs = 150;

// Written by the signal handler and read by the job threads. The handler does nothing but this
// store, since little else is allowed inside a signal handler.
std::atomic<int> g_interrupted{0};
void OnInterrupt(int) { g_interrupted.store(1); }

// Something accepts a TCP connection on 127.0.0.1:7420 within a moment.
bool DefaultAnswers() {
  // Non-blocking, so that connect returns at once and the poll below bounds the wait to kProbeMs.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(7420);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect also makes the socket writable, so writability alone proves nothing;
    // SO_ERROR must be 0 too. A timeout makes poll return 0 and counts as no answer.
    ok = poll(&p, 1, kProbeMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  close(fd);
  return ok;
}

// A non-empty HEXLANE_TOKEN wins over the first line of the token file. If the file cannot be read
// the result is empty, and Remote then sends no bearer token.
std::string Token() {
  if (const char* t = std::getenv("HEXLANE_TOKEN"); t && *t) return t;
  std::ifstream in(hxserve::StateFolder() / "token");
  std::string token;
  std::getline(in, token);
  return token;
}

class Remote {
 public:
  explicit Remote(const std::string& url) : url_(url), http_(url) {
    http_.set_connection_timeout(5);
    http_.set_read_timeout(60);
    http_.set_write_timeout(60);
    const std::string token = Token();
    if (!token.empty()) http_.set_bearer_token_auth(token);
  }

  // The JSON answer and its status; status 0 with *problem when the server
  // could not be reached.
  int Call(const std::string& method, const std::string& path, const Json& body, Json* out, std::string* problem) {
    // Job threads share this client, so each request waits for the one before it; a long transfer
    // delays the polling of other jobs.
    std::lock_guard<std::mutex> lock(lock_);
    // Body is used only for POST, which is also what any method other than GET and DELETE becomes.
    httplib::Result r = method == "GET"      ? http_.Get(path)
                        : method == "DELETE" ? http_.Delete(path)
                                             : http_.Post(path, body.dump(), "application/json");
    return Answer(r, out, problem);
  }

  // Returns the HTTP status, 0 when the server did not answer, or -1 when the local file cannot be
  // read. *problem is set in the last two cases only; for an HTTP error the text is in *out.
  int Upload(const fs::path& file, Json* out, std::string* problem) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!in || ec) {
      *problem = ReadProblem(file.string());
      return -1;
    }
    const std::string name = file.filename().string();
    std::lock_guard<std::mutex> lock(lock_);
    // The size is announced up front and the provider is called until that many bytes are sent: a
    // file of 100000 bytes goes as 65536 and then 34464.
    httplib::Result r = http_.Post(
        "/api/uploads?name=" + httplib::detail::encode_query_param(name), static_cast<size_t>(size),
        [&in](size_t, size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          in.read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
          const std::streamsize n = in.gcount();
          // If the file has shrunk since it was measured, the read yields nothing and returning
          // false aborts the request instead of waiting for bytes that never come.
          return n > 0 && sink.write(buffer, static_cast<size_t>(n));
        },
        "application/octet-stream");
    return Answer(r, out, problem);
  }

  // Writes the job's file beside target and renames it over target.
  bool Download(const std::string& path, const std::string& target, std::string* problem) {
    // The same folder keeps the rename within one file system, and the process id keeps two
    // processes with the same target apart.
    const std::string part = target + ".part-" + std::to_string(getpid());
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) {
      *problem = WriteProblem(part);
      return false;
    }
    int status = 0;
    bool got = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Refusing any status but 200 here stops the transfer before its body arrives, so an error
      // message is never written as file content.
      got = static_cast<bool>(http_.Get(
          path, [&status](const httplib::Response& res) { return (status = res.status) == 200; },
          [&out](const char* data, size_t n) {
            return static_cast<bool>(out.write(data, static_cast<std::streamsize>(n)));
          }));
    }
    // Closing flushes the last buffered bytes, so a full disk shows in the stream state checked
    // next, before the rename can replace target.
    out.close();
    if (!got || status != 200 || !out || std::rename(part.c_str(), target.c_str()) != 0) {
      *problem = !got || status != 200 ? "the server did not hand over the file" : WriteProblem(target);
      std::remove(part.c_str());
      return false;
    }
    return true;
  }

  // Goes around lock_. Inbox uses it for its long-running stream, which Run starts instead of any
  // job threads.
  httplib::Client& http() { return http_; }
  const std::string& url() const { return url_; }

 private:
  int Answer(const httplib::Result& r, Json* out, std::string* problem) {
    if (!r) {
      *problem = "the server at " + url_ + " did not answer (" + httplib::to_string(r.error()) + ")";
      return 0;
    }
    *out = Json::parse(r->body, nullptr, false);
    // A body that is not JSON becomes an empty object, so callers can still look up "error" or
    // "code" with a fallback; the status tells them of the failure.
    if (out->is_discarded()) *out = Json::object();
    return r->status;
  }

  std::string url_;
  std::mutex lock_;  // one request at a time on the connection
  httplib::Client http_;
};

// Fields absent from an entry get fallbacks: link "wifi", handle 0, port -1, empty text.
std::vector<TerminalRef> RefsOf(const Json& list) {
  std::vector<TerminalRef> out;
  for (const Json& t : list) {
    TerminalRef r;
    r.kind = t.value("link", "wifi");
    r.handle = t.value("handle", 0);
    r.address = t.value("address", "");
    r.port = t.value("port", -1);
    r.serial = t.value("serial", "");
    out.push_back(r);
  }
  return out;
}

// The terminal's id in the job path: the address for wifi, the handle's text for any other link.
// RunOn encodes it for the URL.
std::string IdOf(const TerminalRef& t) { return t.kind == "wifi" ? t.address : HandleText(t.handle); }

bool IsFileArgument(const std::vector<hxserve::FileArgument>& files, const CLI::Option* o) {
  for (const auto& f : files)
    if (o->check_name(f.option)) return true;
  return false;
}

// The command's arguments as the server takes them: positionals in order,
// then options and flags, without the local files.
void Arguments(const CLI::App* app, const std::vector<hxserve::FileArgument>& files, std::vector<std::string>* out) {
  std::vector<std::string> options;
  for (const CLI::Option* o : app->get_options()) {
    // Options not given are left out. File arguments travel as uploads instead, because
    // BuildCommand refuses arguments that name local files.
    if (o->count() == 0 || o->check_name("--help") || IsFileArgument(files, o)) continue;
    const bool positional = o->get_lnames().empty() && o->get_snames().empty();
    const std::string name = o->get_lnames().empty() ? "" : "--" + o->get_lnames().front();
    if (positional) {
      for (const std::string& v : o->results()) out->push_back(v);
    } else if (o->get_expected_max() == 0) {
      // An option that takes no value is a flag; its name is repeated as often as it was given, so
      // a flag given twice is sent twice.
      for (size_t i = 0; i < o->count(); ++i) options.push_back(name);
    } else {
      // The name is repeated before each value: an option given 1 and 2 is sent as name, 1, name,
      // 2.
      for (const std::string& v : o->results()) {
        options.push_back(name);
        options.push_back(v);
      }
    }
  }
  out->insert(out->end(), options.begin(), options.end());
}

// Empty both when the option was not given and when this command has no such option, so callers
// need not know which subcommand defines it.
std::vector<std::string> Values(const CLI::App* app, const std::string& option) {
  const CLI::Option* o = app->get_option_no_throw(option);
  return o ? o->results() : std::vector<std::string>{};
}

struct Outcome {
  TerminalRef terminal;
  // Stays null unless the job was seen to finish. Run relies on this to tell a refused request
  // from a job that failed.
  Json job = nullptr;
  int32_t code = 0;
  std::string detail;
  std::vector<std::string> lines;
  Json report = Json::object();
};

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // An empty search text matches at every position, so the loop below would not end.
  if (from.empty()) return s;
  // The search resumes behind the inserted text, so a replacement containing the searched text is
  // not replaced again: "a" to "aa" turns "a" into "aa" and stops.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

class ClientRun {
 public:
  explicit ClientRun(const ServerRun& r) : r_(r), remote_(r.url) {}
  int Run();

 private:
  int Devices();
  int Inbox();
  Outcome RunOn(const TerminalRef& t, const Json& request, const std::string& output);
  void Print(const Outcome& o, bool many);
  int Failure(int32_t code, const std::string& detail) {
    std::cerr << ErrorLine(code, detail) << "\n";
    return 1;
  }

  // A reference, so the ServerRun must outlive this object.
  const ServerRun& r_;
  Remote remote_;
  // Keeps the output of one terminal together while several threads finish.
  std::mutex print_;
};

int ClientRun::Devices() {
  Json list;
  std::string problem;
  const int status = remote_.Call("GET", "/api/terminals", nullptr, &list, &problem);
  // Status 0 means no answer, where only problem holds a text; otherwise the server's own error is
  // shown.
  if (status != 200) return Failure(HX_ERR_LINK_OPEN, status ? list.value("error", "") : problem);
  if (r_.json) {
    std::cout << Json{{"schema", kJsonSchema}, {"ok", true}, {"server", r_.url}, {"terminals", list}}.dump() << "\n";
    return 0;
  }
  std::cout << list.size() << (list.size() == 1 ? " terminal" : " terminals") << " on the server at " << r_.url << "\n";
  for (const Json& t : list) {
    std::cout << "  " << t.value("id", "") << "  " << t.value("link", "") << " " << HandleText(t.value("handle", 0))
              << "  " << t.value("model", "") << "  " << t.value("serial", "") << "  " << t.value("firmware", "")
              << "  " << t.value("state", "") << "\n";
  }
  return 0;
}

int ClientRun::Inbox() {
  const std::vector<std::string> counts = Values(r_.sub, "--count");
  // 0, whether given or from a missing --count, means no limit; so does a negative number.
  const int64_t count = counts.empty() ? 0 : std::atoll(counts.front().c_str());
  int64_t seen = 0;
  std::string buffer;
  if (!r_.json) std::cout << "waiting for terminal messages (Ctrl-C to stop)" << std::endl;
  httplib::Result res = remote_.http().Get("/api/events", [&](const char* data, size_t n) {
    // Chunks may end anywhere, even inside an event. The buffer keeps the unfinished rest until
    // the blank line that closes it arrives.
    buffer.append(data, n);
    for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
      const std::string event = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      // Other events on the stream, such as "dropped", are passed over.
      if (event.rfind("event: message\n", 0) != 0) continue;
      // The 6 skips "data: ". The hub writes the JSON on a single line, so all that follows is the
      // document.
      const Json m = Json::parse(event.substr(event.find("data: ") + 6), nullptr, false);
      if (m.is_discarded()) continue;
      if (r_.json) {
        std::cout << Json{{"schema", kJsonSchema}, {"terminal", m["terminal"]}, {"handle", m["handle"]},
                          {"slot", m["slot"]},     {"kind", m["kind"]},         {"text1", m["text1"]},
                          {"text2", m["text2"]},   {"text3", m["text3"]},       {"data", m["data"]}}
                         .dump()
                  << std::endl;
      } else {
        std::cout << "terminal " << HandleText(m.value("handle", 0)) << " (" << m.value("terminal", "") << "), slot "
                  << m.value("slot", 0) << ": kind " << m.value("kind", 0) << ", " << m.value("text1", "") << " / "
                  << m.value("text2", "") << " / " << m.value("text3", "") << ": " << m.value("data", "") << std::endl;
      }
      // Returning false makes the request end with Canceled, which the check after it accepts as a
      // normal end.
      if (count > 0 && ++seen >= count) return false;
    }
    return true;
  });
  if (!res && res.error() != httplib::Error::Canceled)
    return Failure(HX_ERR_LINK_LOST, "the server at " + r_.url + " ended the event stream");
  if (!r_.json) std::cout << seen << (seen == 1 ? " message" : " messages") << "\n";
  return 0;
}

Outcome ClientRun::RunOn(const TerminalRef& t, const Json& request, const std::string& output) {
  Outcome o;
  o.terminal = t;
  Json job;
  std::string problem;
  const std::string id = httplib::detail::encode_query_param(IdOf(t));
  int status = remote_.Call("POST", "/api/terminals/" + id + "/jobs", request, &job, &problem);
  // 202 means the job was accepted. Status 400 becomes an invalid argument, other refusals keep
  // the server's code if it sent one, and no answer counts as a lost link.
  if (status != 202) {
    o.code = status == 400 ? HX_ERR_INVALID_ARG : status ? job.value("code", HX_ERR_LINK_LOST) : HX_ERR_LINK_LOST;
    o.detail = status ? job.value("error", "") : problem;
    return o;
  }
  const std::string path = "/api/jobs/" + job.value("id", "");
  bool cancelAsked = false;
  while (job.value("state", "") != "done") {
    std::this_thread::sleep_for(kPoll);
    // The cancel is sent once and polling goes on, so the outcome still comes from the server's
    // final state, even if the job completed first.
    if (g_interrupted.load() && !cancelAsked) {
      Json ignored;
      remote_.Call("DELETE", path, nullptr, &ignored, &problem);
      cancelAsked = true;
    }
    status = remote_.Call("GET", path, nullptr, &job, &problem);
    if (status != 200) {
      o.code = HX_ERR_LINK_LOST;
      o.detail = status ? job.value("error", "") : problem;
      return o;
    }
  }
  o.job = job;
  const Json& result = job["result"];
  o.code = result.value("code", 0);
  o.detail = o.code == kToolFailure ? result.value("message", "") : result.value("detail", "");
  o.report = result.value("report", Json::object());
  for (const Json& l : result.value("lines", Json::array())) o.lines.push_back(l.get<std::string>());
  // Fetched only after success, when the user wants a file and the job offers one. A failed fetch
  // turns the successful job into a failed outcome.
  if (o.code == 0 && !output.empty() && job.contains("file")) {
    if (!remote_.Download(job.value("file", ""), output, &problem)) {
      o.code = HX_ERR_FILE_NOT_OPENED;
      o.detail = problem;
    } else {
      // The lines name the server's copy; the user knows it by their own name.
      for (std::string& l : o.lines) l = ReplaceAll(l, job.value("fileName", ""), output);
    }
  }
  return o;
}

void ClientRun::Print(const Outcome& o, bool many) {
  std::lock_guard<std::mutex> lock(print_);
  if (r_.json) {
    Json out = Json::object();
    out["schema"] = kJsonSchema;
    out["ok"] = o.code == 0;
    out["simulated"] = false;
    out["terminal"] = o.terminal.ToJson();
    if (o.code == kToolFailure) {
      out["message"] = o.detail;
    } else if (o.code) {
      char text[256] = {};
      HXX_ResultText(o.code, text, sizeof text);
      out["code"] = o.code;
      out["message"] = text;
      if (!o.detail.empty()) out["detail"] = o.detail;
    }
    // Merged last, so a report key with the same name replaces one set above.
    out.update(o.report);
    // Invalid UTF-8 in device text is replaced; the default handler would throw.
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    return;
  }
  const std::string prefix = many ? o.terminal.Name() + ": " : "";
  for (const std::string& l : o.lines) std::cout << prefix << l << "\n";
  if (o.code) std::cerr << prefix << ErrorLine(o.code, o.detail) << "\n";
  std::cout.flush();
}

// Exit status 0 when all chosen terminals succeeded, 1 on a failure, 2 when the selection or the
// arguments were refused.
int ClientRun::Run() {
  if (r_.def->name == "devices") return Devices();
  if (r_.def->name == "inbox") return Inbox();
  Json list;
  std::string problem;
  const int status = remote_.Call("GET", "/api/terminals", nullptr, &list, &problem);
  if (status != 200) return Failure(HX_ERR_LINK_OPEN, status ? list.value("error", "") : problem);
  const std::vector<TerminalRef> present = RefsOf(list);
  if (present.empty()) return Failure(HX_ERR_TIMEOUT, "no terminal is connected to the server at " + r_.url);
  std::string refusal;
  const std::vector<TerminalRef> chosen = Choose(present, r_.selection, &refusal);
  if (chosen.empty()) {
    std::cerr << "hexlane: " << refusal << "\n";
    return 2;
  }

  // The command's local files go up once, whatever the number of terminals.
  const std::vector<hxserve::FileArgument> fileArgs = hxserve::FileArguments(r_.def->name);
  const CLI::App* where = r_.sub;
  for (const CLI::App* child : r_.sub->get_subcommands()) where = child;  // trans send / recv
  Json request = Json::object();
  request["command"] = r_.def->name;
  std::vector<std::string> args;
  // The subcommand's name leads the arguments, so the server parses it right after the command
  // word.
  if (where != r_.sub) args.push_back(where->get_name());
  Arguments(where, fileArgs, &args);
  request["args"] = args;
  Json files = Json::array();
  std::string output;  // where a written file goes (trans recv --out)
  std::string pullTo;  // pull: the file, or with several terminals the folder
  bool pull = false;
  for (const auto& f : fileArgs) {
    const std::vector<std::string> values = Values(where, f.option);
    if (!f.input) {
      if (r_.def->name == "pull") {
        pullTo = values.empty() ? "" : values.front();
        pull = true;
      } else if (!values.empty()) {
        output = values.front();
        // Only trans has to ask for its output; BuildCommand gives pull an output folder anyway.
        request["output"] = true;
      }
      continue;
    }
    for (const std::string& v : values) {
      Json up;
      const int s = remote_.Upload(v, &up, &problem);
      // Below 0 the local file failed and at 0 the server was silent, both explained in problem;
      // any other status carries the server's error.
      if (s != 201) {
        std::cerr << ErrorLine(HX_ERR_SOURCE_NOT_OPENED, s < 0 ? problem : s ? up.value("error", "") : problem) << "\n";
        return 1;
      }
      files.push_back(up.value("upload", ""));
    }
  }
  request["files"] = files;

  // From here Ctrl-C asks the running jobs to cancel instead of ending the process; the former
  // handler returns once the threads have joined.
  struct sigaction sa = {}, old = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old);
  const bool many = chosen.size() > 1;
  if (!many && !r_.json) std::cout << "terminal " << chosen.front().Describe() << std::endl;
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::atomic<bool> usage{false};
  auto work = [&] {
    // The atomic increment hands each index to one thread. With 3 terminals and 2 threads, 0 and 1
    // go first, and whichever thread is free sooner takes 2.
    for (size_t i; (i = next++) < chosen.size();) {
      const TerminalRef& t = chosen[i];
      // As the command itself names them: the terminal file's name, or with
      // several terminals TAG-NAME in the folder.
      const std::string remote = pull ? Values(where, "remote").front() : "";
      // Several terminals pulling the same remote file need a local name each, or they would
      // overwrite one another.
      const std::string out = !pull            ? output
                              : many           ? FleetLocalName(t, pullTo, remote)
                              : pullTo.empty() ? TerminalBaseName(remote)
                                               : pullTo;
      Outcome o = RunOn(t, request, out);
      if (o.code) ++failed;
      // Without a job the arguments were refused before anything ran, which is a usage error; the
      // same code from a finished job is an ordinary failure.
      if (o.code == HX_ERR_INVALID_ARG && o.job.is_null()) usage = true;
      Print(o, many);
    }
  };
  std::vector<std::thread> threads;
  // Never more threads than terminals and at least one: 8 jobs for 3 terminals give 3, and 0 jobs
  // give 1. The calling thread is one of them, so the loop starts at 1.
  const size_t n = std::min<size_t>(chosen.size(), static_cast<size_t>(std::max(r_.jobs, 1)));
  for (size_t k = 1; k < n; ++k) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  sigaction(SIGINT, &old, nullptr);
  // Safe to drop only after the join, as the jobs work from these copies. The answers are ignored
  // because the outcome is already settled.
  for (const auto& f : files) {
    Json ignored;
    remote_.Call("DELETE", "/api/uploads/" + f.get<std::string>(), nullptr, &ignored, &problem);
  }
  // Each terminal adds at most one failure, so the subtraction cannot wrap: 2 failures among 5
  // print "3 of 5".
  if (many && !r_.json)
    std::cout << (chosen.size() - static_cast<size_t>(failed.load())) << " of " << chosen.size()
              << " terminals succeeded\n";
  if (usage) return 2;
  return failed ? 1 : 0;
}

}  // namespace

std::string ChooseServer(const std::string& option, bool linkGiven) {
  std::string url = option;
  if (url.empty())
    if (const char* env = std::getenv("HEXLANE_SERVER")) url = env;
  if (url == "none") return "";
  if (!url.empty()) return url.find("://") == std::string::npos ? "http://" + url : url;
  if (linkGiven) return "";
  return DefaultAnswers() ? kDefaultServer : "";
}

int RunThroughServer(const ServerRun& run) {
  ClientRun c(run);
  return c.Run();
}

}  // namespace hxcli
