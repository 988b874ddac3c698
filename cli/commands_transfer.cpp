// File transfers: push (download a local file to the terminal), pull (upload
// a terminal file to this computer), push-batch, fw (firmware upgrade) and
// push-scrambled. They show their progress on standard error; Ctrl-C cancels.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/fleet_runner.h"
#include "cli/number_check.h"
#include "cli/progress_display.h"
#include "cli/system.h"
#include "cli/text.h"
#include "hexlane/hexlane.h"

namespace hxcli {

namespace {

namespace fs = std::filesystem;

// One set of fields for the commands of this file. A command binds the ones it offers and the rest
// keep their defaults; fw puts its image path in local, and push-batch is the one that uses locals
// and folder.
struct TransferArgs {
  std::string local, remote, folder;
  std::vector<std::string> locals;
  int32_t option = 0;
  bool noProgress = false;
  bool verify = false;
};

// Never beside --json output; on several terminals at once the runner
// shows one line for all.
bool ShowOn(const TransferArgs& a, const Context& c) { return !a.noProgress && !c.json && !c.fleet; }

// Redrawn in place on a terminal screen only; a file or a pipe gets a line
// now and then.
TransferWatch::Display DisplayOf(bool show) {
  if (!show) return TransferWatch::Display::kNone;
  return ErrorIsTerminal() ? TransferWatch::Display::kLive : TransferWatch::Display::kLog;
}

// A size that can't be read counts as 0 and does not stop anything: the transfer call that follows
// reports the real problem. The error code has to be checked because file_size returns the largest
// possible number on failure.
uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// A local source that a download refused with 2807: no regular file, or an
// empty firmware image (when empty is refused); the path alone otherwise.
std::string RefusedSource(const std::string& path, bool emptyRefused = false) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // Returning the path unchanged means that nothing is known about the cause. Callers compare the
  // result with the path to find out whether there is an explanation.
  if (ec) return path;
  if (!fs::is_regular_file(st)) return path + " is not a regular file";
  if (emptyRefused && SizeOf(path) == 0) return path + " is empty";
  return path;
}

// Size, time and speed of a finished transfer, for people and for --json.
void ReportDone(Context& c, const std::string& verb, const std::string& from, const std::string& to, uint64_t bytes,
                double seconds) {
  // A transfer too short to measure gets speed 0 instead of a division by zero. Otherwise 3000
  // bytes in 1.5 seconds give 2000 bytes per second.
  const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  c.report->json["size"] = bytes;
  c.report->json["seconds"] = seconds;
  c.report->json["bytesPerSecond"] = speed;
  char line[64];
  std::snprintf(line, sizeof line, " in %.2f s (%s/s)", seconds, ByteAmount(speed).c_str());
  // from is empty for a batch, whose verb already says what was sent: "pushed 3 files to \DATA:
  // ...".
  c.report->Line(verb + (from.empty() ? "" : " " + from) + " to " + to + ": " + ByteAmount(static_cast<double>(bytes)) +
                 line);
}

std::vector<uint8_t> Bytes(const fs::path& p) {
  // Binary mode keeps Windows from translating line ends, which would falsify the comparison in
  // Verify. The whole file is held in memory.
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Runs one transfer call under a watch; its result, and in *seconds how long
// the transfer took. The watch owns the library's one progress callback and
// Ctrl-C, so a run on several terminals, which has its own, goes without.
int32_t Watched(const Context& c, TransferWatch::Options options, double* seconds,
                const std::function<int32_t()>& call) {
  // Only the time is measured here; a failure comes back through the result alone.
  if (c.fleet) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t r = call();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }
  // The watch has to exist before the call starts and outlive it, as it receives the progress and
  // Ctrl-C in between. It ends when this function returns.
  TransferWatch watch(std::move(options));
  const int32_t r = call();
  *seconds = watch.Seconds();
  if (r) watch.Failed(0);
  return r;
}

// Pulls the file back, with its own live display (a large file takes a while).
int32_t Verify(Context& c, const std::string& local, const std::string& remote, bool show) {
  // MakeTempFile gets the report's detail to write its problem into, so the failure return below
  // adds no text of its own.
  const std::string tmpl = MakeTempFile("hexlane-verify.", &c.report->detail);
  if (tmpl.empty()) return HX_ERR_FILE_NOT_OPENED;
  double seconds = 0;
  const int32_t r = Watched(c, {DisplayOf(show), true, 0, true, "verify"}, &seconds,
                            [&] { return HX_UploadFile(c.link, remote.c_str(), tmpl.c_str(), 1); });
  if (r) {
    // The temporary copy is deleted here on failure, and after the comparison data has been loaded
    // on success, so neither path leaves it behind.
    std::remove(tmpl.c_str());
    c.report->detail = "verify: pulling " + remote + " back failed";
    return r;
  }
  const auto mine = Bytes(local), theirs = Bytes(tmpl);
  std::remove(tmpl.c_str());
  // Set for a mismatch too, so the JSON says false and the field is missing only if the file could
  // not be pulled back.
  c.report->json["verified"] = mine == theirs;
  if (mine == theirs) {
    c.report->Line("verified: the terminal's " + remote + " equals " + local);
    return 0;
  }
  // Counts from 0 to the first differing byte. If one file is the beginning of the other, the loop
  // stops at the shorter length: 80 bytes there and 100 here, otherwise equal, gives byte 80.
  size_t at = 0;
  while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
  c.report->detail = "push --verify: the terminal's " + remote + " differs from " + local + " from byte " +
                     std::to_string(at) + " (" + std::to_string(theirs.size()) + " bytes there, " +
                     std::to_string(mine.size()) + " here)";
  // The library's calls succeeded, so the difference is reported with the tool's own result code.
  return kToolFailure;
}

// A single file moved between local and remote: the outcome reported, or
// the failure with what the local file's problem is.
int32_t Finish(Context& c, int32_t r, const std::string& verb, const std::string& local, const std::string& remote,
               bool toTerminal, uint64_t bytes, double seconds) {
  if (r) {
    // Which side of the local file matters depends on the direction: a push reads it, a pull
    // writes it.
    if (r == HX_ERR_FILE_NOT_OPENED) c.report->detail = toTerminal ? ReadProblem(local) : WriteProblem(local);
    // The detail is set only if the file itself explains the refusal. Otherwise the invalid
    // argument may be something else, such as the remote name, and the file is not blamed.
    if (r == HX_ERR_INVALID_ARG && toTerminal && RefusedSource(local) != local) c.report->detail = RefusedSource(local);
    return r;
  }
  c.report->json["local"] = HostText(local);
  c.report->json["remote"] = HostText(remote);
  // The report names source before destination, so the two paths swap places for a pull.
  if (toTerminal)
    ReportDone(c, verb, local, remote, bytes, seconds);
  else
    ReportDone(c, verb, remote, local, bytes, seconds);
  return 0;
}

}  // namespace

