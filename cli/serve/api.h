// The HTTP API over the server's state: the routes, the access checks in
// front of them, and the page's files.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/serve/access.h"
#include "cli/serve/command_job.h"
#include "cli/serve/event_hub.h"
#include "cli/serve/server_state.h"
#include "cli/serve/uploads.h"

namespace hxserve {

class Api {
 public:
  Api(ServerState* state, Uploads* uploads, EventHub* events, Access* access, hxcli::Json server)
      : state_(*state), uploads_(*uploads), events_(*events), access_(*access), server_(std::move(server)) {}

  void Install(httplib::Server& http);

 private:
  enum class Answer { kJob, kReport, kFile };

  void InstallAccess(httplib::Server& http);
  void InstallTerminals(httplib::Server& http);
  void InstallFiles(httplib::Server& http);
  void InstallJobs(httplib::Server& http);
  void InstallEvents(httplib::Server& http);
  void InstallPage(httplib::Server& http);

  // The terminal {id} names, or 0 with a 404 answered.
  int32_t TerminalOf(const httplib::Request& req, httplib::Response& res);
  // Builds and queues the job, then answers: 202 with the job, or, with
  // wait (always for kReport and kFile), what it ended with.
  void Run(httplib::Response& res, int32_t handle, CommandRequest request, std::vector<std::shared_ptr<Upload>> files,
           bool wait, Answer answer);
  // Streams the request body into a new upload; null with the answer set.
  std::shared_ptr<Upload> Receive(const httplib::Request& req, const httplib::ContentReader& reader,
                                  httplib::Response& res, const std::string& name, bool keep);
  void AnswerEnded(httplib::Response& res, const std::shared_ptr<Job>& job, Answer answer);

  ServerState& state_;
  Uploads& uploads_;
  EventHub& events_;
  Access& access_;
  const hxcli::Json server_;
};

}  // namespace hxserve
