// The transfer exports against a scripted terminal: refusals, resends, order
// of arrival, the progress dialog's Cancel and Esc, and the bounded waits.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "hexlane/hxwindow.h"
#include "support/port_fixture.h"
#include "support/portable.h"
#include "transfer/progress_table.h"

namespace {

namespace fs = std::filesystem;
using hxtest::Ack;
using hxtest::Concat;
using hxtest::Data;

// Fills n bytes with seed, seed + 3, seed + 6 and so on, modulo 256: seed 1 gives 1, 4, 7. Two
// blocks of different seeds differ at each offset, so a block that lands in the wrong place or
// comes from another file shows up in a comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 3);
  return v;
}
// A file that cannot be opened reads as an empty vector, the same as an empty file, so the tests
// that expect no file ask fs::exists instead.
std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
// Polls f up to 5000 times with a 1 ms sleep after each miss. Running out of polls returns false
// and fails nothing by itself, so a caller that depends on the condition has to assert the result.
template <typename F>
bool Eventually(F&& f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    hx::SleepMs(1);
  }
  return false;
}
// A progress callback (the library calls it with its own calling convention).
// Counts the installation phase's refreshes in c[0] (at 0%) and c[1] (at 100%).
void HXAPI CountInstallingRefreshes(void* c, int32_t, const char* caption, const char*, int32_t blockPercent, int32_t,
                                    int32_t, int32_t, int32_t) {
  // The caption tells the installation phase from the phase that sends the image. It is compared
  // as a string because comparing the two char pointers would compare addresses. The context must
  // point to at least two counters.
  if (std::string(caption) != "Terminal Upgrade FW....") return;
  auto* counts = static_cast<std::atomic<int32_t>*>(c);
  if (blockPercent == 0) ++counts[0];
  if (blockPercent == 100) ++counts[1];
}
// Waits until exactly one dialog is open in the process and returns it, or nullptr if none comes
// up in time. A dialog left over from an earlier transfer would be taken for the new one, so tests
// let the old one close first.
HXWND TheDialog() {
  HXWND d = nullptr;
  Eventually([&] { return HXW_ListDialogs(&d, 1) == 1; });
  return d;
}

// Fixture for the transfer tests. link_ is the port that Sent() counts on and that StartUpload()
// transfers over. Tests that open several ports assign it anew, so a link needed later has to be
// kept in a variable of its own.
class Transfers : public hxtest::PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // The process id keeps test processes that run side by side out of each other's files. Tests
    // within one process get the same path, which is why TearDown removes the whole directory.
    dir_ = fs::temp_directory_path() / ("hexlane-transfers-" + std::to_string(hxtest::ProcessId()));
    fs::create_directories(dir_);
  }
  // Undoes what outlives a test: the environment variable is cleared here and not in the test that
  // sets it, so an early return cannot leak it. The last check makes sure that no dialog is still
  // open for the next test's TheDialog() to find.
  void TearDown() override {
    PortTest::TearDown();
    hxtest::UnsetEnv("HEXLANE_FIRMWARE_WAIT_SECONDS");
    fs::remove_all(dir_);
    EXPECT_TRUE(Eventually([] { return HXW_ListDialogs(nullptr, 0) == 0; }));
  }
  // Creates or overwrites a file in the test's directory and returns its path. Without a size the
  // file is empty. The stream is a temporary, so it is flushed and closed before the path is
  // returned.
  fs::path File(const char* name, size_t size = 0, uint8_t seed = 1) {
    const fs::path p = dir_ / name;
    const auto b = Bytes(size, seed);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
  }
  // Acknowledges every command-9 and command-23 packet with status 0.
  void AckEverything(uint32_t extraTotal = 0) {
    // extraTotal falsifies the packet count in the acknowledgement: with 1, the answer to packet 3
    // of 3 reads 3 of 4, so the sender does not see its message as complete. Other commands get no
    // answer.
    Answer([extraTotal](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      if (h.command != 9 && h.command != 23) return {};
      return Ack(h.command, 0, h.total + extraTotal, h.sequence);
    });
  }
  int Sent(uint8_t command) {
    int n = 0;
    // Byte 3 of a packet is its command. The comparison adds 1 for a match and 0 otherwise.
    for (const auto& p : fake.Sent(link_)) n += p[3] == command;
    return n;
  }

  // An upload with its dialog, started on a thread: the terminal sends the
  // first packet (`first`) of `total` and then waits for the test.
  struct Upload {
    // Declared before the thread, which writes it: members are destroyed in reverse order, so the
    // jthread joins while result still exists.
    std::atomic<int32_t> result{-1};
    std::jthread thread;
    HXWND dialog = nullptr;
    int32_t record = -1;
  };
  // Returns with the upload stopped between packets 1 and 2. The ASSERTs leave only this function,
  // so callers wrap it in ASSERT_NO_FATAL_FAILURE. The thread holds a reference to u, which must
  // outlive it.
  void StartUpload(Upload& u, const fs::path& out, uint32_t total, const std::vector<uint8_t>& first) {
    hx::SetTimeScale(200);  // the upload waits for the test's next packet; slow machines need the room
    link_ = Open();
    // Captured by value, since callers pass temporaries and the answer is still in use after this
    // function has returned.
    Answer([first, total](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      return h.command == 8 ? Data(8, first, total, 1) : std::vector<uint8_t>{};
    });
    u.thread = std::jthread([this, &u, out] { u.result = HX_UploadFile(link_, "F.DAT", out.string().c_str(), 1); });
    u.dialog = TheDialog();
    ASSERT_NE(u.dialog, nullptr);
    u.record = hx::FindProgressSlotOfDialog(u.dialog);
    // One done block proves that the first packet has been taken in. Without this wait a cancel or
    // a second packet from the test could overtake it.
    ASSERT_TRUE(Eventually([&] { return hx::ProgressTable[u.record].m_nDoneBlocks.load() == 1; }));
  }

  fs::path dir_;
  int32_t link_ = 0;
};