// Splits at terminal separators itself, because std::filesystem on POSIX systems does not treat a
// backslash or a colon as one. DATA\STOCK.DAT gives STOCK.DAT; a name without separators comes
// back whole, and one ending in a separator gives an empty string.
std::string TerminalBaseName(const std::string& remote) {
  const size_t cut = remote.find_last_of("\\/:");
  return cut == std::string::npos ? remote : remote.substr(cut + 1);
}

// Sends the file under a watch, lets Finish report it, and on request has Verify pull it back.
// Without a remote name the terminal gets the local file's name, stripped of its folders.
int32_t RunPush(Context& c, const std::string& local, const std::string& remoteIn, int32_t option, bool verify,
                bool show) {
  const std::string remote = remoteIn.empty() ? fs::path(local).filename().string() : remoteIn;
  // Taken before the transfer, as the watch needs the total from the start; the report uses the
  // same number.
  const uint64_t size = SizeOf(local);
  double seconds = 0;
  const int32_t r = Watched(c, {DisplayOf(show), true, size, false, "push"}, &seconds,
                            [&] { return HX_DownloadFile(c.link, local.c_str(), remote.c_str(), option, 1); });
  // A failed push ends here, so Verify never compares against a file that was not sent. If Verify
  // fails later, the push has already been reported as done.
  if (int32_t f = Finish(c, r, "pushed", local, remote, true, size, seconds)) return f;
  return verify ? Verify(c, local, remote, show) : 0;
}

// The size of the terminal's file is not known in advance, so the watch starts with 0 and the
// reported size is read from the local copy afterwards.
int32_t RunPull(Context& c, const std::string& remote, const std::string& localIn, bool show) {
  // From several terminals, into one folder: each copy named after its terminal.
  const std::string local = c.fleet && c.terminal ? FleetLocalName(*c.terminal, localIn, remote)
                            : localIn.empty()     ? TerminalBaseName(remote)
                                                  : localIn;
  double seconds = 0;
  const int32_t r = Watched(c, {DisplayOf(show), true, 0, true, "pull"}, &seconds,
                            [&] { return HX_UploadFile(c.link, remote.c_str(), local.c_str(), 1); });
  // After a failure the local path is not measured: whatever is there is not the result of this
  // pull.
  return Finish(c, r, "pulled", local, remote, false, r ? 0 : SizeOf(local), seconds);
}

