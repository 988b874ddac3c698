// What the downloads read on the host: only regular files, and a scrambled
// source restored in memory, never written out in plain anywhere.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "support/port_fixture.h"
#include "support/portable.h"
#include "transfer/transfer_packets.h"

namespace {

namespace fs = std::filesystem;
using hxtest::Ack;

// The low byte of i * 7 repeats every 256 bytes, so the i >> 10 term sets each kilobyte apart from
// the next and a swapped or doubled block shows. With seed 3, byte 0 is 3, byte 1 is 10 and byte
// 1024 is 4.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 10));
  return v;
}
void Write(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// A file that cannot be opened reads as empty, the same as an empty one.
std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// What one link delivered of a download: its description packet and the
// content its data blocks carry, in sequence order.
struct Delivered {
  std::vector<uint8_t> description;
  std::vector<uint8_t> content;
};
// Packets of commands other than 9 are skipped. Sequence 1 is the description; the others are
// keyed by sequence, so a block sent twice counts once, with its last content. Give it the packets
// of one download only, as a second one would overwrite blocks of the same number.
Delivered Reassemble(const std::vector<std::vector<uint8_t>>& sent) {
  Delivered d;
  std::map<uint32_t, std::vector<uint8_t>> blocks;
  for (const auto& p : sent) {
    const hx::PacketHeader h = hx::ReadHeader(p.data());
    if (h.command != 9) continue;
    if (h.sequence == 1)
      d.description = p;
    else
      blocks[h.sequence].assign(p.begin() + hx::kHeaderSize, p.end());
  }
  for (const auto& [seq, b] : blocks) d.content.insert(d.content.end(), b.begin(), b.end());
  return d;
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
  // An empty answer means that the fake sends nothing back. Calling this again also serves to
  // replace a handler that a test has set before.
  void AckEverything() {
    Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      if (h.command != 9 && h.command != 23) return {};
      std::vector<uint8_t> out = Ack(h.command, 0, h.total, h.sequence);
      // A firmware image is reported installed after its last block.
      if (h.command == 23 && h.sequence == h.total) out = hxtest::Concat({out, hxtest::Data(23, {0})});
      return out;
    });
  }
  // The plain content scrambled into a source of the given name.
  fs::path Scrambled(const char* name, const std::vector<uint8_t>& plain) {
    // The plain file is only a step on the way and is removed again, so that the folder listings
    // compared by the tests hold nothing but the scrambled source.
    const fs::path p = dir_ / (std::string(name) + ".plain");
    Write(p, plain);
    const fs::path s = dir_ / name;
    EXPECT_EQ(HX_EncryptFile(p.string().c_str(), s.string().c_str()), 0);
    fs::remove(p);
    return s;
  }

  fs::path dir_;
};

