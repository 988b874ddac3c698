// The API's frame: access checks before any route reads a body, running a
// job for a route, and receiving a file body.
#include "cli/serve/api.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/serve/http_util.h"
#include "cli/serve/status_map.h"

namespace hxserve {

using hxcli::Json;

// The access check is a pre-routing handler, so it runs ahead of whichever route matches. The two
// handlers set here work on answers: one decides about the connection, the other fills in refusals
// that no route worded.
void Api::Install(httplib::Server& http) {
  InstallAccess(http);
  InstallTerminals(http);
  InstallFiles(http);
  InstallJobs(http);
  InstallEvents(http);
  InstallPage(http);
  // A refusal may leave the body unread on the connection, where it would
  // be read as the next request.
  http.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Either header means that the request came with a body, of a known length or in chunks.
    const bool body = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    if (res.status >= 400 && body) res.set_header("Connection", "close");
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A route that used SendError has its body already; only bare statuses, such as the library's
    // own 404 for an unmatched path, get a text here.
    if (!res.body.empty()) return;
    const int status = res.status;
    SendError(res, status,
              status == 404 ? "no such route" : "the request was refused (" + std::to_string(status) + ")");
  });
}

// The headers are set before the first check so that refusals carry them too. Host comes before
// Origin because the origin is compared with the Host just accepted.
void Api::InstallAccess(httplib::Server& http) {
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    const std::string host = req.get_header_value("Host");
    if (!access_.HostAllowed(host)) {
      SendError(res, 403, "the Host header does not name this server", "Host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!Access::OriginAllowed(req.get_header_value("Origin"), host)) {
      SendError(res, 403, "requests from another origin are refused", "Origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    // rfind from position 0 is a prefix test. /api/token is exempt because a page that has no
    // token yet fetches it there, and paths outside /api/ are served without one so that the page
    // can load at all.
    if (req.path.rfind("/api/", 0) == 0 && req.path != "/api/token" &&
        !access_.Authorized(req.get_header_value("Authorization"))) {
      res.set_header("WWW-Authenticate", "Bearer");
      SendError(res, 401, "this server needs its token (Authorization: Bearer)", "Authorization");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Unhandled lets the library go on to the routes; Handled above ends the request with the
    // refusal.
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

// Relies on the route's pattern having the id as its first group. 0 is never a usable handle here:
// the caller must return at once, since the answer is already set.
int32_t Api::TerminalOf(const httplib::Request& req, httplib::Response& res) {
  const std::string id = req.matches[1];
  const int32_t handle = state_.Find(id);
  if (!handle) SendError(res, 404, "no connected terminal is " + id, "id");
  return handle;
}

// Turns a request into a job in a fixed order: output folder, command, uploads, queue. Each
// failing step answers and returns. A caller that does not wait gets 202 only with kJob, since
// kReport and kFile need the finished job.
void Api::Run(httplib::Response& res, int32_t handle, CommandRequest request,
              std::vector<std::shared_ptr<Upload>> files, bool wait, Answer answer) {
  auto job = std::make_shared<Job>();
  job->id = state_.NewJobId();
  job->handle = handle;
  job->command = request.command;
  job->args = request.args;
  // The command takes the paths, the job takes the uploads themselves further down; the paths must
  // be copied before files is moved.
  for (const auto& f : files) request.files.push_back(f->path);
  std::string problem;
  // The folder has to exist before BuildCommand, which gets its path through the request.
  if (request.command == "pull" || request.wantOutput) {
    job->folder = uploads_.MakeFolder(&problem);
    if (job->folder.empty()) {
      SendError(res, 500, problem);
      return;
    }
    request.outputFolder = job->folder;
  }
  std::string error, field;
  job->built = BuildCommand(request, &error, &field);
  if (!job->built) {
    // The job was never queued, so its new folder is removed here; an error in doing so is ignored
    // in favour of the 400.
    std::error_code ec;
    if (!job->folder.empty()) std::filesystem::remove_all(job->folder, ec);
    SendError(res, 400, error, field);
    return;
  }
  // The job shares ownership from here on, so the uploads outlive this request when it is answered
  // with 202.
  job->uploads = std::move(files);
  if (!state_.Submit(job)) {
    SendError(res, state_.stopping() ? 503 : 404, state_.stopping() ? "the server is stopping" : "the terminal left",
              "id");
    return;
  }
  // The Location header names the route where the client can ask for the job's progress.
  if (!wait && answer == Answer::kJob) {
    res.set_header("Location", "/api/jobs/" + job->id);
    SendJson(res, 202, state_.JobJson(*job));
    return;
  }
  state_.WaitForJob(job);
  AnswerEnded(res, job, answer);
}

// Also used by the job file route, so it must cope with a job that was not waited for. The answer
// is built from one view of the job, and a failure takes precedence over the report or file asked
// for.
void Api::AnswerEnded(httplib::Response& res, const std::shared_ptr<Job>& job, Answer answer) {
  const Json view = state_.JobJson(*job);
  res.set_header("X-Hexlane-Job", job->id);
  // A job that has ended has an object as its result; anything else is answered as a stop of the
  // server.
  if (!view["result"].is_object()) {
    SendJson(res, 503, Json{{"error", "the server stopped before the job ended"}, {"job", view}});
    return;
  }
  const Json& result = view["result"];
  if (!result.value("ok", false)) {
    Json e = result;
    // Left out at the top level because the whole view, result included, follows under "job".
    e.erase("report");
    e.erase("lines");
    // A failure of the tool itself shows its message alone; other codes are put in front, so code
    // 7 with "x" reads "7: x".
    const int32_t code = result.value("code", 0);
    e["error"] = code == hxcli::kToolFailure ? result.value("message", "")
                                             : std::to_string(code) + ": " + result.value("message", "");
    e["job"] = view;
    SendJson(res, result.value("status", 502), e);
    return;
  }
  if (answer == Answer::kReport) {
    SendJson(res, 200, result["report"]);
    return;
  }
  if (answer == Answer::kFile) {
    const std::filesystem::path file = state_.OutputFile(*job);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Opened before the answer starts, while a 500 is still possible. A failed size query skips
    // the open and takes the same path.
    const int fd = ec ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      SendError(res, 500, "the pulled file is gone");
      return;
    }
    res.status = 200;
    // The library calls the provider after this function has returned, so the lambdas hold the
    // descriptor by value and the second one closes it. pread takes the offset from the library,
    // and a file that has become shorter ends the transfer with false.
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          const ssize_t n = pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
          if (n <= 0) return false;
          return sink.write(buffer, static_cast<size_t>(n));
        },
        [fd](bool) { close(fd); });
    return;
  }
  SendJson(res, 200, view);
}

// Checks the size twice: the announced length before reading, then each piece through Reserve as
// it arrives. On failure the answer is set and null returned, so callers just return.
std::shared_ptr<Upload> Api::Receive(const httplib::Request& req, const httplib::ContentReader& reader,
                                     httplib::Response& res, const std::string& name, bool keep) {
  std::string problem;
  std::shared_ptr<Upload> u = uploads_.Make(name, keep, &problem);
  if (!u) {
    SendError(res, 500, problem);
    return nullptr;
  }
  const int fd = open(u->path.c_str(), O_WRONLY | O_CLOEXEC);
  // Reads as 0 when the header is absent, as with a chunked body; then only Reserve enforces the
  // limit.
  const uint64_t announced = req.get_header_value<uint64_t>("Content-Length");
  bool tooLarge = announced > Uploads::kMaxFile, failed = fd < 0;
  // When the announced size is too large the reader is not called at all, so none of the body is
  // taken in.
  const bool read = tooLarge || reader([&](const char* data, size_t n) {
                      if (!uploads_.Reserve(*u, n)) {
                        tooLarge = true;
                        return false;
                      }
                      // write may take only part of the piece, so data and n move on by what it
                      // took. If the file did not open, failed is already true and the first piece
                      // stops the reader.
                      while (n > 0 && !failed) {
                        const ssize_t w = write(fd, data, n);
                        if (w <= 0) {
                          failed = true;
                          break;
                        }
                        data += w;
                        n -= static_cast<size_t>(w);
                      }
                      return !failed;
                    });
  // An error reported only at close counts as a failed write too.
  if (fd >= 0 && close(fd) != 0) failed = true;
  if (tooLarge || failed || !read) {
    // Only a kept upload is withdrawn by its id; one that is not kept just loses this function's
    // pointer.
    if (keep) uploads_.Forget(u->id);
    // What is left of the body is still on the connection.
    res.set_header("Connection", "close");
    // The order matters, since the first two cases also make the reader return false: 413 for
    // size, 500 for a file error, and 400 only when neither explains it.
    if (tooLarge)
      SendError(res, 413,
                "the file is larger than the server keeps (" + std::to_string(Uploads::kMaxFile >> 20) +
                    " MiB a file, " + std::to_string(Uploads::kMaxTotal >> 20) + " MiB in all)",
                "body");
    else
      SendError(res, failed ? 500 : 400, failed ? "the server could not keep the file" : "the body was cut short",
                "body");
    return nullptr;
  }
  return u;
}

}  // namespace hxserve