// Sends the files in order and stops at the first failure. Files sent before it are not taken
// back, and the JSON lists them.
int32_t RunPushBatch(Context& c, const std::vector<std::string>& locals, const std::string& folder, bool show) {
  const int32_t n = static_cast<int32_t>(locals.size());
  uint64_t total = 0;
  Json files = Json::array();
  int32_t r = 0;
  double seconds = 0;
  {
    // One watch spans the whole batch, which is why Watched, made for a single call, is not used.
    // On several terminals there is none, and the time is measured with the clock started below.
    // The enclosing block ends the watch before the outcome is reported.
    std::optional<TransferWatch> watch;
    if (!c.fleet) watch.emplace(TransferWatch::Options{DisplayOf(show), true, 0, false, "push"});
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < n && r == 0; ++i) {
      const std::string name = fs::path(locals[i]).filename().string();
      // The separator is added only where the folder lacks one: \DATA gives \DATA\a.dat, DATA/
      // gives DATA/a.dat, and no folder gives a.dat.
      const bool ends = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
      const std::string remote = folder.empty() ? name : folder + (ends ? "" : "\\") + name;
      const uint64_t size = SizeOf(locals[i]);
      // The watch was created with size 0, so it learns each file's size here, before that file's
      // transfer starts.
      if (watch) watch->NextFile(size);
      // The library gets the number of files and this file's position counted from 1, while i and
      // the watch's Failed count from 0.
      r = HX_DownloadMultiFile(c.link, locals[i].c_str(), remote.c_str(), 0, n, i + 1, 1);
      if (r) {
        if (watch) watch->Failed(i);
        // Names the position as well as the file: "file 2 of 3: ...". Where no better explanation
        // exists, the path follows alone.
        c.report->detail = "file " + std::to_string(i + 1) + " of " + std::to_string(n) + ": " +
                           (r == HX_ERR_FILE_NOT_OPENED ? ReadProblem(locals[i])
                            : r == HX_ERR_INVALID_ARG   ? RefusedSource(locals[i])
                                                        : locals[i]);
        break;
      }
      // Reached only after a successful transfer, so total and the JSON list leave out the file
      // that failed.
      total += size;
      Json f = Json::object();
      f["local"] = HostText(locals[i]);
      f["remote"] = HostText(remote);
      f["size"] = size;
      files.push_back(f);
    }
    seconds =
        watch ? watch->Seconds() : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Stored before the result is checked, so a batch that broke off still shows which files
  // arrived.
  c.report->json["files"] = files;
  if (r) return r;
  ReportDone(c, "pushed " + std::to_string(n) + " files", "", folder.empty() ? "the terminal" : folder, total, seconds);
  return 0;
}

// Does its own reporting instead of calling Finish, because the JSON has an image in place of
// local and remote, and because an empty file is a cause of refusal here.
int32_t RunFirmware(Context& c, const std::string& image, bool show) {
  const uint64_t size = SizeOf(image);
  double seconds = 0;
  const int32_t r = Watched(c, {DisplayOf(show), false, size, false, "firmware", true}, &seconds,
                            [&] { return HX_UpgradeFW(c.link, image.c_str(), 1); });
  if (r) {
    if (r == HX_ERR_FILE_NOT_OPENED) c.report->detail = ReadProblem(image);
    // The second argument lets RefusedSource name an empty image as the cause; Finish leaves it
    // out for ordinary files.
    if (r == HX_ERR_INVALID_ARG && RefusedSource(image, true) != image) c.report->detail = RefusedSource(image, true);
    return r;
  }
  c.report->json["image"] = HostText(image);
  ReportDone(c, "installed", image, "the terminal", size, seconds);
  return 0;
}

// Size and speed are worked out from the scrambled file on this computer, not from the plain
// content that the terminal receives.
int32_t RunPushScrambled(Context& c, const std::string& local, const std::string& remote, int32_t option, bool show) {
  const uint64_t size = SizeOf(local);
  double seconds = 0;
  const int32_t r = Watched(c, {DisplayOf(show), true, size, false, "push"}, &seconds,
                            [&] { return HX_DownloadEncryptFile(c.link, local.c_str(), remote.c_str(), option, 1); });
  return Finish(c, r, "pushed the plain content of", local, remote, true, size, seconds);
}