TEST_F(Transfers, RefusedDescriptionSendsNoBlock) {
  link_ = Open();
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(9, 3, h.total, h.sequence); });
  // 3000 bytes would make a description and three blocks of up to 1024 bytes. Status 3 for the
  // description comes back as 2603, and the count of one command-9 packet shows that no block
  // followed.
  EXPECT_EQ(HX_DownloadFile(link_, File("a.dat", 3000).string().c_str(), "A.DAT", 0, 0), 2603);
  EXPECT_EQ(Sent(9), 1);
}

TEST_F(Transfers, RefusedBlockIsResentUntilTheTerminalCountsThreeAttempts) {
  struct Case {
    // The attempt number the terminal puts in its refusal of packet 2. With 0 the block is resent
    // and the download succeeds. With 3 the download gives up, even though an acceptance follows
    // the refusal.
    uint8_t attempt;
    int32_t result;
  } cases[] = {{0, 0}, {3, HX_ERR_TIMEOUT}};
  for (const Case& c : cases) {
    link_ = Open();
    // Clears the record of calls so that the count of one resend below holds for this case alone.
    fake.ClearCalls();
    Answer([&c](const hx::PacketHeader& h, const std::vector<uint8_t>&) {
      if (h.sequence != 2) return Ack(9, 0, h.total, h.sequence);
      return Concat({Ack(9, 5, h.total, 2, c.attempt), Ack(9, 0, h.total, 2)});  // refused, then taken
    });
    EXPECT_EQ(HX_DownloadFile(link_, File("a.dat", 1500).string().c_str(), "A.DAT", 0, 0), c.result);
    EXPECT_EQ(fake.Count("ResendErrorPacket"), 1);
    HX_ClosePort(link_);
  }
}

TEST_F(Transfers, FirmwareRefusedAtItsFirstPacketStops) {
  link_ = Open();
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(23, 1, h.total, h.sequence); });
  // Status 1 comes back as 2601. 4000 bytes need several packets, so the single command-23 packet
  // shows that the refusal stopped the transfer.
  EXPECT_EQ(HX_UpgradeFW(link_, File("fw.bin", 4000).string().c_str(), 0), 2601);
  EXPECT_EQ(Sent(23), 1);
}

TEST_F(Transfers, EmptyFirmwareImageIsRefusedAndNothingSent) {
  link_ = Open();
  // The terminal would accept anything, so the error can only come from the check of the image
  // itself, before the first SendPacket.
  AckEverything();
  EXPECT_EQ(HX_UpgradeFW(link_, File("empty.bin").string().c_str(), 1), HX_ERR_INVALID_ARG);
  EXPECT_EQ(fake.Count("SendPacket"), 0);
}

