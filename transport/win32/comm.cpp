// COM ports are driven raw: the byte stream is nothing but packets, so no
// character translation, no XON/XOFF and no error character may touch it.
#include "transport/win32/comm.h"

#include <setupapi.h>
#include <devguid.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "transport/transport.h"

namespace hxt::comm {

namespace {

// Opens COM ports, sets their line parameters and finds the paths to open. SerialPath and ListUsb
// supply paths, from environment variables when these are set; OpenRaw turns a path into a handle
// with raw settings and read time-outs, and ApplyParams later changes speed, framing and flow
// control on that handle. Both build on the port's current DCB and pass it through MakeRaw before
// writing it back.
constexpr int32_t kRates[] = {50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
                              2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
                              576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Changes only the caller's DCB; the port sees it at SetCommState. It clears parity checking and
// CTS flow control, so callers that want either must set it afterwards.
void MakeRaw(DCB& dcb) {
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
}

// wine's overlapped COM reads with the "end when bytes are there" time-outs
// below never complete, not even with bytes waiting; there a gap of 1 ms
// after the last byte ends the read instead.
bool UnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace

int32_t OpenRaw(const std::string& path, Opened* out) {
  // Share mode 0 makes a second open of the same port fail while this handle is open.
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kErrCannotOpen;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starting from the current state keeps what is not set below, the baud rate among it.
  if (!GetCommState(h, &dcb)) {
    CloseHandle(h);
    return kErrCannotOpen;
  }
  MakeRaw(dcb);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // A read ends as soon as bytes are there, or after a second with none.
  COMMTIMEOUTS to{};
  // MAXDWORD in both fields, with a constant below it, makes Windows return waiting bytes at once
  // or else wait for the first one. Under wine the total limit is 0 per byte plus 1000 ms, and a 1
  // ms gap ends a read sooner.
  to.ReadIntervalTimeout = UnderWine() ? 1 : MAXDWORD;
  to.ReadTotalTimeoutMultiplier = UnderWine() ? 0 : MAXDWORD;
  to.ReadTotalTimeoutConstant = 1000;
  if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &to)) {
    CloseHandle(h);
    return kErrCannotOpen;
  }
  // Bytes left in the driver from before the open would otherwise be read as the start of the
  // packet stream.
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  out->handle = h;
  out->device = Upper(path);
  return 0;
}

int32_t ApplyParams(HANDLE h, int32_t baud, int32_t dataBits, int32_t parity, int32_t stopBits, int32_t flow) {
  // Everything is checked before the port is touched, so a refused call leaves the settings as
  // they were; 14400 baud, for instance, is not in the table.
  if (std::find(std::begin(kRates), std::end(kRates), baud) == std::end(kRates) || (dataBits != 7 && dataBits != 8) ||
      parity < 0 || parity > 2 || (stopBits != 1 && stopBits != 2) || (flow != 0 && flow != 1))
    return kErrBadParameter;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // A state that cannot be read counts as a lost link; a refusal by SetCommState below counts as a
  // bad parameter, since a driver may not support every listed rate.
  if (!GetCommState(h, &dcb)) return kErrLinkLost;
  MakeRaw(dcb);
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = static_cast<BYTE>(dataBits);
  dcb.Parity = parity == 1 ? ODDPARITY : parity == 2 ? EVENPARITY : NOPARITY;
  dcb.fParity = parity != 0;
  dcb.StopBits = stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  if (flow == 1) {
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  }
  return SetCommState(h, &dcb) ? 0 : kErrBadParameter;
}

int32_t ListUsb(std::vector<UsbDevice>* out) {
  out->clear();
  if (const char* list = std::getenv("HEXLANE_USB_PORTS")) {
    std::string s = list;
    size_t start = 0;
    // "COM3;;COM5" has 10 characters: the pieces are 0 to 4, an empty one at 5, which is skipped,
    // and 6 to 10. Start then becomes 11 and the loop ends.
    while (start <= s.size()) {
      const size_t end = std::min(s.find(';', start), s.size());
      const std::string name = s.substr(start, end - start);
      if (!name.empty()) out->push_back({name, "\\\\.\\" + name});
      start = end + 1;
    }
  } else {
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return 0;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
      char enumerator[64] = {};
      // The size passed is one short of the zeroed buffer, so the text stays terminated whatever
      // the registry holds.
      if (!SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_ENUMERATOR_NAME, nullptr,
                                             reinterpret_cast<PBYTE>(enumerator), sizeof enumerator - 1, nullptr) ||
          Upper(enumerator) != "USB")
        continue;
      HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
      if (key == INVALID_HANDLE_VALUE) continue;
      char port[32] = {};
      DWORD len = sizeof port - 1;
      DWORD type = 0;
      const bool havePort =
          RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<LPBYTE>(port), &len) == ERROR_SUCCESS &&
          type == REG_SZ;
      RegCloseKey(key);
      // The ports class also holds printer ports such as LPT1; the prefix test drops them.
      if (!havePort || std::string(port).rfind("COM", 0) != 0) continue;
      char friendly[256] = {};
      if (!SetupDiGetDeviceRegistryPropertyA(set, &dev, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<PBYTE>(friendly),
                                             sizeof friendly - 1, nullptr))
        std::snprintf(friendly, sizeof friendly, "%s", port);
      out->push_back({friendly, std::string("\\\\.\\") + port});
    }
    SetupDiDestroyDeviceInfoList(set);
  }
  // Names compare as text, so "COM10" sorts before "COM3".
  std::sort(out->begin(), out->end(), [](const UsbDevice& x, const UsbDevice& y) { return x.name < y.name; });
  return 0;
}

std::string SerialPath(int32_t n) {
  const std::string var = "HEXLANE_COM" + std::to_string(n);
  // A variable that is set but empty counts as unset; any other value is used as the path
  // unchanged.
  if (const char* p = std::getenv(var.c_str()); p && *p) return p;
  return "\\\\.\\COM" + std::to_string(n);
}

}  // namespace hxt::comm