// The transfers draw their own live display, so the tool's waiting notice
// stays away from them (the last field of each entry).
void AddTransferCommands(CommandList* list) {
  // The entries below capture this lambda by value, since they may be called after this function
  // has returned.
  auto progressFlag = [](CLI::App& sub, TransferArgs& a) {
    sub.add_flag("--no-progress", a.noProgress, "show no progress");
  };
  list->push_back({"push", "send a local file to the terminal", Needs::kTerminal,
                   [progressFlag](CLI::App& sub) -> Runner {
                     // The parser fills these arguments after the setup lambda has returned; the
                     // runner shares ownership, so they last until it runs.
                     auto a = std::make_shared<TransferArgs>();
                     sub.add_option("local", a->local, "file to send")->required();
                     sub.add_option("remote", a->remote, "name on the terminal (default: the local file's name)");
                     // The field is 32 bits wide, so the range check is what keeps the value
                     // within one byte.
                     sub.add_option("--option", a->option, "the option byte the terminal gets with the file")
                         ->check(WholeNumber(0, 255));
                     sub.add_flag("--verify", a->verify, "pull the file back and compare");
                     progressFlag(sub, *a);
                     return [a](Context& c) {
                       // ShowOn is asked when the command runs, not at setup, because it depends
                       // on the context's JSON and fleet settings as well as on the parsed flag.
                       return RunPush(c, a->local, a->remote, a->option, a->verify, ShowOn(*a, c));
                     };
                   },
                   "hexlane push stock.dat 'DATA\\STOCK.DAT' --verify", false, true});
  list->push_back({"pull", "fetch a file from the terminal", Needs::kTerminal,
                   [progressFlag](CLI::App& sub) -> Runner {
                     auto a = std::make_shared<TransferArgs>();
                     sub.add_option("remote", a->remote, "file on the terminal")->required();
                     sub.add_option("local", a->local,
                                    "file to write, replaced only once the whole file is here (default: the terminal "
                                    "file's name); on several terminals, the folder that gets one copy each, named "
                                    "TERMINAL-NAME");
                     progressFlag(sub, *a);
                     // An empty local name is passed on as it is; RunPull picks the default, since
                     // it depends on whether several terminals are served.
                     return [a](Context& c) { return RunPull(c, a->remote, a->local, ShowOn(*a, c)); };
                   },
                   "hexlane pull 'DATA\\STOCK.DAT' stock-copy.dat", false, true});
  list->push_back(
      {"push-batch", "send several local files under one progress display", Needs::kTerminal,
       [progressFlag](CLI::App& sub) -> Runner {
         auto a = std::make_shared<TransferArgs>();
         sub.add_option("local", a->locals, "files to send")->required();
         // The folder is a named option because the positional list takes any number of files and
         // would swallow a folder given after them.
         sub.add_option("--to", a->folder, "folder on the terminal (default: its top folder)")->type_name("FOLDER");
         progressFlag(sub, *a);
         return [a](Context& c) { return RunPushBatch(c, a->locals, a->folder, ShowOn(*a, c)); };
       },
       "hexlane push-batch a.dat b.dat c.dat --to '\\DATA'", false, true});
  list->push_back({"fw", "send a firmware image and wait until the terminal has installed it", Needs::kTerminal,
                   [progressFlag](CLI::App& sub) -> Runner {
                     auto a = std::make_shared<TransferArgs>();
                     sub.add_option("image", a->local, "firmware image")->required();
                     progressFlag(sub, *a);
                     return [a](Context& c) { return RunFirmware(c, a->local, ShowOn(*a, c)); };
                   },
                   "hexlane fw firmware.bin", false, true});
  list->push_back(
      {"push-scrambled", "send the plain content of a file scrambled with 'hexlane encrypt'", Needs::kTerminal,
       [progressFlag](CLI::App& sub) -> Runner {
         auto a = std::make_shared<TransferArgs>();
         sub.add_option("local", a->local, "scrambled file")->required();
         // Required here, unlike for push: the local name is that of the scrambled file, and
         // RunPushScrambled has no default to fall back on.
         sub.add_option("remote", a->remote, "name on the terminal")->required();
         sub.add_option("--option", a->option, "the option byte the terminal gets with the file")
             ->check(WholeNumber(0, 255));
         progressFlag(sub, *a);
         return [a](Context& c) { return RunPushScrambled(c, a->local, a->remote, a->option, ShowOn(*a, c)); };
       },
       "hexlane push-scrambled stock.enc STOCK.DAT", false, true});
}

}  // namespace hxcli
