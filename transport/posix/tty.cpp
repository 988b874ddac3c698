// Serial lines are driven raw: the byte stream is nothing but packets, so no
// echo, no character translation and no signal characters may touch it.
// Linux-only: the rates above 230400 (B460800 and up) and the USB list from
// /dev/serial/by-id/ (made by udev).
#include "transport/posix/tty.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "transport/transport.h"

namespace hxt::tty {

namespace {

// Finds serial devices and sets them up for raw packet traffic. OpenRaw makes a line usable at the
// speed it already has; ApplyParams later takes the line's current settings and sets speed,
// framing and flow control anew. Both work on a termios copy that reaches the line only through
// tcsetattr, so a refusal before that call leaves the line as it was. ListUsb and SerialPath let
// environment variables replace the system's usual device paths.
struct Rate {
  int32_t baud;
  speed_t speed;
};

constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Exact matches only, with no rounding to a near rate: 14400 is not in the table, so it returns
// false and leaves speed untouched.
bool SpeedOf(int32_t baud, speed_t* speed) {
  for (const Rate& r : kRates) {
    if (r.baud == baud) {
      *speed = r.speed;
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t OpenRaw(const std::string& path, Opened* out) {
  // O_NONBLOCK also keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the line
  // from becoming the process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kErrCannotOpen;
  struct stat st {};
  termios t{};
  // tcgetattr turns away character devices that are no terminal, such as /dev/null.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    return kErrCannotOpen;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw sets 8 data bits without parity but leaves stop bits and hardware flow control as
  // the last user had them.
  t.c_cflag &= ~(CSTOPB | CRTSCTS);
  // With VMIN at 0 a read on an idle line could return 0, which PosixLink takes for the end of the
  // link.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    ::close(fd);
    return kErrCannotOpen;
  }
  ::tcflush(fd, TCIOFLUSH);
  out->fd = fd;
  // The device number of the node itself, so a by-id symlink and the /dev name it points to give
  // the same value.
  out->device = static_cast<uint64_t>(st.st_rdev);
  return 0;
}

int32_t ApplyParams(int fd, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow) {
  speed_t speed{};
  if (!SpeedOf(baud, &speed) || (dataBits != 7 && dataBits != 8) || parity < 0 || parity > 2 ||
      (stopBits != 1 && stopBits != 2) || (flow != 0 && flow != 1))
    return kErrBadParameter;
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return kErrLinkLost;
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // Cleared first, because the lines below only add bits. For 7 data bits, parity 2 and one stop
  // bit, CS7 and PARENB are set: even parity, as PARODD stays off.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= dataBits == 7 ? CS7 : CS8;
  if (parity == 1) t.c_cflag |= PARENB | PARODD;
  if (parity == 2) t.c_cflag |= PARENB;
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  if (flow == 1) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return kErrBadParameter;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return kErrBadParameter;
  return 0;
}

int32_t ListUsb(std::vector<UsbDevice>* out) {
  out->clear();
  const char* override = std::getenv("HEXLANE_USB_DIR");
  const std::string dir = override ? override : "/dev/serial/by-id";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return override ? kErrCannotOpen : 0;  // no by-id folder: no USB serial device plugged in
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The prefix filter applies to the system folder only; a folder named by the variable is
    // listed whole.
    if (!override && name.rfind("usb-", 0) != 0) continue;
    std::string path = dir;
    path += '/';
    path += name;
    out->push_back({name, std::move(path)});
  }
  ::closedir(d);
  // readdir promises no order, so sorting keeps the list the same from call to call.
  std::sort(out->begin(), out->end(), [](const UsbDevice& x, const UsbDevice& y) { return x.name < y.name; });
  return 0;
}

std::string SerialPath(int32_t n) {
  const std::string var = "HEXLANE_COM" + std::to_string(n);
  // A variable that is set but empty counts as unset. For n = 3, HEXLANE_COM3 is tried, then
  // /dev/ttyS2.
  if (const char* p = std::getenv(var.c_str()); p && *p) return p;
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace hxt::tty
