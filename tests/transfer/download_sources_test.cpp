// What the downloads read on the host: only regular files.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/port_fixture.h"
#include "support/portable.h"

namespace {

namespace fs = std::filesystem;
using hxtest::Ack;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 10));
  return v;
}
void Write(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class DownloadSources : public hxtest::PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    dir_ = hxtest::MakeTempDir("hexlane-sources-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    PortTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void AckEverything() {
    Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      if (h.command != 9 && h.command != 23) return {};
      std::vector<uint8_t> out = Ack(h.command, 0, h.total, h.sequence);
      // A firmware image is reported installed after its last block.
      if (h.command == 23 && h.sequence == h.total) out = hxtest::Concat({out, hxtest::Data(23, {0})});
      return out;
    });
  }

  fs::path dir_;
};

// Sources that are no regular file: each download refuses them with 2807 at
// once, sends nothing, and the port serves the next download.
TEST_F(DownloadSources, NonRegularSourcesAreRefusedAndThePortStaysUsable) {
  struct Source {
    const char* what;
    std::string path;
  };
  std::vector<Source> sources = {{"a folder", dir_.string()}};
#ifdef _WIN32
  sources.push_back({"a device", "NUL"});
#else
  sources.push_back({"an endless device", "/dev/zero"});
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.string().c_str(), 0600), 0);
  sources.push_back({"a pipe without a writer", fifo.string()});
#endif
  const std::function<int32_t(int32_t, const char*)> downloads[] = {
      [](int32_t link, const char* p) { return HX_DownloadFile(link, p, "A.DAT", 0, 0); },
      [](int32_t link, const char* p) { return HX_DownloadMultiFile(link, p, "A.DAT", 0, 1, 1, 1); },
      [](int32_t link, const char* p) { return HX_UpgradeFW(link, p, 0); },
      [](int32_t link, const char* p) { return HX_DownloadEncryptFile(link, p, "A.DAT", 0, 1); },
  };
  const fs::path good = dir_ / "good.dat";
  Write(good, Pattern(1500, 1));
  const int32_t link = Open();
  AckEverything();
  for (const Source& s : sources) {
    for (size_t i = 0; i < std::size(downloads); ++i) {
      fake.ClearCalls();
      std::atomic<bool> returned{false};
#ifndef _WIN32
      // Should the download wait for the pipe's writer, one comes, so that the
      // test ends with what the download then did instead of hanging.
      std::jthread writer([&] {
        if (s.path != fifo.string()) return;
        while (!returned) {
          const int fd = open(fifo.string().c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            close(fd);
            return;
          }
          hx::SleepMs(10);
        }
      });
#endif
      EXPECT_EQ(downloads[i](link, s.path.c_str()), HX_ERR_INVALID_ARG) << s.what << ", download " << i;
      returned = true;
      EXPECT_EQ(fake.Count("SendPacket"), 0) << s.what << ", download " << i;
      EXPECT_EQ(HX_DownloadFile(link, good.string().c_str(), "G.DAT", 0, 0), 0) << s.what << ", download " << i;
    }
  }
}

}  // namespace
