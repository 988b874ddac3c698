// hexlane serve: opens the links, serves the API until SIGTERM or Ctrl-C,
// then cancels what runs and closes the links.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "cli/cli.h"
#include "cli/link.h"
#include "cli/number_check.h"
#include "cli/usage.h"
#include "cli/serve/access.h"
#include "cli/serve/api.h"
#include "cli/serve/inbox_watch.h"
#include "cli/serve/server_state.h"
#include "cli/serve/task_pool.h"
#include "hexlane/hexlane.h"
#include "hexlane/version.h"

namespace hxcli {

namespace {

std::atomic<int> g_stop{0};
void OnStop(int) { g_stop.store(1); }

struct ServeArgs {
  std::vector<std::string> wifi;
  std::vector<int32_t> com;
  bool usb = false;
  std::string http = "127.0.0.1:7420";
  int32_t threads = 1024;
};

// Opens every link; the terminals on serial and USB lines join the state.
int32_t OpenLinks(const ServeArgs& a, hxserve::ServerState* state, Json* links, std::string* detail) {
  if (a.wifi.size() > 1) {
    *detail = "the library keeps one WiFi listener: give --wifi once";
    return HX_ERR_LINK_LISTENER;
  }
  for (const std::string& w : a.wifi) {
    LinkOptions o;
    o.wifi = w;
    try {
      ResolveLink(&o, Needs::kNothing);
    } catch (const UsageError& e) {
      *detail = e.what();
      return HX_ERR_INVALID_ARG;
    }
    if (!HX_OpenPort(3, o.wifiPort, static_cast<int32_t>(o.wifiAddress), 0, 0, 0, 0, 0, 0)) {
      *detail = "cannot listen for WiFi terminals on " + w;
      return HX_GetErrorCode();
    }
    links->push_back(Json{{"link", "wifi"}, {"listen", w}});
  }
  for (int32_t n : a.com) {
    const int32_t h = HX_OpenPort(1, n, 0, 115200, 8, 0, 1, 0, 0);
    if (!h) {
      *detail = "serial port " + std::to_string(n) + " could not be opened";
      return HX_GetErrorCode();
    }
    TerminalRef t;
    t.kind = "com";
    t.handle = h;
    t.port = n;
    state->AddLine(t);
    links->push_back(Json{{"link", "com"}, {"port", n}});
  }
  if (a.usb) {
    const int32_t count = std::max(HX_EnumUSB(), 0);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t h = HX_OpenPort(4, i, 0, 0, 0, 0, 0, 0, 0);
      if (!h) continue;  // taken by another program: the others still serve
      TerminalRef t;
      t.kind = "usb";
      t.handle = h;
      t.port = i;
      state->AddLine(t);
      links->push_back(Json{{"link", "usb"}, {"index", i}});
    }
  }
  return 0;
}

int32_t Serve(Context& c, const ServeArgs& a) {
  std::string host;
  uint16_t port = 0;
  if (!hxserve::SplitHostPort(a.http, &host, &port)) throw UsageError("--http takes ADDRESS:PORT, e.g. 127.0.0.1:7420");
  std::string token;
  if (!hxserve::IsLoopbackHost(host)) {
    std::string problem;
    token = hxserve::LoadOrMakeToken(hxserve::StateFolder(), &problem);
    if (token.empty()) {
      c.report->detail = "the token cannot be kept: " + problem;
      return kToolFailure;
    }
  }
  hxserve::Uploads uploads;
  std::string problem;
  if (!uploads.Open(&problem)) {
    c.report->detail = "no private folder: " + problem;
    return kToolFailure;
  }
  hxserve::EventHub events;
  hxserve::ServerState state(&events);
  Json links = Json::array();
  if (int32_t r = OpenLinks(a, &state, &links, &c.report->detail)) {
    HX_CloseAllPort();
    return r;
  }
  hxserve::Access access(token, port);
  Json server = Json::object();
  server["version"] = VersionText(HEXLANE_VERSION_NUMBER);
  server["library"] = VersionText(HXX_Version());
  server["links"] = links;
  hxserve::Api api(&state, &uploads, &events, &access, server);
  httplib::Server http;
  const int32_t threads = a.threads;
  http.new_task_queue = [threads] { return new hxserve::TaskPool(static_cast<size_t>(threads)); };
  http.set_payload_max_length(hxserve::Uploads::kMaxFile + 1);
  api.Install(http);
  // The library's default also sets SO_REUSEPORT, which lets a second server
  // share the port and take half of the requests: a port in use is refused.
  int listening = -1;  // the last socket offered is the one that was bound
  http.set_socket_options([&listening](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  if (!http.bind_to_port(host, port)) {
    HX_CloseAllPort();
    c.report->detail = "cannot listen for HTTP on " + a.http;
    return HX_ERR_LINK_OPEN;
  }
  // The library listens with a backlog of 5: a burst of connections (200
  // pushes sent at once, each on a connection of its own) overflows it, and
  // each connection the kernel dropped waits a second for its retry.
  // Listening again only sets the backlog.
  if (listening >= 0) listen(listening, SOMAXCONN);
  state.Start(!a.wifi.empty());
  hxserve::InboxWatch inbox(&state);
  if (!inbox.Start()) {
    state.Stop();
    HX_CloseAllPort();
    return HX_ERR_THREAD;
  }
  struct sigaction sa = {}, oldInt = {}, oldTerm = {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &oldInt);
  sigaction(SIGTERM, &sa, &oldTerm);
  std::atomic<bool> ended{false};
  std::thread listener([&http, &ended] {
    http.listen_after_bind();
    ended = true;
  });

  // A link for a browser elsewhere names this machine, not "every address".
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (host == "0.0.0.0" || host == "::") {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) shown = name;
  }
  std::cout << "hexlane serve: http://" << shown << ":" << port << "/";
  for (const Json& l : links) {
    const std::string kind = l.value("link", "");
    if (kind == "wifi") std::cout << ", WiFi terminals on " << l.value("listen", "");
    if (kind == "com") std::cout << ", COM" << l.value("port", 0);
    if (kind == "usb") std::cout << ", USB " << l.value("index", 0);
  }
  std::cout << std::endl;
  if (access.needsToken()) {
    std::cout << "open the page once with: http://" << shown << ":" << port << "/#code=" << access.MakeCode()
              << "\nthe token for other clients is in " << (hxserve::StateFolder() / "token").string() << std::endl;
  }
  std::cout << "stop with Ctrl-C" << std::endl;
  while (!g_stop.load() && !ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::cout << "hexlane serve: stopping" << std::endl;
  state.Stop();
  events.Close();
  http.stop();
  listener.join();
  inbox.Stop();
  HX_CloseAllPort();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (!state.idle()) {
    // A worker still waits inside the library: the process ends without it.
    std::cout << "hexlane serve: a command did not end; leaving it" << std::endl;
    _exit(1);
  }
  c.report->Line("hexlane serve: stopped");
  return 0;
}

}  // namespace

void AddServeCommand(CommandList* list) {
  list->push_back(
      {"serve", "hold the terminals and serve them to other commands, scripts and the fleet page over HTTP",
       Needs::kNothing,
       [](CLI::App& sub) -> Runner {
         auto a = std::make_shared<ServeArgs>();
         sub.add_option("--wifi", a->wifi, "listen for WiFi terminals on PORT[@ADDRESS]")->type_name("PORT[@ADDRESS]");
         sub.add_option("--com", a->com, "serve the terminal on serial port N (115200 8N1)")
             ->type_name("N")
             ->check(WholeNumber(1, 256));
         sub.add_flag("--usb", a->usb, "serve every USB terminal");
         sub.add_option("--http", a->http,
                        "the API's address (default 127.0.0.1:7420); any other than a loopback address needs the "
                        "token kept in $XDG_STATE_HOME/hexlane/token")
             ->type_name("ADDRESS:PORT");
         sub.add_option("--http-threads", a->threads,
                        "requests served at once (default 1024; threads start as they are needed)")
             ->type_name("N")
             ->check(WholeNumber(4, 4096));
         return [a](Context& c) { return Serve(c, *a); };
       },
       "hexlane serve --wifi 7000", false, true});
}

}  // namespace hxcli
