// Descriptor helpers of the POSIX links, and the wake descriptor that lets one
// thread interrupt another's poll. The wake descriptor is a Linux eventfd.
#pragma once

namespace hxt::fd {

// A non-blocking call that made no progress and may be tried again.
bool WouldBlock(int error);

// Closes fd when open and marks it closed.
void Close(int& fd);

// A wake descriptor (Linux: eventfd), or -1 when none can be made.
int MakeWake();
// Makes the wake descriptor readable; does nothing for -1.
void Poke(int wakeFd);
// Makes it unreadable again.
void Drain(int wakeFd);

}  // namespace hxt::fd