TEST_F(Transfers, UploadArrivingOutOfOrderIsWrittenInOrder) {
  link_ = Open();
  const auto p1 = Bytes(1024, 1), p2 = Bytes(1024, 2), p3 = Bytes(10, 3);
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
    if (h.command != 8) return {};
    // The short last packet arrives second. An upload that wrote blocks as they came, or that took
    // sequence 3 of 3 as the end, would produce a different file.
    return Concat({Data(8, p1, 3, 1), Data(8, p3, 3, 3), Data(8, p2, 3, 2)});
  });
  const fs::path out = dir_ / "out.dat";
  ASSERT_EQ(HX_UploadFile(link_, "F.DAT", out.string().c_str(), 0), 0);
  EXPECT_EQ(Read(out), Concat({p1, p2, p3}));
}

TEST_F(Transfers, WaitsAreBoundedWhenTheTerminalFallsSilent) {
  // Upload: the first packet of three, then nothing.
  link_ = Open();
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
    return h.command == 8 ? Data(8, Bytes(1024, 0), 3, 1) : std::vector<uint8_t>{};
  });
  const fs::path out = dir_ / "out.dat";
  EXPECT_EQ(HX_UploadFile(link_, "F.DAT", out.string().c_str(), 0), HX_ERR_TIMEOUT);
  // The one block that did arrive must not be left under the target's name.
  EXPECT_FALSE(fs::exists(out));

  // Download: every block acknowledged, but never as the message's last.
  AckEverything(1);
  EXPECT_EQ(HX_DownloadFile(link_, File("a.dat", 2000).string().c_str(), "A.DAT", 0, 0), HX_ERR_TIMEOUT);

  // Firmware: taken, never reported installed.
  hxtest::SetEnv("HEXLANE_FIRMWARE_WAIT_SECONDS", "1");
  // Replaces the answer above with honest totals: the image is acknowledged in full, but no
  // command-23 data packet reports the end of the installation. The wait for that report is what
  // has to run out.
  AckEverything();
  EXPECT_EQ(HX_UpgradeFW(link_, File("fw.bin", 2000).string().c_str(), 0), HX_ERR_TIMEOUT);
  // Any result but busy will do. The call is there to show that the three timeouts gave back their
  // claim on the port.
  EXPECT_EQ(HX_GetDiskSize(link_, nullptr, nullptr, nullptr, nullptr) != HX_ERR_BUSY, true) << "the port is free again";
}

TEST_F(Transfers, AnUploadGivenUpOnLeavesNothingOfItsFileForTheNext) {
  // The first upload ends while its file is incomplete (the terminal fell
  // silent, or the user cancelled); the terminal then sends the rest of that
  // file just before its answer to the next request.
  const auto old1 = Bytes(1024, 1), old2 = Bytes(1024, 2), old3 = Bytes(10, 3), fresh = Bytes(700, 4);
  for (const bool cancel : {false, true}) {
    link_ = Open();
    std::atomic<int> requests{0};
    Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      if (h.command != 8) return {};
      // The first request gets packet 1 of 3. The next one gets packets 2 and 3 of that old file
      // and then the whole new file, 1 of 1, in a single delivery.
      if (requests++ == 0) return Data(8, old1, 3, 1);
      return Concat({Data(8, old2, 3, 2), Data(8, old3, 3, 3), Data(8, fresh, 1, 1)});
    });
    const fs::path out = dir_ / "out.dat";
    if (cancel) {
      // The cancel must come before the terminal counts as silent; the dialog
      // it waits for may take a while to come up on a busy machine.
      hx::SetTimeScale(1000);
      // The upload blocks the test's own thread, so the cancel comes from another one. It waits
      // for the first block to be counted, which leaves the file incomplete with two packets
      // outstanding. The jthread joins at the end of this branch, before the second upload starts.
      std::jthread canceller([] {
        Eventually([] { return HXW_ListDialogs(nullptr, 0) == 1; });
        HXWND d = nullptr;
        HXW_ListDialogs(&d, 1);
        const int32_t record = hx::FindProgressSlotOfDialog(d);
        Eventually([&] { return hx::ProgressTable[record].m_nDoneBlocks.load() == 1; });
        HXX_CancelProgress(record);
      });
      EXPECT_EQ(HX_UploadFile(link_, "F.DAT", out.string().c_str(), 1), HX_ERR_CANCELLED);
      hx::SetTimeScale(30);
    } else {
      EXPECT_EQ(HX_UploadFile(link_, "F.DAT", out.string().c_str(), 0), HX_ERR_TIMEOUT);
    }
    // The rest of the earlier file is dropped, so the next upload works at once.
    EXPECT_EQ(HX_UploadFile(link_, "G.DAT", out.string().c_str(), 0), 0) << "cancel " << cancel;
    // The new file is 700 bytes of seed 4. A stale block would change its length or its bytes.
    EXPECT_EQ(Read(out), fresh) << "cancel " << cancel << ": no block of the earlier file";
    HX_ClosePort(link_);
  }
}

