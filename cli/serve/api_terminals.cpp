// The terminal routes: the list, one terminal, its folder, messages, the
// channel exchange and any tool command as a job.
#include "cli/serve/api.h"
#include "cli/serve/http_util.h"

namespace hxserve {

using hxcli::Json;

namespace {

// The group is the terminal's id, which TerminalOf reads as matches[1]; a tail added by Route must
// not put a group before it.
constexpr const char* kTerminal = R"(/api/terminals/([^/]+))";

std::string Route(const char* tail) { return std::string(kTerminal) + tail; }

// A message's texts and their limits, as the terminal takes them.
struct TextLimit {
  // Serves as the JSON member's name and as the field named in an error.
  const char* key;
  size_t max;
};
// The order is the order of the msg command's arguments, so rows must not be swapped.
constexpr TextLimit kMessageTexts[] = {{"text1", 4}, {"text2", 4}, {"text3", 14}, {"data", 100}};

}  // namespace

// Except for the plain list, each route resolves the id to a handle and stops at 0. Those that run
// a command fill a CommandRequest and leave the answer to Run; all but the jobs route wait for the
// end.
void Api::InstallTerminals(httplib::Server& http) {
  http.Get("/api/terminals",
           [this](const httplib::Request&, httplib::Response& res) { SendJsonText(res, 200, state_.TerminalsText()); });

  http.Get(kTerminal, [this](const httplib::Request& req, httplib::Response& res) {
    const int32_t h = TerminalOf(req, res);
    if (!h) return;
    std::string t = state_.TerminalText(h);
    // The terminal can leave between the two lookups, so an empty text is a 404 as well.
    if (t.empty()) return SendError(res, 404, "the terminal left", "id");
    SendJsonText(res, 200, std::move(t));
  });

  http.Get(Route("/folder"), [this](const httplib::Request& req, httplib::Response& res) {
    const int32_t h = TerminalOf(req, res);
    if (!h) return;
    CommandRequest r = Request("ls", {});
    // Without a path, ls runs with no argument.
    if (req.has_param("path")) r.args.push_back(req.get_param_value("path"));
    Run(res, h, r, {}, true, Answer::kReport);
  });

  http.Post(Route("/message"),
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              Json body;
              // The body is read before the terminal is looked up, so a malformed body is reported
              // even when the terminal is unknown.
              if (!ReadJsonBody(req, reader, res, &body)) return;
              const int32_t h = TerminalOf(req, res);
              if (!h) return;
              CommandRequest r = Request("msg", {});
              for (const TextLimit& t : kMessageTexts) {
                std::string text;
                // The condition makes text1 and text3 required, text2 and data optional. It
                // recognises data by its limit of 100, so changing that limit would make data
                // required.
                if (!TextMember(body, t.key, t.max != 100 && std::string(t.key) != "text2", res, &text)) return;
                // Counts bytes, not characters: three letters of two bytes each are 6 and too long
                // for text1.
                if (text.size() > t.max)
                  return SendError(res, 400,
                                   std::string(t.key) + " is " + std::to_string(text.size()) +
                                       " bytes long, the limit is " + std::to_string(t.max),
                                   t.key);
                // Pushed even when empty, so msg always gets four arguments and an absent text2
                // does not shift text3.
                r.args.push_back(text);
              }
              Run(res, h, r, {}, true, Answer::kJob);
            });

  http.Post(Route("/channel"),
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              Json body;
              if (!ReadJsonBody(req, reader, res, &body)) return;
              const int32_t h = TerminalOf(req, res);
              if (!h) return;
              // Only the type is checked here: 176 passes, "176" in quotes and 176.5 do not. The
              // number goes on to the command as text.
              const auto ch = body.find("channel");
              if (ch == body.end() || !ch->is_number_integer())
                return SendError(res, 400, "channel must be a number, 160 to 168 or 176", "channel");
              std::string text;
              // The text is optional; when absent, an empty argument is sent in its place.
              if (!TextMember(body, "text", false, res, &text)) return;
              Run(res, h, Request("trans", {"send", std::to_string(ch->get<int64_t>()), text}), {}, true, Answer::kJob);
            });

  http.Get(Route("/channel"), [this](const httplib::Request& req, httplib::Response& res) {
    const int32_t h = TerminalOf(req, res);
    if (!h) return;
    CommandRequest r = Request("trans", {"recv"});
    // Taken from the query as it is; without it, recv runs with no channel argument.
    if (req.has_param("channel")) r.args.push_back(req.get_param_value("channel"));
    Run(res, h, r, {}, true, Answer::kJob);
  });

  // The general route: the client names command, arguments and uploads itself. Each member is
  // checked for its type here, and whether the command can be built is decided in Run, which
  // answers 400 with the field at fault.
  http.Post(Route("/jobs"),
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              Json body;
              if (!ReadJsonBody(req, reader, res, &body)) return;
              const int32_t h = TerminalOf(req, res);
              if (!h) return;
              CommandRequest r;
              if (!TextMember(body, "command", true, res, &r.command)) return;
              // A missing member counts as an empty array, so a command without arguments needs no
              // "args".
              const Json args = body.value("args", Json::array());
              if (!args.is_array()) return SendError(res, 400, "args must be an array of strings", "args");
              for (const Json& a : args) {
                if (!a.is_string()) return SendError(res, 400, "args must be an array of strings", "args");
                r.args.push_back(a.get<std::string>());
              }
              const Json files = body.value("files", Json::array());
              if (!files.is_array()) return SendError(res, 400, "files must be an array of upload ids", "files");
              // Holds shared pointers from the lookup on, so an upload stays alive until the job
              // takes it over, even if its id is deleted meanwhile.
              std::vector<std::shared_ptr<Upload>> held;
              for (const Json& f : files) {
                // An entry that is not a string becomes null and gets the same 400 as an unknown
                // id; dump then shows it as JSON.
                std::shared_ptr<Upload> u = f.is_string() ? uploads_.Find(f.get<std::string>()) : nullptr;
                if (!u)
                  return SendError(res, 400, "no upload " + (f.is_string() ? f.get<std::string>() : f.dump()), "files");
                held.push_back(u);
              }
              const auto output = body.find("output");
              if (output != body.end() && !output->is_boolean())
                return SendError(res, 400, "output must be true or false", "output");
              // The first half guards the second: without the member there is nothing to
              // dereference, and wantOutput is false. When true, Run makes an output folder as it
              // does for pull.
              r.wantOutput = output != body.end() && output->get<bool>();
              Run(res, h, r, std::move(held), FlagParam(req, "wait"), Answer::kJob);
            });
}

}  // namespace hxserve
