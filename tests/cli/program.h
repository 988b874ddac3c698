// The tool and the simulator as programs: started with their output going
// to files, waited for, their files read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

namespace fs = std::filesystem;

// A program started with its output going to files; waited for at the end.
class Program {
 public:
  // errFd >= 0: standard error goes there (a pty, to see the live display);
  // env: NAME=VALUE settings added to its environment.
  Program(const std::vector<std::string>& args, const fs::path& dir, int errFd = -1,
          const std::vector<std::string>& env = {})
      : out_(dir / "out.txt"), err_(dir / "err.txt") {
    fs::create_directories(dir);
    pid_ = fork();
    if (pid_ == 0) {
      const int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = errFd >= 0 ? errFd : open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      // A hexlane serve someone runs on this machine must not take the
      // tool's commands; a test that wants a server names it.
      setenv("HEXLANE_SERVER", "none", 1);
      for (const std::string& kv : env) putenv(const_cast<char*>(kv.c_str()));
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && status_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Exit status, or -1 when it did not exit by itself within timeoutMs.
  int Wait(int timeoutMs = 60000) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  std::string Out() const { return Text(out_); }
  std::string Err() const { return Text(err_); }
  pid_t Pid() const { return pid_; }

 private:
  static std::string Text(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path out_, err_;
  pid_t pid_ = -1;
  int status_ = -2;
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline void WriteBytes(const fs::path& p, size_t n, int seed) {
  std::ofstream f(p, std::ios::binary);
  for (size_t i = 0; i < n; ++i) f.put(static_cast<char>((i * 7 + seed) & 0xFF));
}
inline std::string Content(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

template <typename F>
bool Eventually(F&& f, int ms = 20000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace clitest