TEST_F(Transfers, AnUploadWaitsWhileTheTerminalStillSendsTheRestOfAFileGivenUpOn) {
  // The rest of the earlier file takes about twice as long as a silent
  // terminal is waited for, a packet every 40 ms: the terminal is not silent,
  // and its answer to the next request comes after that rest.
  static constexpr uint32_t total = 25;
  const auto fresh = Bytes(700, 4);
  link_ = Open();
  std::atomic<int> requests{0};
  std::jthread terminal;
  // Uses OnSend and a thread of its own, not Answer, because the packets have to arrive spread
  // over time and not all at once with the request.
  fake.OnSend([&](int32_t link, const std::vector<uint8_t>& pkt) {
    if (pkt[3] != 8) return;
    if (requests++ == 0) {
      fake.Receive(link, Data(8, Bytes(1024, 1), total, 1));
      return;
    }
    terminal = std::jthread([this, link, fresh] {
      // Packets 2 to 25 at 40 ms each make 960 ms of old data before the new file. The second
      // upload succeeds only if the arrival of such packets counts as a sign of life.
      for (uint32_t s = 2; s <= total; ++s) {
        hx::SleepMs(40);
        fake.Receive(link, Data(8, Bytes(1024, static_cast<uint8_t>(s)), total, s));
      }
      fake.Receive(link, Data(8, fresh, 1, 1));
    });
  });
  const fs::path out = dir_ / "out.dat";
  ASSERT_EQ(HX_UploadFile(link_, "F.DAT", out.string().c_str(), 0), HX_ERR_TIMEOUT);
  EXPECT_EQ(HX_UploadFile(link_, "G.DAT", out.string().c_str(), 0), 0);
  EXPECT_EQ(Read(out), fresh);
  // Assigning an empty jthread joins the old one. After that the handler is removed, because it
  // refers to local variables of this test.
  terminal = {};
  fake.OnSend(nullptr);
}

TEST_F(Transfers, ClosingThePortWakesAWaitingTransfer) {
  // Each would otherwise end with 2509 after its own wait.
  const std::function<int32_t(int32_t, const fs::path&)> transfers[] = {
      [](int32_t link, const fs::path& d) { return HX_UploadFile(link, "F.DAT", (d / "o.dat").string().c_str(), 1); },
      [](int32_t link, const fs::path& d) {
        return HX_DownloadFile(link, (d / "a.dat").string().c_str(), "A.DAT", 0, 1);
      },
      [](int32_t link, const fs::path& d) { return HX_UpgradeFW(link, (d / "a.dat").string().c_str(), 1); },
  };
  File("a.dat", 1000);
  for (size_t i = 0; i < std::size(transfers); ++i) {
    link_ = Open();
    // Firmware packets are acknowledged so that the upgrade gets as far as waiting for the
    // installation report. The other two transfers get no answer at all and wait for their first
    // one.
    if (i == 2)
      AckEverything();
    else
      fake.OnSend(nullptr);
    std::atomic<int32_t> r{-1};
    std::jthread t([&] { r = transfers[i](link_, dir_); });
    // Gives the transfer time to reach its wait, so that closing the port has something to wake.
    hx::SleepMs(60);
    EXPECT_EQ(HX_ClosePort(link_), 0);
    t.join();
    EXPECT_EQ(r.load(), HX_ERR_NO_PORT) << "transfer " << i;
  }
  EXPECT_FALSE(fs::exists(dir_ / "o.dat"));
}

