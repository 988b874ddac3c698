// A scratch folder per test, file helpers, a way to make writes fail the way
// a full disk does (a file size limit), which also holds for root, and a way
// to run a call without root's power over access rights.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <functional>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/portable.h"

namespace hxtest {

class ToolsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strDir = MakeTempDir("hx-tools-");
    ASSERT_FALSE(m_strDir.empty());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
  }

  std::string Path(const std::string& name) const { return m_strDir + "/" + name; }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
  }
  // nullopt when the file does not exist.
  static std::optional<std::string> Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // The names in the scratch folder, sorted: shows stray temporary files.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_strDir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string m_strDir;
};

#ifndef _WIN32
#define HXTEST_HAS_FILE_SIZE_LIMIT 1
// Runs f with every file write limited to `limit` bytes: writes past it fail
// with EFBIG, as on a full disk.
template <class F>
auto WithFileSizeLimit(rlim_t limit, F f) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = limit;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = f();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  return result;
}

// The user that AsUnprivileged runs as: "nobody" when the tests run as root,
// else the tests' own user. Files the call should reach are given to it.
inline uid_t UnprivilegedUid() { return geteuid() == 0 ? 65534 : geteuid(); }
inline gid_t UnprivilegedGid() { return geteuid() == 0 ? 65534 : getegid(); }

// Runs f in a child process that cannot override access rights, so that a
// mode or a folder's rights mean what they say, and hands back its result.
// nullopt when the rights could not be dropped or the child did not report.
inline std::optional<int32_t> AsUnprivileged(const std::function<int32_t()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(UnprivilegedGid()) != 0 || setuid(UnprivilegedUid()) != 0))
      _exit(1);
    const int32_t result = f();
    const bool sent = write(fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  int32_t result = 0;
  const bool got = read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

// Gives a path to the user of AsUnprivileged with the given mode.
inline void GiveUnprivileged(const std::string& path, mode_t mode) {
  ASSERT_EQ(chown(path.c_str(), UnprivilegedUid(), UnprivilegedGid()), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}
#endif

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace hxtest