TEST_F(DownloadSources, ScrambledSourceIsSentFromMemoryWithTheCallsTime) {
  const int32_t link = Open();
  const auto plain = Pattern(5000, 3);
  const fs::path src = Scrambled("s.dat", plain);
  // The source is made 400 days old, so that its own time cannot pass for the time of the call.
  fs::last_write_time(src, fs::last_write_time(src) - std::chrono::hours(24 * 400));
  const fs::path user = dir_ / "Encryother.dat";  // a user's own file under the old copy's name
  Write(user, {1, 2, 3});
  // A copy written beside the source under this name would go through the link and overwrite the
  // target, whose three bytes are checked at the end.
  const fs::path planted = dir_ / "Encrys.dat", target = dir_ / "target.dat";
  Write(target, {9, 9, 9});
  bool linked = false;
#ifndef _WIN32
  fs::create_symlink(target, planted);
  linked = true;
#endif
  // Taken once all the files of the test exist, so any further name in a later listing is the
  // download's doing.
  const std::set<std::string> before = Names(dir_);
  std::set<std::string> during;
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
    if (h.command != 9) return {};
    // The description is answered while the call is still running, so a temporary file beside the
    // source would be seen here even if it were removed before the call returns.
    if (h.sequence == 1) during = Names(dir_);
    return Ack(9, 0, h.total, h.sequence);
  });
  // The times taken before and after the call enclose the one in the description. They are
  // compared as text, which relies on digits of fixed width running from the largest unit to the
  // smallest.
  const std::string early = hx::TimeDigits(hx::GetLocalTime());
  ASSERT_EQ(HX_DownloadEncryptFile(link, src.string().c_str(), "S.DAT", 0, 0), 0);
  const std::string late = hx::TimeDigits(hx::GetLocalTime());
  ASSERT_EQ(HX_DownloadEncryptFile(link, (dir_ / "other.dat").string().c_str(), "O.DAT", 0, 0), HX_ERR_FILE_NOT_OPENED);

  const Delivered d = Reassemble(fake.Sent(link));
  EXPECT_EQ(d.content, plain);
  // The checks below read the size at offsets 17 to 20 and the 14 time digits at 21 to 34, counted
  // from the start of the packet, header included.
  ASSERT_GE(d.description.size(), 35u);
  EXPECT_EQ(hx::GetU32(d.description.data() + 17), plain.size());
  const std::string digits(d.description.begin() + 21, d.description.begin() + 35);
  EXPECT_LE(early, digits) << "the time of the call, not the source's";
  EXPECT_LE(digits, late);
  EXPECT_EQ(during, before) << "no file beside the source while it is sent";
  EXPECT_EQ(Names(dir_), before);
  EXPECT_EQ(Read(target), (std::vector<uint8_t>{9, 9, 9})) << "the planted link is not followed";
  if (linked) {
    EXPECT_TRUE(fs::is_symlink(planted));
  }
  EXPECT_EQ(Read(user), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(DownloadSources, TwoPortsSendingOneScrambledSourceBothDeliverIt) {
  // The large source keeps both downloads busy long enough to overlap.
  const auto plain = Pattern(4 << 20, 5);
  const fs::path src = Scrambled("big.dat", plain);
  AckEverything();
  for (int round = 0; round < 3; ++round) {
    const int32_t links[2] = {Open(), Open()};
    fake.ClearCalls();
    std::atomic<int> ready{0};
    int32_t results[2] = {-1, -1};
    {
      std::jthread threads[2];
      for (int i = 0; i < 2; ++i)
        threads[i] = std::jthread([&, i] {
          // Each thread counts itself in and spins until both are there, so that the two calls
          // start together.
          ++ready;
          while (ready.load() < 2) std::this_thread::yield();
          results[i] = HX_DownloadEncryptFile(links[i], src.string().c_str(), "BIG.DAT", 0, 0);
        });
    }
    // The threads were joined at the end of the block above, so the results can be read without a
    // lock.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(results[i], 0) << "round " << round << ", port " << i;
      const Delivered d = Reassemble(fake.Sent(links[i]));
      ASSERT_EQ(d.content.size(), plain.size()) << "round " << round << ", port " << i;
      ASSERT_TRUE(d.content == plain) << "round " << round << ", port " << i;
      HX_ClosePort(links[i]);
      fake.ForgetLink(links[i]);
    }
  }
}

