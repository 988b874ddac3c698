// Targets of the file tools that a new file must not replace: files the
// caller may write but not read, files in folders that take no new file,
// named pipes and devices. Permission cases run without root's override.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "hexlane/hexlane.h"
#include "tools/file_scramble.h"
#include "tools/tools_fixture.h"

namespace {

using hxtest::AsUnprivileged;
using hxtest::GiveUnprivileged;

// Takes its argument by value, so the scrambling, which works in place, changes a copy. The
// expected bytes come from the library's own routine, so the tests compare the file tool with that
// routine and hold no fixed byte list.
std::string Scrambled(std::string s) {
  hx::ScrambleBytes(reinterpret_cast<uint8_t*>(s.data()), s.size(), 0);
  return s;
}

// Tells whether a path still names the same file: a new file renamed over the target would bring
// another number. A failed stat gives 0, so a target that vanished during the call also differs
// from the number taken before it.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Returns the whole st_mode, type bits included: callers mask with 07777 for the rights or use
// S_ISFIFO and S_ISCHR for the kind. The 0 of a failed stat passes neither kind test.
mode_t Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class InPlaceWrite : public hxtest::ToolsDir {
 protected:
  void SetUp() override {
    ToolsDir::SetUp();
    // The folder itself goes to the unprivileged user, so that in the plain "wo" case only the
    // target's own mode stands in the way, not the folder.
    GiveUnprivileged(m_strDir, 0755);
    ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
    Write(Path("plain"), "plain bytes\r\n");
    GiveUnprivileged(Path("plain"), 0644);
  }
  void TearDown() override {
    chmod(Path("locked").c_str(), 0755);  // so that a non-root run can clean up
    ToolsDir::TearDown();
  }

  // A file `name` with `content`, given the mode, and its folder's rights
  // set last (a folder that takes no new file is 0555).
  void Target(const std::string& name, const std::string& content, mode_t mode) {
    // The content goes in first, because a non-root run could not open a 0444 file for writing
    // afterwards.
    Write(Path(name), content);
    GiveUnprivileged(Path(name), mode);
  }
  // Call it after the last Target() inside "locked": a non-root run can create nothing there from
  // then on. Files already in it can still be opened as their own modes allow.
  void LockFolder() { GiveUnprivileged(Path("locked"), 0555); }

  // Leaves the file at 0644, so check the mode before calling this. The same side effect lets
  // Target() write the name again in a later round of a non-root run.
  std::string ReadAnyway(const std::string& name) {
    chmod(Path(name).c_str(), 0644);
    return Read(Path(name)).value_or("<missing>");
  }

  // The call runs in a forked child, so only its result code and what it did to files come back;
  // variables that f changes keep their old values in the test. If the child fails, the test is
  // marked as failed and gets -1.
  int32_t Unprivileged(const std::function<int32_t()>& f) {
    const auto result = AsUnprivileged(f);
    if (!result) ADD_FAILURE() << "could not run without the right to override access rights";
    return result.value_or(-1);
  }
};

struct Call {
  const char* name;
  std::function<int32_t(const std::string& target)> run;
  std::string expected;
};

TEST_F(InPlaceWrite, TargetsThatNoNewFileMayReplaceAreWrittenWhereTheyLie) {
  const Call calls[] = {
      {"scramble", [&](const std::string& t) { return HX_EncryptFile(Path("plain").c_str(), t.c_str()); },
       Scrambled("plain bytes\r\n")},
      {"convert",
       [&](const std::string& t) {
         // The space splits the line into two fields and ';' joins them again, hence "plain;bytes"
         // from "plain bytes".
         return HX_ConvertFile(Path("plain").c_str(), t.c_str(), ' ', nullptr, 2, ';', nullptr);
       },
       "plain;bytes\r\n"},
  };
  const struct {
    const char* name;
    const char* target;
    mode_t mode;
    bool lockFolder;
  } cases[] = {
      {"write-only target", "wo", 0222, false},
      {"target in a folder that takes no new file", "locked/rw", 0644, true},
      {"write-only target in a folder that takes no new file", "locked/wo", 0222, true},
  };
  for (const auto& call : calls) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(call.name) + ": " + c.name);
      // An earlier case may have left the folder at 0555, where a non-root run could not create
      // the next target.
      chmod(Path("locked").c_str(), 0755);
      // The old content has 27 bytes and the new one 13, so a target written in place without
      // being cut would keep 14 old bytes and fail the content check.
      Target(c.target, "an older and longer content", c.mode);
      if (c.lockFolder) LockFolder();
      const ino_t before = Inode(Path(c.target));
      EXPECT_EQ(Unprivileged([&] { return call.run(Path(c.target)); }), HX_OK);
      EXPECT_EQ(Inode(Path(c.target)), before) << "the target was replaced";
      EXPECT_EQ(Mode(Path(c.target)) & 07777, c.mode);
      EXPECT_EQ(ReadAnyway(c.target), call.expected);
    }
  }
  chmod(Path("locked").c_str(), 0755);
  EXPECT_EQ(Names(), (std::vector<std::string>{"locked", "plain", "wo"}));
  std::vector<std::string> locked;
  // Names() lists only the top folder, so a stray temporary file in "locked" has to be looked for
  // separately.
  for (const auto& e : std::filesystem::directory_iterator(Path("locked")))
    locked.push_back(e.path().filename().string());
  std::sort(locked.begin(), locked.end());
  EXPECT_EQ(locked, (std::vector<std::string>{"rw", "wo"}));
}

