// Files in request and response bodies: push, pull, firmware and uploads.
#include "cli/serve/api.h"
#include "cli/serve/http_util.h"

namespace hxserve {

using hxcli::Json;

namespace {

// The last part of a terminal path, for the server's copy of the file.
std::string NameOf(const std::string& path, const std::string& fallback) {
  // Cuts after the last backslash, slash or colon, so "C:\data\a.txt" gives "a.txt" and "C:a.txt"
  // does too. A path that ends in a separator leaves an empty name, which is no fit name, so the
  // fallback is used.
  const size_t cut = path.find_last_of("\\/:");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return Uploads::FitName(name) ? name : fallback;
}

}  // namespace

// The routes that take a body check their parameters before calling Receive, so a bad request is
// refused without storing anything. What Receive returns then goes to a job or, for /api/uploads,
// back to the client as an id.
void Api::InstallFiles(httplib::Server& http) {
  const std::string file = R"(/api/terminals/([^/]+)/file)";
  http.Put(file, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const int32_t h = TerminalOf(req, res);
    if (!h) return;
    const std::string path = req.get_param_value("path");
    if (path.empty()) return SendError(res, 400, "path is missing: the file's path on the terminal", "path");
    // The terminal gets the full path as given; NameOf shortens it only for the server's copy.
    CommandRequest r = Request("push", {path});
    if (FlagParam(req, "verify")) r.args.push_back("--verify");
    if (req.has_param("option")) {
      r.args.push_back("--option");
      r.args.push_back(req.get_param_value("option"));
    }
    // Not kept: the upload belongs to this one push, and the job holds it once Run has taken it.
    std::shared_ptr<Upload> u = Receive(req, reader, res, NameOf(path, "file"), false);
    if (!u) return;
    Run(res, h, r, {u}, FlagParam(req, "wait"), Answer::kJob);
  });

  http.Get(file, [this](const httplib::Request& req, httplib::Response& res) {
    const int32_t h = TerminalOf(req, res);
    if (!h) return;
    const std::string path = req.get_param_value("path");
    if (path.empty()) return SendError(res, 400, "path is missing: the file's path on the terminal", "path");
    // Always waits, because the response body is the pulled file itself; a failed pull answers
    // with JSON instead.
    Run(res, h, Request("pull", {path}), {}, true, Answer::kFile);
  });

  http.Put(R"(/api/terminals/([^/]+)/firmware)",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
             const int32_t h = TerminalOf(req, res);
             if (!h) return;
             // The request gives no file name, so the server's copy has a fixed one.
             std::shared_ptr<Upload> u = Receive(req, reader, res, "firmware.bin", false);
             if (!u) return;
             Run(res, h, Request("fw"), {u}, FlagParam(req, "wait"), Answer::kJob);
           });

  http.Post("/api/uploads",
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              const std::string name = req.get_param_value("name");
              if (!Uploads::FitName(name))
                return SendError(res, 400, "name must be a file name of 1 to 64 bytes without a path", "name");
              // Kept, so that a later POST to a terminal's jobs route can name the id in "files".
              std::shared_ptr<Upload> u = Receive(req, reader, res, name, true);
              if (!u) return;
              SendJson(res, 201, Json{{"upload", u->id}, {"name", u->name}, {"size", u->size}});
            });

  // Takes the id from the path; Forget returning false means there was nothing by that id to
  // remove.
  http.Delete(R"(/api/uploads/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!uploads_.Forget(req.matches[1])) return SendError(res, 404, "no upload " + std::string(req.matches[1]), "id");
    SendJson(res, 200, Json{{"upload", std::string(req.matches[1])}});
  });
}

}  // namespace hxserve