TEST_F(Transfers, BusyPortIsRefusedBeforeAnyProgressRecordOrDialog) {
  Upload u;
  ASSERT_NO_FATAL_FAILURE(StartUpload(u, dir_ / "o.dat", 2, Bytes(1024, 1)));
  // Taken after the upload has its record. The refused calls below must leave this counter as it
  // is.
  const int32_t record = hx::g_nProgressNext.load();
  EXPECT_EQ(HX_DownloadFile(link_, File("a.dat", 10).string().c_str(), "A.DAT", 0, 1), HX_ERR_BUSY);
  EXPECT_EQ(HX_UpgradeFW(link_, File("a.dat", 10).string().c_str(), 1), HX_ERR_BUSY);
  EXPECT_EQ(HX_DownloadMultiFile(link_, File("a.dat", 10).string().c_str(), "A.DAT", 0, 2, 1, 1), HX_ERR_BUSY);
  EXPECT_EQ(HX_DownloadEncryptFile(link_, File("a.dat", 10).string().c_str(), "A.DAT", 0, 1), HX_ERR_BUSY);
  EXPECT_EQ(hx::g_nProgressNext.load(), record) << "no record taken";
  // Commands wait for the same claim, those that check an argument first too.
  EXPECT_EQ(HX_CreateFolder(link_, "B"), HX_ERR_BUSY);
  EXPECT_EQ(HX_RenameFile(link_, "A.DAT", "B.DAT"), HX_ERR_BUSY);
  EXPECT_EQ(HX_SetAgentID(link_, "ABCD", "EFGH"), HX_ERR_BUSY);
  HXWND open[4];
  EXPECT_EQ(HXW_ListDialogs(open, 4), 1);
  EXPECT_EQ(open[0], u.dialog);
  // The scrambled download works through a copy named Encry plus the file's name. The refusal must
  // come before that copy is made.
  EXPECT_FALSE(fs::exists(dir_ / "Encrya.dat"));
  // The second and last packet lets the upload finish with 0, so the refused calls did not disturb
  // the transfer that holds the port.
  fake.Receive(link_, Data(8, Bytes(5, 2), 2, 2));
  u.thread.join();
  EXPECT_EQ(u.result.load(), 0);
}

TEST_F(Transfers, CancelClosesTheDialogAndEndsTheUploadWithNoFile) {
  Upload u;
  const fs::path out = dir_ / "o.dat";
  ASSERT_NO_FATAL_FAILURE(StartUpload(u, out, 3, Bytes(1024, 1)));
  // Button 1 is Cancel and sets the record's m_bCancel. Button 2, used for Esc further down,
  // closes the dialog and leaves the flag at 0.
  EXPECT_EQ(HXW_PressButton(u.dialog, 1), 0);
  // The flag must be up before packet 2 is delivered, or the upload could handle that packet
  // without having been cancelled.
  ASSERT_TRUE(Eventually([&] { return hx::ProgressTable[u.record].m_bCancel.load() == 1; }));
  fake.Receive(link_, Data(8, Bytes(1024, 2), 3, 2));
  u.thread.join();
  EXPECT_EQ(u.result.load(), HX_ERR_CANCELLED);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(HXW_ListDialogs(nullptr, 0), 0);
}

TEST_F(Transfers, CancelEndsAnUploadWhoseTerminalHasFallenSilent) {
  Upload u;
  const fs::path out = dir_ / "o.dat";
  ASSERT_NO_FATAL_FAILURE(StartUpload(u, out, 3, Bytes(1024, 1)));
  // No further packet follows, so the wait itself has to notice the cancel.
  EXPECT_EQ(HXX_CancelProgress(u.record), 0);
  u.thread.join();
  EXPECT_EQ(u.result.load(), HX_ERR_CANCELLED) << "not the silent terminal's 2509";
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Transfers, CancelEndsADownloadWhoseTerminalHasFallenSilent) {
  // Each wait would end with 2509 without the cancel.
  struct Case {
    const char* waiting;
    uint32_t acked;  // packets the terminal acknowledges (0: none)
    // With 1, the acknowledgement of packet 6 reads 6 of 7, and the sender goes on waiting for the
    // last one after all its blocks are out.
    uint32_t extraTotal;
  } cases[] = {{"for the description", 0, 0}, {"for block 2", 1, 0}, {"for the last acknowledgement", 6, 1}};
  for (const Case& c : cases) {
    hx::SetTimeScale(200);
    link_ = Open();
    Answer([&c](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      if (h.command != 9 || h.sequence > c.acked) return {};
      return Ack(9, 0, h.total + c.extraTotal, h.sequence);
    });
    std::atomic<int32_t> r{-1};
    const fs::path src = File("a.dat", 5000);  // a description and five blocks
    std::jthread t([&] { r = HX_DownloadFile(link_, src.string().c_str(), "A.DAT", 0, 1); });
    const HXWND dialog = TheDialog();
    ASSERT_NE(dialog, nullptr);
    // Sent so far: up to the packet after the last one acknowledged.
    ASSERT_TRUE(Eventually([&] { return Sent(9) == static_cast<int>(std::min<uint32_t>(c.acked + 1, 6)); }));
    EXPECT_EQ(HXX_CancelProgress(hx::FindProgressSlotOfDialog(dialog)), 0);
    t.join();
    EXPECT_EQ(r.load(), HX_ERR_CANCELLED) << "waiting " << c.waiting;
    EXPECT_EQ(HX_GetDiskSize(link_, nullptr, nullptr, nullptr, nullptr) != HX_ERR_BUSY, true) << "the port is free";
    HX_ClosePort(link_);
  }
}

