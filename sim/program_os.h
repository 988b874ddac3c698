// What the hexlane-sim program asks of the operating system beyond its
// links: a temporary storage folder, source addresses, this process's
// number, and the signals that stop it (posix/ or win32/program_os.cpp).
#pragma once

#include <functional>
#include <string>

namespace hxsim {

// A new, empty folder in the system's temporary folder, its name starting
// with prefix; "" when it cannot be made.
std::string MakeTempFolder(const std::string& prefix);

// The IPv4 address n after first ("127.0.0.1" + 2 = "127.0.0.3"); empty when
// first is not IPv4.
std::string AddressAfter(const std::string& first, int n);

unsigned ProcessNumber();

// From now on the signals that end a program (Ctrl-C; on POSIX systems also
// SIGTERM and SIGHUP) call stop once, on a thread of their own, and SIGUSR1
// (POSIX only) calls message each time. Called before any other thread starts.
void TakeSignals(std::function<void()> stop, std::function<void()> message);

}  // namespace hxsim
