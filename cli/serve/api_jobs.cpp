// Jobs, the inbox, the event stream, the server's own description and the
// page's token exchange.
#include <fcntl.h>
#include <unistd.h>

#include "cli/serve/api.h"
#include "cli/serve/http_util.h"

namespace hxserve {

using hxcli::Json;

namespace {

// The longest an event stream stays silent. Writing at this pace lets the server notice a client
// that has gone even when nothing happens.
constexpr auto kPing = std::chrono::seconds(15);

}  // namespace

// The routes for one job look it up first and keep the shared pointer, so the job stays valid
// while the answer is built.
void Api::InstallJobs(httplib::Server& http) {
  http.Get("/api/jobs",
           [this](const httplib::Request&, httplib::Response& res) { SendJson(res, 200, state_.JobsJson()); });

  const std::string one = R"(/api/jobs/([^/]+))";
  http.Get(one, [this](const httplib::Request& req, httplib::Response& res) {
    const auto job = state_.FindJob(req.matches[1]);
    if (!job) return SendError(res, 404, "no job " + std::string(req.matches[1]), "id");
    SendJson(res, 200, state_.JobJson(*job));
  });

  http.Delete(one, [this](const httplib::Request& req, httplib::Response& res) {
    const auto job = state_.FindJob(req.matches[1]);
    if (!job) return SendError(res, 404, "no job " + std::string(req.matches[1]), "id");
    state_.Cancel(job);
    // Shows the job as it stands after the cancel request, without waiting for it to end.
    SendJson(res, 200, state_.JobJson(*job));
  });

  http.Get(one + "/file", [this](const httplib::Request& req, httplib::Response& res) {
    const auto job = state_.FindJob(req.matches[1]);
    if (!job) return SendError(res, 404, "no job " + std::string(req.matches[1]), "id");
    // Asked first so that a job without output gets a 404 rather than the answers AnswerEnded has
    // for unfinished jobs. If a failed job has a file, AnswerEnded still reports the failure.
    if (state_.OutputFile(*job).empty()) return SendError(res, 404, "job " + job->id + " has no file (yet)", "id");
    AnswerEnded(res, job, Answer::kFile);
  });

  http.Get("/api/inbox",
           [this](const httplib::Request&, httplib::Response& res) { SendJson(res, 200, state_.InboxJson()); });

  http.Get("/api/server", [this](const httplib::Request&, httplib::Response& res) {
    // A copy, since server_ is const and shared by all requests.
    Json s = server_;
    s["auth"] = access_.needsToken() ? "token" : "none";
    SendJson(res, 200, s);
  });

  http.Post("/api/token",
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              Json body;
              if (!ReadJsonBody(req, reader, res, &body)) return;
              // Without a token there is nothing to exchange, so null is answered before a code is
              // asked for; the page can post here in either mode.
              if (!access_.needsToken()) return SendJson(res, 200, Json{{"token", nullptr}});
              std::string code;
              if (!TextMember(body, "code", true, res, &code)) return;
              // This spends the code: posting the same one again gets the 403.
              const std::string token = access_.Exchange(code);
              if (token.empty()) return SendError(res, 403, "the code is wrong, used or expired", "code");
              SendJson(res, 200, Json{{"token", token}});
            });
}

void Api::InstallEvents(httplib::Server& http) {
  http.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    // Subscribed before the snapshot is taken, so that nothing falls
    // between them (a change may come twice).
    auto sub = events_.Subscribe();
    // Put in front of changes that arrived since Subscribe, so the client has the full state
    // before it sees the first change.
    events_.Prepend(sub, EventHub::FormatText("snapshot", state_.SnapshotText()));
    // Asks a proxy such as nginx to pass events on as they come instead of collecting them.
    res.set_header("X-Accel-Buffering", "no");
    // The stream lives on after this handler returns. The lambdas therefore hold the subscription
    // by value, and the last one ends it however the stream stops. Each open stream occupies one
    // of the library's worker threads.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](size_t, httplib::DataSink& sink) {
          // Waits up to kPing for text. The closed test follows the wait, so a shutdown ends the
          // stream and drops whatever was just taken.
          std::string out = events_.Take(sub, kPing);
          if (events_.closed()) {
            sink.done();
            return true;
          }
          // A line that starts with a colon is a comment in an event stream, so clients ignore it.
          if (out.empty()) out = ": ping\n\n";
          return sink.write(out.data(), out.size());
        },
        [this, sub](bool) { events_.Unsubscribe(sub); });
  });
}

}  // namespace hxserve