// Each link names the record of its own latest transfer, which is how a
// refresh of the one callback is told apart when many links transfer at once.
TEST_F(Transfers, EachLinkNamesTheProgressRecordOfItsOwnTransfer) {
  int32_t record = 0;
  EXPECT_EQ(HXX_GetProgressRecord(0x7777, &record), HX_ERR_NO_PORT);
  // Kept apart from link_, which StartUpload overwrites with each port it opens.
  const int32_t idle = Open();
  EXPECT_EQ(HXX_GetProgressRecord(idle, nullptr), HX_ERR_INVALID_ARG);
  ASSERT_EQ(HXX_GetProgressRecord(idle, &record), 0);
  EXPECT_EQ(record, -1) << "no transfer yet";
  Upload a;
  ASSERT_NO_FATAL_FAILURE(StartUpload(a, dir_ / "a.dat", 3, Bytes(1024, 1)));
  const int32_t linkA = link_;
  ASSERT_EQ(HXX_GetProgressRecord(linkA, &record), 0);
  EXPECT_EQ(record, a.record);
  HXX_CancelProgress(a.record);
  a.thread.join();
  // The second StartUpload looks for a single open dialog, so the first one has to be gone by
  // then.
  ASSERT_TRUE(Eventually([] { return HXW_ListDialogs(nullptr, 0) == 0; }));
  Upload b;
  ASSERT_NO_FATAL_FAILURE(StartUpload(b, dir_ / "b.dat", 3, Bytes(1024, 2)));
  EXPECT_NE(a.record, b.record);
  ASSERT_EQ(HXX_GetProgressRecord(link_, &record), 0);
  EXPECT_EQ(record, b.record);
  ASSERT_EQ(HXX_GetProgressRecord(linkA, &record), 0);
  EXPECT_EQ(record, a.record) << "the other link's transfer leaves it alone";
  ASSERT_EQ(HXX_GetProgressRecord(idle, &record), 0);
  EXPECT_EQ(record, -1);
  // Ends the second upload so that its thread, joined when b goes out of scope, does not have to
  // wait for the silent terminal.
  HXX_CancelProgress(b.record);
}

TEST_F(Transfers, CancelEndsTheBatchAndItsLaterFiles) {
  link_ = Open();
  std::atomic<bool> pressed{false};
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
    if (h.command != 9) return {};
    // Presses Cancel while the first block is being answered, and just once. The acknowledgement
    // is held back until the dialog has closed, so the cancel is in place before the sender can go
    // on.
    if (h.sequence == 2 && !pressed) {
      pressed = true;
      HXWND d = nullptr;
      if (HXW_ListDialogs(&d, 1) == 1) HXW_PressButton(d, 1);
      Eventually([] { return HXW_ListDialogs(nullptr, 0) == 0; });
    }
    return Ack(9, 0, h.total, h.sequence);
  });
  EXPECT_EQ(HX_DownloadMultiFile(link_, File("a.dat", 5000).string().c_str(), "A.DAT", 0, 2, 1, 1), HX_ERR_CANCELLED);
  EXPECT_EQ(HXW_ListDialogs(nullptr, 0), 0);
  fake.ClearCalls();
  // Nobody presses Cancel this time, since pressed stays true. The batch itself must remember the
  // cancel when its file 2 of 2 is started.
  EXPECT_EQ(HX_DownloadMultiFile(link_, File("b.dat", 5000).string().c_str(), "B.DAT", 0, 2, 2, 1), HX_ERR_CANCELLED);
  EXPECT_EQ(fake.Count("SendPacket"), 1) << "only the description of the later file";
}

