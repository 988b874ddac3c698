// The buffer sizes the public header documents, held against the code: each
// size is read from the header's comment of the parameter, the export is
// called with a buffer of exactly that size against the simulated terminal,
// and the bytes past it (poisoned under AddressSanitizer, a canary elsewhere)
// must stay untouched. Where the documented size is what the call fills, its
// last byte must have been written too, so a size documented too large shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "protocol/timing.h"
#include "sim/session.h"
#include "sim/terminal.h"
#include "tests/sim/sim_fixture.h"
#include "transport/transport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define HX_POISON(p, n) ((void)(p), (void)(n))
#define HX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadHeader(const char* name) {
  std::ifstream in(std::string(HEXLANE_SOURCE_DIR) + "/include/hexlane/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The comment right before a function's declaration.
std::string CommentOf(const std::string& function) {
  for (const char* header : {"hexlane.h", "hxwindow.h"}) {
    const std::string text = ReadHeader(header);
    const size_t decl = text.find(" HXAPI " + function + "(");
    if (decl == std::string::npos) continue;
    const size_t end = text.rfind("*/", decl);
    const size_t begin = text.rfind("/**", end);
    if (begin == std::string::npos || end == std::string::npos) return {};
    return text.substr(begin, end - begin);
  }
  return {};
}

// The size "N bytes" of a parameter's comment; -1 when it names none.
int32_t DocumentedBytes(const std::string& function, const std::string& param) {
  const std::string comment = CommentOf(function);
  const std::regex entry("@param\\[[a-z,]+\\] " + param + " ([^@]*)");
  std::smatch m;
  if (!std::regex_search(comment, m, entry)) return -1;
  const std::string text = m[1].str();
  std::smatch n;
  if (!std::regex_search(text, n, std::regex("([0-9]+) bytes"))) return -1;
  return std::stoi(n[1].str());
}

// A buffer of exactly n bytes followed by a guard that no call may touch.
class Guarded {
 public:
  explicit Guarded(size_t n) : n_(n), bytes_(n + kGuard, kFill) { HX_POISON(bytes_.data() + n_, kGuard); }
  ~Guarded() { HX_UNPOISON(bytes_.data() + n_, kGuard); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  char* get() { return reinterpret_cast<char*>(bytes_.data()); }
  unsigned char* bytes() { return bytes_.data(); }
  bool GuardIntact() {
    HX_UNPOISON(bytes_.data() + n_, kGuard);
    const bool ok = std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(n_), bytes_.end(),
                                [](unsigned char b) { return b == kFill; });
    HX_POISON(bytes_.data() + n_, kGuard);
    return ok;
  }
  bool LastWritten() const { return n_ > 0 && bytes_[n_ - 1] != kFill; }
  std::string Text(size_t n) const {
    return std::string(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr unsigned char kFill = 0xA5;
  size_t n_;
  std::vector<unsigned char> bytes_;
};

class DocumentedSizes : public ::testing::Test {
 protected:
  void SetUp() override {
    hx::SetTransport(&hxt::DefaultTransport());
    hx::SetTimeScale(30);
  }
  void TearDown() override {
    HX_CloseAllPort();
    session_.reset();
    hx::SetTransport(nullptr);
    hx::SetTimeScale(1000);
  }
  // The simulated terminal on a WiFi link from 127.0.0.5; its link handle, or 0.
  int32_t Connect(hxsim::TerminalConfig cfg) {
    cfg.root = dir_.path();
    term_ = std::make_unique<hxsim::Terminal>(cfg);
    if (!term_->Prepare(nullptr)) return 0;
    const uint16_t port = simtest::FreePort();
    if (HX_OpenPort(HX_PORT_WIFI, port, 0x7F000001, 0, 0, 0, 0, 0, 0) != HX_WIFI_LISTENER) return 0;
    std::string err;
    const int fd = hxsim::ConnectTcp("127.0.0.1", port, "127.0.0.5", &err);
    if (fd < 0) return 0;
    session_ = hxsim::Session::Start(*term_, fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      int32_t link = 0;
      if (HXX_ListWifiTerminals(&link, nullptr, 1) >= 1) return link;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  simtest::TempDir dir_;
  std::unique_ptr<hxsim::Terminal> term_;
  std::unique_ptr<hxsim::Session> session_;
};

TEST_F(DocumentedSizes, EveryOutputBufferTheHeaderSizesIsFilledExactlyToItsSize) {
  struct Param {
    const char* function;
    const char* param;
  };
  // Each parameter below must carry its size in the header.
  const Param documented[] = {
      {"HX_GetPDTInformation", "out1"},
      {"HX_GetPDTInformation", "out8"},
      {"HX_SetPDTTime", "time14"},
      {"HX_GetServiceID", "id8"},
      {"HX_GetServiceID", "rest"},
      {"HX_MSGGetData", "text1"},
      {"HX_MSGGetData", "text2"},
      {"HX_MSGGetData", "text3"},
      {"HX_MSGGetData", "data"},
      {"HX_MSGGetDataEx", "text3"},
      {"HX_MSGGetDataEx", "data"},
      {"HX_MakeTrans", "address"},
      {"HXX_ListWifiTerminals", "addresses"},
      {"HX_DirDisk", "buffer"},
  };
  for (const Param& p : documented) EXPECT_GT(DocumentedBytes(p.function, p.param), 0) << p.function << " " << p.param;

  hxsim::TerminalConfig cfg;
  cfg.info[1] = "ABCDEFGHIJKLMNOPQRST";  // all 20 bytes used: no room for a terminator
  cfg.serviceId = "SERVICE8";
  cfg.serviceId2 = "SECOND08";
  const int32_t link = Connect(cfg);
  ASSERT_NE(link, 0) << HX_GetErrorCode();

  {
    const int32_t n = DocumentedBytes("HX_GetPDTInformation", "out1");
    std::vector<std::unique_ptr<Guarded>> out;
    for (int i = 0; i < 8; ++i) out.push_back(std::make_unique<Guarded>(static_cast<size_t>(n)));
    ASSERT_EQ(HX_GetPDTInformation(link, out[0]->get(), out[1]->get(), out[2]->get(), out[3]->get(), out[4]->get(),
                                   out[5]->get(), out[6]->get(), out[7]->get()),
              0);
    for (auto& o : out) {
      EXPECT_TRUE(o->GuardIntact());
      EXPECT_TRUE(o->LastWritten());  // the zero padding of the field reaches byte 19
    }
    EXPECT_EQ(out[1]->Text(20), "ABCDEFGHIJKLMNOPQRST");  // fixed width, not NUL-terminated
  }
  {
    Guarded time(static_cast<size_t>(DocumentedBytes("HX_SetPDTTime", "time14")));
    std::memcpy(time.get(), "20260314150926", 14);
    EXPECT_EQ(HX_SetPDTTime(link, time.get()), 0);  // reads no byte past the 14 (poisoned under ASan)
  }
  {
    Guarded id8(static_cast<size_t>(DocumentedBytes("HX_GetServiceID", "id8")));
    Guarded rest(static_cast<size_t>(DocumentedBytes("HX_GetServiceID", "rest")));
    ASSERT_EQ(HX_GetServiceID(link, id8.bytes(), rest.bytes()), 0);
    EXPECT_TRUE(id8.GuardIntact());
    EXPECT_TRUE(rest.GuardIntact());
    EXPECT_EQ(id8.Text(8), "SERVICE8");
    EXPECT_EQ(rest.Text(8), "SECOND08");
  }
  {
    // A record that says more data than a slot holds: the data is cut at the
    // documented size less its terminator, which is the last byte written.
    hxsim::MessageSpec m;
    m.text1 = "ABCDEFGHIJKL";
    m.text2 = "MNOPQRSTUVWX";
    m.text3 = "FOURTEEN CHARS";
    m.data.assign(2957, 'd');
    m.declaredLength = 4000;
    HXWND window = HXW_CreateWindow();
    ASSERT_EQ(HX_MSGRegister(link, window), 0);
    term_->SendMessage(m);
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t slot = -1;
    ASSERT_EQ(HXW_GetMessage(window, 5000, &message, &wParam, &slot), 1);
    EXPECT_EQ(message, static_cast<uint32_t>(HX_WM_TERMINAL_MESSAGE));
    int32_t kind = -1;
    Guarded t1(static_cast<size_t>(DocumentedBytes("HX_MSGGetDataEx", "text1")));
    Guarded t2(static_cast<size_t>(DocumentedBytes("HX_MSGGetDataEx", "text2")));
    Guarded t3(static_cast<size_t>(DocumentedBytes("HX_MSGGetDataEx", "text3")));
    Guarded data(static_cast<size_t>(DocumentedBytes("HX_MSGGetDataEx", "data")));
    EXPECT_EQ(HX_MSGGetDataEx(link, &kind, t1.get(), t2.get(), t3.get(), data.get(), static_cast<int32_t>(slot)),
              HX_ERR_BUFFER_TOO_SMALL);
    for (Guarded* g : {&t1, &t2, &t3, &data}) {
      EXPECT_TRUE(g->GuardIntact());
      EXPECT_TRUE(g->LastWritten());
    }
    EXPECT_STREQ(t1.get(), "ABCD");
    EXPECT_STREQ(t3.get(), "FOURTEEN CHARS");
    EXPECT_EQ(std::strlen(data.get()), 2957u);
    HX_MSGUnRegister(link);
    HXW_DestroyWindow(window);
  }
  {
    // A single-packet channel copies what fits and reports the full length.
    ASSERT_TRUE(term_->SendChannelData(160, std::vector<uint8_t>(10, 'c')));
    int32_t channel = 160, length = 4;
    Guarded data(4);
    Guarded address(static_cast<size_t>(DocumentedBytes("HX_MakeTrans", "address")));
    address.get()[0] = '\0';
    ASSERT_EQ(HX_MakeTrans(link, &channel, 0, data.get(), &length, address.get()), 0);
    EXPECT_EQ(length, 10);
    EXPECT_TRUE(data.GuardIntact());
    EXPECT_TRUE(address.GuardIntact());
    EXPECT_STREQ(address.get(), "127.0.0.5");
  }
  {
    // An assembled channel longer than the buffer: 2806, the buffer filled and no more.
    ASSERT_TRUE(term_->SendChannelData(161, std::vector<uint8_t>(3000, 'a')));
    int32_t channel = 161, length = 1500;
    Guarded data(1500);
    EXPECT_EQ(HX_MakeTrans(link, &channel, 0, data.get(), &length, nullptr), HX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 1500);
    EXPECT_TRUE(data.GuardIntact());
    EXPECT_TRUE(data.LastWritten());
  }
  {
    const int32_t each = DocumentedBytes("HXX_ListWifiTerminals", "addresses");
    Guarded links(sizeof(int32_t));
    Guarded addresses(static_cast<size_t>(each));
    EXPECT_EQ(HXX_ListWifiTerminals(reinterpret_cast<int32_t*>(links.get()), addresses.get(), 1), 1);
    EXPECT_TRUE(links.GuardIntact());
    EXPECT_TRUE(addresses.GuardIntact());
    EXPECT_TRUE(addresses.LastWritten());  // the whole field, NUL-padded
    EXPECT_STREQ(addresses.get(), "127.0.0.5");
  }
  {
    // Three entries need three documented entry sizes; one byte less is refused untouched.
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) simtest::WriteFile(dir_.path() / "0" / name, 10);
    const int32_t entry = DocumentedBytes("HX_DirDisk", "buffer");
    int32_t count = -1, size = 3 * entry - 1;
    Guarded small(static_cast<size_t>(size));
    EXPECT_EQ(HX_DirDisk(link, "\\", &count, small.get(), &size), HX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3 * entry);
    EXPECT_TRUE(small.GuardIntact());
    EXPECT_FALSE(small.LastWritten());
    Guarded exact(static_cast<size_t>(size));
    EXPECT_EQ(HX_DirDisk(link, "\\", &count, exact.get(), &size), 0);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(exact.GuardIntact());
    EXPECT_TRUE(exact.LastWritten());
  }
}

TEST_F(DocumentedSizes, TextsCutToTheBufferLengthEndInsideIt) {
  // bufferLen is the whole buffer, terminator included; the return is the full length.
  struct Case {
    const char* what;
    int32_t (*call)(char*, int32_t);
    size_t fullLength;
  };
  const Case cases[] = {
      {"HXX_ResultText", [](char* b, int32_t n) { return HXX_ResultText(HX_ERR_TIMEOUT, b, n); },
       std::strlen("the terminal did not answer in time")},
      {"HXX_ResultName", [](char* b, int32_t n) { return HXX_ResultName(HX_ERR_TIMEOUT, b, n); },
       std::strlen("HX_ERR_TIMEOUT")},
  };
  for (const Case& c : cases) {
    for (int32_t len : {1, 5, static_cast<int32_t>(c.fullLength) + 1}) {
      Guarded buffer(static_cast<size_t>(len));
      EXPECT_EQ(c.call(buffer.get(), len), static_cast<int32_t>(c.fullLength)) << c.what;
      EXPECT_TRUE(buffer.GuardIntact()) << c.what << " " << len;
      EXPECT_EQ(std::strlen(buffer.get()), static_cast<size_t>(len - 1)) << c.what << " " << len;
    }
  }
  int32_t counts[HX_REFUSED_REASONS];
  Guarded two(2 * sizeof(int32_t));
  const int32_t total = HXX_GetRefusedConnections(counts, HX_REFUSED_REASONS, nullptr);
  EXPECT_EQ(HXX_GetRefusedConnections(reinterpret_cast<int32_t*>(two.get()), 2, nullptr), total);
  EXPECT_TRUE(two.GuardIntact());
}

#ifndef _WIN32
TEST_F(DocumentedSizes, AUsbNameFitsTheLongestLengthAndItsTerminator) {
  fs::create_directories(dir_.path() / "usb");
  simtest::WriteFile(dir_.path() / "usb" / "usb-a-much-longer-name-if00", 0);
  simtest::WriteFile(dir_.path() / "usb" / "usb-b-if00", 0);
  hxtest::SetEnv("HEXLANE_USB_DIR", (dir_.path() / "usb").string());
  ASSERT_EQ(HX_EnumUSB(), 2);
  hxtest::UnsetEnv("HEXLANE_USB_DIR");
  const int32_t longest = HX_GetUSBNameMaxLen();
  for (int32_t index : {0, 1}) {
    Guarded exact(static_cast<size_t>(longest) + 1);
    EXPECT_EQ(HX_GetUSBName(index, exact.get(), longest + 1), 0);
    EXPECT_TRUE(exact.GuardIntact());
  }
  Guarded short_(static_cast<size_t>(longest));
  EXPECT_EQ(HX_GetUSBName(0, short_.get(), longest), HX_ERR_LINK_PARAM);
  EXPECT_TRUE(short_.GuardIntact());
  EXPECT_FALSE(short_.LastWritten());
}
#endif

}  // namespace