// Sources read block by block as they are sent: what arrives is the file's
// content exactly; a source that shrinks or grows meanwhile is no longer the
// file announced, so its download ends with 2804 before the terminal has the
// last block, never with a success. Small files sit whole in the read-ahead,
// larger ones do not.
TEST_F(DownloadSources, SourcesAreSentAsReadAndAChangedSizeFailsBeforeTheLastBlock) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> apply;
    int32_t result;
  };
  // 1500 bytes is below both source sizes used here, and "more" adds four bytes, so either change
  // alters the length whichever size is being sent.
  const Change changes[] = {
      {"unchanged", [](const fs::path&) {}, 0},
      {"shrinks", [](const fs::path& p) { fs::resize_file(p, 1500); }, HX_ERR_FILE_NOT_OPENED},
      {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
       HX_ERR_FILE_NOT_OPENED},
  };
  struct Download {
    const char* what;
    uint8_t command;
    bool scrambled;
    std::function<int32_t(int32_t, const char*)> run;
  };
  const Download downloads[] = {
      {"download", 9, false, [](int32_t link, const char* p) { return HX_DownloadFile(link, p, "A.DAT", 0, 0); }},
      {"batch file", 9, false,
       [](int32_t link, const char* p) { return HX_DownloadMultiFile(link, p, "A.DAT", 0, 2, 1, 0); }},
      {"firmware", 23, false, [](int32_t link, const char* p) { return HX_UpgradeFW(link, p, 0); }},
      {"scrambled", 9, true,
       [](int32_t link, const char* p) { return HX_DownloadEncryptFile(link, p, "A.DAT", 0, 0); }},
  };
  const fs::path good = dir_ / "good.dat";
  Write(good, Pattern(1500, 1));
  const int32_t link = Open();
  for (const size_t size : {size_t{5000}, size_t{200 * 1024 + 100}}) {
    const auto plain = Pattern(size, 9);
    for (const Change& c : changes) {
      for (const Download& d : downloads) {
        SCOPED_TRACE(std::string(d.what) + ", " + std::to_string(size) + " bytes, " + c.what);
        // Each run needs a fresh source, since the change of the run before may have cut or
        // lengthened it.
        const fs::path src = d.scrambled ? Scrambled("src.dat", plain) : dir_ / "src.dat";
        if (!d.scrambled) Write(src, plain);
        // The change comes with the first data block, before the next one is read.
        const uint32_t changeAt = d.command == 9 ? 2 : 1;
        Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
          if (h.command != d.command) return {};
          // Command 9 sends its description as sequence 1, so its data starts at 2, while firmware
          // data starts at 1. The change is made before the acknowledgement is handed back.
          if (h.sequence == changeAt) c.apply(src);
          std::vector<uint8_t> out = Ack(h.command, 0, h.total, h.sequence);
          if (h.command == 23 && h.sequence == h.total) out = hxtest::Concat({out, hxtest::Data(23, {0})});
          return out;
        });
        // The link is shared by all the runs and its list of sent packets keeps growing, so only
        // what lies past this mark belongs to this download.
        const size_t before = fake.Sent(link).size();
        ASSERT_EQ(d.run(link, src.string().c_str()), c.result);
        // Both stay 0 when nothing was sent. The changed cases then fail, because 0 is not below
        // 0, and the unchanged case fails on its empty content.
        uint32_t last = 0, total = 0;
        std::vector<uint8_t> content;
        const auto sent = fake.Sent(link);
        for (auto p = sent.begin() + static_cast<std::ptrdiff_t>(before); p != sent.end(); ++p) {
          const hx::PacketHeader h = hx::ReadHeader(p->data());
          if (h.command != d.command) continue;
          last = std::max(last, h.sequence);
          total = h.total;
          if (h.sequence >= changeAt) content.insert(content.end(), p->begin() + hx::kHeaderSize, p->end());
        }
        if (c.result == 0) {
          EXPECT_EQ(last, total);
          EXPECT_TRUE(content == plain);
        } else {
          EXPECT_LT(last, total) << "the last block went out";
        }
        // The handler above refers to this round's variables and would change the source again, so
        // it is replaced before the next download. That download then shows that the port still
        // works after a failure.
        AckEverything();
        EXPECT_EQ(HX_DownloadFile(link, good.string().c_str(), "G.DAT", 0, 0), 0);
        fs::remove(src);
      }
    }
  }
}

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
      // The good download at the end of the previous round also sent packets, and the count of 0
      // below must cover the refused one alone.
      fake.ClearCalls();
      std::atomic<bool> returned{false};
#ifndef _WIN32
      // Should the download wait for the pipe's writer, one comes, so that the
      // test ends with what the download then did instead of hanging.
      std::jthread writer([&] {
        // For the other sources the thread has nothing to do and ends at once.
        if (s.path != fifo.string()) return;
        while (!returned) {
          // A non-blocking open for writing fails while nobody has the pipe open for reading, so
          // the loop retries every 10 ms. Once a download does wait there, opening and closing the
          // pipe gives it an end of file and releases it.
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
      // Must be reached on every path: the writer thread is joined at the end of the round and
      // loops until this is set. That is why the check above is an EXPECT, since an ASSERT would
      // return first and hang in the join.
      returned = true;
      EXPECT_EQ(fake.Count("SendPacket"), 0) << s.what << ", download " << i;
      EXPECT_EQ(HX_DownloadFile(link, good.string().c_str(), "G.DAT", 0, 0), 0) << s.what << ", download " << i;
    }
  }
}

}  // namespace