TEST_F(Transfers, EscClosesTheDialogWhileTheTransferCompletes) {
  Upload u;
  const fs::path out = dir_ / "o.dat";
  const auto p1 = Bytes(1024, 1), p2 = Bytes(7, 2);
  ASSERT_NO_FATAL_FAILURE(StartUpload(u, out, 2, p1));
  EXPECT_EQ(HXW_PressButton(u.dialog, 2), 0);
  ASSERT_TRUE(Eventually([] { return HXW_ListDialogs(nullptr, 0) == 0; }));
  fake.Receive(link_, Data(8, p2, 2, 2));
  u.thread.join();
  EXPECT_EQ(u.result.load(), 0);
  // Closing the dialog must not be taken for a cancel, and the file below is complete although
  // nothing displayed it at the end.
  EXPECT_EQ(hx::ProgressTable[u.record].m_bCancel.load(), 0);
  EXPECT_EQ(Read(out), Concat({p1, p2}));
}

TEST_F(Transfers, FirmwareDialogHasNoCancelAndTurnsToInstalling) {
  link_ = Open();
  // Starts at -2 so that the check for 0 fails if no dialog was open when packet 1 was answered.
  std::atomic<int32_t> cancelVisible{-2};
  std::string caption;
  Answer([&](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
    if (h.command != 23) return {};
    HXWND d = nullptr;
    if (h.sequence == 1 && HXW_ListDialogs(&d, 1) == 1) cancelVisible = HXW_IsDlgItemVisible(d, 1);
    auto out = Ack(23, 0, h.total, h.sequence);
    // The last acknowledgement is followed by the report that the installation has ended, which is
    // what lets the upgrade return 0.
    if (h.sequence == h.total) out = Concat({out, Data(23, {0})});
    return out;
  });
  // Refreshes of the installation phase: [0] at its start, [1] at its end.
  std::atomic<int32_t> installing[2] = {0, 0};
  HXX_SetProgressCallback(&CountInstallingRefreshes, installing);
  EXPECT_EQ(HX_UpgradeFW(link_, File("fw.bin", 3000).string().c_str(), 1), 0);
  // Takes the callback away before the counters it writes to go out of scope.
  HXX_SetProgressCallback(nullptr, nullptr);
  EXPECT_EQ(cancelVisible.load(), 0);
  // At least one, not an exact number, since how often the display is refreshed depends on timing.
  EXPECT_GE(installing[0].load(), 1) << "the installation phase is shown while the terminal installs";
  EXPECT_GE(installing[1].load(), 1) << "and full once it reports the end";
}

TEST_F(Transfers, RefusedScrambledDownloadLeavesNoPlainCopy) {
  link_ = Open();
  Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) { return Ack(9, 3, h.total, h.sequence); });
  const fs::path src = File("s.dat", 3000);
  EXPECT_EQ(HX_DownloadEncryptFile(link_, src.string().c_str(), "S.DAT", 0, 1), 2603);
  EXPECT_FALSE(fs::exists(dir_ / "Encrys.dat"));
  // A file of the plain copy's name is not touched.
  const fs::path other = File("Encrymissing.dat", 5);
  EXPECT_EQ(HX_DownloadEncryptFile(link_, (dir_ / "missing.dat").string().c_str(), "S.DAT", 0, 0),
            HX_ERR_FILE_NOT_OPENED);
  EXPECT_TRUE(fs::exists(other));
}

// What the progress callback saw, for the tests of a display without a dialog.
struct Seen {
  std::mutex lock;
  std::vector<int32_t> records, blockPercents, doneFiles, dialogOpen;
  static void HXAPI Note(void* c, int32_t record, const char*, const char*, int32_t blockPercent, int32_t, int32_t done,
                         int32_t, int32_t open) {
    auto* s = static_cast<Seen*>(c);
    std::lock_guard<std::mutex> l(s->lock);
    s->records.push_back(record);
    s->blockPercents.push_back(blockPercent);
    s->doneFiles.push_back(done);
    s->dialogOpen.push_back(open);
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(lock);
    return records.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(lock);
    records.clear();
    blockPercents.clear();
    doneFiles.clear();
    dialogOpen.clear();
  }
};

// Runs transfers with the progress dialogs switched off and the callback recording into seen_.
// HXX_SetProgressDialogs returns the previous setting, which both SetUp and TearDown check.
class CallbackOnly : public Transfers {
 protected:
  void SetUp() override {
    Transfers::SetUp();
    EXPECT_EQ(HXX_SetProgressDialogs(0), 1) << "dialogs are shown by default";
    HXX_SetProgressCallback(&Seen::Note, &seen_);
  }
  void TearDown() override {
    // Removed first, because the callback writes into seen_, which goes away with the fixture. The
    // dialog setting is then put back for the tests that need dialogs.
    HXX_SetProgressCallback(nullptr, nullptr);
    EXPECT_EQ(HXX_SetProgressDialogs(1), 0);
    Transfers::TearDown();
  }
  Seen seen_;
};

