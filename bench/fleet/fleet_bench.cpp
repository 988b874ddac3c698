// The tool on many terminals at once: hexlane-sim plays TERMINALS (200)
// WiFi terminals, and the tool pushes a 1 MiB file to all of them, first one
// at a time (--jobs 1), then 16 at a time. Printed: both runs' times, the
// speed-up (goal: at least 12) and the 16-at-a-time run against 200/16
// single pushes, a push's time taken from the one-at-a-time run of the same
// machine moments before (goal: at most 1.2).
//
//   hexlane-fleet-bench [TERMINALS]
//   HEXLANE_BENCH_DIR: the folder of the files and the terminals' storage
//   (default /dev/shm, else the temp folder), so that the disk stays out
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"

namespace {

namespace fs = std::filesystem;

pid_t Start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::string Read(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Pushed {
  bool ok = false;
  double runSeconds = 0;   // the run on every terminal, as the tool measured it
  double meanSeconds = 0;  // one terminal's push, on average
};

Pushed PushToAll(const fs::path& dir, const std::string& port, int terminals, const fs::path& file, int jobs) {
  const fs::path out = dir / "tool.out", err = dir / "tool.err";
  const pid_t pid = Start({HEXLANE_CLI_PATH, "--wifi", port + "@127.0.0.1", "--timeout", "60", "--json", "--all",
                           "--jobs", std::to_string(jobs), "push", file.string(), "BENCH.DAT"},
                          out, err);
  int st = 0;
  waitpid(pid, &st, 0);
  Pushed p;
  const std::string text = Read(out), summary = Read(err);
  std::smatch m;
  const std::regex total(R"((\d+) terminals: (\d+) done, \d+ failed in ([0-9.]+) s)");
  if (!std::regex_search(summary, m, total)) {
    std::fprintf(stderr, "no summary from the tool:\n%s", summary.c_str());
    return p;
  }
  p.runSeconds = std::stod(m[3]);
  const int seen = std::stoi(m[1]), done = std::stoi(m[2]);
  double sum = 0;
  int n = 0;
  const std::regex seconds(R"("ok":true,[^\n]*"seconds":([0-9.e-]+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), seconds); it != std::sregex_iterator(); ++it, ++n)
    sum += std::stod((*it)[1]);
  p.meanSeconds = n ? sum / n : 0;
  p.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0 && seen == terminals && done == terminals && n == terminals;
  if (!p.ok)
    std::fprintf(stderr, "the push with --jobs %d: %d of %d terminals done\n%s", jobs, done, terminals,
                 summary.c_str());
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int terminals = argc > 1 ? std::atoi(argv[1]) : 200;
  if (terminals < 16 || terminals > 250) {
    std::fprintf(stderr, "usage: hexlane-fleet-bench [TERMINALS]   (16 to 250, default 200)\n");
    return 2;
  }
  std::error_code ec;
  fs::path base = fs::temp_directory_path();
  if (const char* d = std::getenv("HEXLANE_BENCH_DIR"))
    base = d;
  else if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
    base = "/dev/shm";
  std::string tmpl = (base / "hexlane-fleet-bench.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path file = dir / "one-mib.dat";
  {
    std::ofstream f(file, std::ios::binary);
    for (int i = 0; i < 1024 * 1024; ++i) f.put(static_cast<char>((i * 31 + 7) & 0xFF));
  }
  const std::string port = std::to_string(hxtest::FreePort());
  const pid_t sim =
      Start({HEXLANE_SIM_PATH, "--connect", "127.0.0.1:" + port, "--from", "127.0.0.2", "--serve", "--count",
             std::to_string(terminals), "--capacity", "8192", "--root", (dir / "root").string()},
            dir / "sim.out", dir / "sim.err");

  std::printf("pushing 1 MiB to %d simulated WiFi terminals\n", terminals);
  std::fflush(stdout);
  const Pushed one = PushToAll(dir, port, terminals, file, 1);
  Pushed sixteen;
  if (one.ok) sixteen = PushToAll(dir, port, terminals, file, 16);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  fs::remove_all(dir, ec);
  if (!one.ok || !sixteen.ok) return 1;

  const double speedUp = one.runSeconds / sixteen.runSeconds;
  const double ideal = terminals / 16.0 * one.meanSeconds;
  std::printf("--jobs 1:  %8.2f s (a push %.3f s on average)\n", one.runSeconds, one.meanSeconds);
  std::printf("--jobs 16: %8.2f s (a push %.3f s on average)\n", sixteen.runSeconds, sixteen.meanSeconds);
  std::printf("speed-up: %.1f (goal: at least 12)\n", speedUp);
  std::printf("--jobs 16 against %d/16 single pushes (%.2f s): %.2f (goal: at most 1.2)\n", terminals, ideal,
              sixteen.runSeconds / ideal);
  return 0;
}
