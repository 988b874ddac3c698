// What the tool asks of the operating system beyond its console: local
// files and folders and why they cannot be used, the names of serial and
// USB devices, IPv4 addresses and loopback sockets. One implementation per
// OS family (posix/system.cpp, posix/network.cpp; win32/).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace hxcli {

// A new, empty folder (or file) in the system's temporary folder whose name
// starts with prefix: its path, or "" with *error saying why not.
std::string MakeTempFolder(const std::string& prefix, std::string* error);
std::string MakeTempFile(const std::string& prefix, std::string* error);

// The deployment database's folder as the library chooses it, ending with a
// separator: HEXLANE_INSTALL_DIR when set, else the system's default.
std::string DatabaseFolder();

// The calendar time of t in the local zone, and in UTC.
std::tm LocalTime(std::time_t t);
std::tm UniversalTime(std::time_t t);

// A number of this process, different from that of other processes running.
unsigned ProcessNumber();

// The serial line behind port n, as the library opens it ("/dev/ttyS0",
// "COM1"; HEXLANE_COM<n> when set), and why a device cannot be opened when
// the system sees a reason.
std::string SerialDevice(int32_t n);
std::string DeviceProblem(const std::string& device);

// The device of the USB terminal the library lists under name, for messages;
// and why the library could not list USB terminals.
std::string UsbDevice(const std::string& name);
std::string UsbListProblem();

// Dotted IPv4 text to an address in host order; false when text is not one.
bool ParseIPv4(const std::string& text, uint32_t* address);
std::string DottedIPv4(uint32_t address);

// A TCP port on 127.0.0.1 that is free right now (0 when none is found).
uint16_t FreeLoopbackPort();
// Why a listener cannot have this port: a test bind tells the system's
// reason ("" when it sees none).
std::string BindProblem(uint16_t port, uint32_t address);

}  // namespace hxcli