TEST_F(CallbackOnly, EveryTransferIsShownToTheCallbackWithoutADialog) {
  struct Case {
    const char* what;
    std::function<int32_t(int32_t, const std::string&)> run;
  } cases[] = {
      {"download", [](int32_t l, const std::string& f) { return HX_DownloadFile(l, f.c_str(), "A.DAT", 0, 1); }},
      {"scrambled",
       [](int32_t l, const std::string& f) { return HX_DownloadEncryptFile(l, f.c_str(), "A.DAT", 0, 1); }},
      {"firmware", [](int32_t l, const std::string& f) { return HX_UpgradeFW(l, f.c_str(), 1); }},
  };
  for (const Case& c : cases) {
    link_ = Open();
    Answer([](const hx::PacketHeader& h, const std::vector<uint8_t>&) -> std::vector<uint8_t> {
      if (h.command != 9 && h.command != 23) return {};
      auto out = Ack(h.command, 0, h.total, h.sequence);
      if (h.command == 23 && h.sequence == h.total) out = Concat({out, Data(23, {0})});
      return out;
    });
    seen_.Clear();
    // The counter holds the record taken last, so the next transfer is expected to get the one
    // after it.
    const int32_t record = hx::g_nProgressNext.load() + 1;
    EXPECT_EQ(c.run(link_, File("a.dat", 5000).string()), 0) << c.what;
    EXPECT_EQ(HXW_ListDialogs(nullptr, 0), 0) << c.what;
    std::lock_guard<std::mutex> l(seen_.lock);
    // An assertion that stops the test, since front() and back() below need a list that is not
    // empty.
    ASSERT_GE(seen_.records.size(), 3u) << c.what;
    EXPECT_EQ(seen_.records.front(), record) << c.what << ": the first refresh names the record";
    EXPECT_EQ(seen_.doneFiles.front(), 0) << c.what;
    EXPECT_EQ(seen_.blockPercents.back(), 100) << c.what;
    EXPECT_EQ(seen_.doneFiles.back(), 1) << c.what;
    for (int32_t open : seen_.dialogOpen) EXPECT_EQ(open, 0) << c.what;
    EXPECT_FALSE(hx::ProgressTable[record].Displayed()) << c.what << ": the record is let go of at the end";
    HX_ClosePort(link_);
  }
}

TEST_F(CallbackOnly, AnUploadIsCancelledByItsRecordBeforeAnyPacket) {
  hx::SetTimeScale(200);
  link_ = Open();  // the terminal never answers the request
  const fs::path out = dir_ / "o.dat";
  std::atomic<int32_t> r{-1};
  std::jthread t([&] { r = HX_UploadFile(link_, "F.DAT", out.string().c_str(), 1); });
  ASSERT_TRUE(Eventually([&] { return seen_.Count() >= 1; }));
  int32_t record = -1;
  {
    // The lock is released before the cancel: a refresh arriving meanwhile takes the same mutex in
    // Note().
    std::lock_guard<std::mutex> l(seen_.lock);
    record = seen_.records.front();
  }
  EXPECT_EQ(HXX_CancelProgress(record), 0);
  t.join();
  EXPECT_EQ(r.load(), HX_ERR_CANCELLED) << "not the silent terminal's 2509";
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(HXW_ListDialogs(nullptr, 0), 0);
}

TEST_F(CallbackOnly, ABatchKeepsItsRecordUntilItsLastFile) {
  link_ = Open();
  AckEverything();
  const int32_t record = hx::g_nProgressNext.load() + 1;
  for (int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(
        HX_DownloadMultiFile(link_, File("a.dat", 3000, static_cast<uint8_t>(i)).string().c_str(), "A.DAT", 0, 3, i, 1),
        0);
    // The record stays displayed after files 1 and 2 of 3 and is released after file 3.
    EXPECT_EQ(hx::ProgressTable[record].Displayed(), i < 3) << "after file " << i;
  }
  EXPECT_EQ(hx::g_nProgressNext.load(), record) << "one record for the batch";
  std::lock_guard<std::mutex> l(seen_.lock);
  EXPECT_EQ(seen_.doneFiles.back(), 3);
  for (int32_t rec : seen_.records) EXPECT_EQ(rec, record);
}

}  // namespace