TEST_F(InPlaceWrite, RefusalsLeaveTheTargetAsItWas) {
  Target("ro", "read-only", 0444);
  Target("wo", "write-only", 0222);
  Target("locked/ro", "read-only", 0444);
  Target("locked/wo", "write-only", 0222);
  LockFolder();
  // Both conversions are refused for a separator of 0, the target's in the first and the source's
  // in the second. Their targets can be written, so what counts is that the old content has not
  // been cut by the time the arguments are refused.
  const struct {
    const char* name;
    std::function<int32_t()> run;
    int32_t result;
  } cases[] = {
      {"read-only target", [&] { return HX_EncryptFile(Path("plain").c_str(), Path("ro").c_str()); },
       HX_ERR_FILE_NOT_OPENED},
      {"read-only target in a locked folder",
       [&] { return HX_EncryptFile(Path("plain").c_str(), Path("locked/ro").c_str()); }, HX_ERR_FILE_NOT_OPENED},
      {"new target in a locked folder",
       [&] { return HX_EncryptFile(Path("plain").c_str(), Path("locked/new").c_str()); }, HX_ERR_FILE_NOT_OPENED},
      {"conversion refused after the write-only target was opened",
       [&] { return HX_ConvertFile(Path("plain").c_str(), Path("wo").c_str(), ';', nullptr, 1, 0, nullptr); },
       HX_ERR_INVALID_ARG},
      {"conversion refused in a locked folder",
       [&] { return HX_ConvertFile(Path("plain").c_str(), Path("locked/wo").c_str(), 0, nullptr, 1, ';', nullptr); },
       HX_ERR_INVALID_ARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unprivileged(c.run), c.result);
  }
  // The contents are checked once after all the cases, which share these targets, so damage done
  // by any one of them shows here.
  EXPECT_EQ(ReadAnyway("ro"), "read-only");
  EXPECT_EQ(ReadAnyway("wo"), "write-only");
  EXPECT_EQ(ReadAnyway("locked/ro"), "read-only");
  EXPECT_EQ(ReadAnyway("locked/wo"), "write-only");
  EXPECT_FALSE(std::filesystem::exists(Path("locked/new")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"locked", "plain", "ro", "wo"}));
}

