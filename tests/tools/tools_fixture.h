// A scratch folder per test, file helpers, and a way to make writes fail the
// way a full disk does (a file size limit), which also holds for root.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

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
    for (const auto& e : std::filesystem::directory_iterator(m_strDir))
      names.push_back(e.path().filename().string());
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
#endif

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace hxtest