// The reader's end, opened first so that the writer finds a reader.
class PipeReader {
 public:
  // Without O_NONBLOCK this open would wait for a writer, which the same thread starts only later.
  // The flag is cleared afterwards so that reads wait for data.
  explicit PipeReader(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
    if (m_fd >= 0) fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
  }
  ~PipeReader() { Close(); }
  bool Ok() const { return m_fd >= 0; }
  // Reads until every writer has closed its end, so it must not be called while the test itself
  // holds a write end open.
  std::string ReadAll() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(m_fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // Does a single read, so it may return fewer than n bytes, and an empty string at the end or on
  // an error.
  std::string ReadSome(size_t n) {
    std::string got(n, '\0');
    const ssize_t r = read(m_fd, got.data(), n);
    got.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return got;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

TEST_F(InPlaceWrite, ANamedPipeIsWrittenToAndStaysAPipe) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  Write(Path("records"), "a;b\r\nc;d\r\n");
  {
    // The call and the reading share one thread, which works because these few bytes fit in the
    // pipe's buffer. The block closes the reader, so that the last call of the test finds nobody
    // reading.
    PipeReader reader(Path("pipe"));
    ASSERT_TRUE(reader.Ok());
    EXPECT_EQ(HX_EncryptFile(Path("plain").c_str(), Path("pipe").c_str()), HX_OK);
    EXPECT_EQ(reader.ReadAll(), Scrambled("plain bytes\r\n"));
  }
  {
    PipeReader reader(Path("pipe"));
    ASSERT_TRUE(reader.Ok());
    EXPECT_EQ(HX_ConvertFile(Path("records").c_str(), Path("pipe").c_str(), ';', nullptr, 2, ',', nullptr), HX_OK);
    EXPECT_EQ(reader.ReadAll(), "a,b\r\nc,d\r\n");
  }
  // Nobody reading: refused at once rather than waiting for a reader.
  EXPECT_EQ(HX_EncryptFile(Path("plain").c_str(), Path("pipe").c_str()), HX_ERR_FILE_NOT_OPENED);
  EXPECT_TRUE(S_ISFIFO(Mode(Path("pipe"))));
  EXPECT_EQ(Names(), (std::vector<std::string>{"locked", "pipe", "plain", "records"}));
}

TEST_F(InPlaceWrite, APipeWhoseReaderLeavesFailsTheCallNotTheProcess) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  Write(Path("big"), std::string(4 << 20, 'x'));  // far more than a pipe holds
  // As in a host that keeps the default action, which ends the process.
  const auto oldHandler = signal(SIGPIPE, SIG_DFL);
  PipeReader reader(Path("pipe"));
  ASSERT_TRUE(reader.Ok());
  // A second writer that writes nothing keeps the reader waiting for data
  // instead of seeing the end before the call has begun.
  const int idle = open(Path("pipe").c_str(), O_WRONLY);
  ASSERT_GE(idle, 0);
  // ReadSome returns once the call has begun to write; closing then takes away the only reader
  // while most of the 4 MiB is still unsent.
  std::thread leaver([&] {
    reader.ReadSome(100);
    reader.Close();
  });
  EXPECT_EQ(HX_EncryptFile(Path("big").c_str(), Path("pipe").c_str()), HX_ERR_FILE_NOT_OPENED);
  leaver.join();
  close(idle);
  signal(SIGPIPE, oldHandler);
  EXPECT_TRUE(S_ISFIFO(Mode(Path("pipe"))));
}

TEST_F(InPlaceWrite, ADeviceIsWrittenToAndStaysADevice) {
  // A null device of our own, so that nothing outside the scratch folder is at stake.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "creating a device node needs root (errno " << errno << ")";
  EXPECT_EQ(HX_EncryptFile(Path("plain").c_str(), Path("null").c_str()), HX_OK);
  EXPECT_EQ(HX_ConvertFile(Path("plain").c_str(), Path("null").c_str(), ';', nullptr, 1, ',', nullptr), HX_OK);
  // A null device keeps nothing to compare, so the result codes, the kind of node and the folder's
  // names are all there is to check.
  EXPECT_TRUE(S_ISCHR(Mode(Path("null"))));
  EXPECT_EQ(Names(), (std::vector<std::string>{"locked", "null", "plain"}));
}

}  // namespace
