// The scale bench's terminals: one process plays many WiFi terminals over an
// epoll loop. It answers the protocol version request (command 16) after a
// fixed delay, as a terminal that takes its time, and acknowledges message
// blocks (command 22) at once.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace hxbench {

struct PeerPlan {
  int port = 0;  // the library's listener on 127.0.0.1
  int terminals = 0;
  int rawPort = 0;             // when set, one more connection to this port (the raw ping-pong)
  int answerDelayMs = 0;       // before each answer to command 16
  bool endWhenClosed = false;  // the peer ends once the library has closed every terminal
};

// Plays the terminals in this process: writes one byte to status once every
// terminal has connected; ends when control closes (or, with endWhenClosed,
// when no terminal is left). Returns 0, or what failed.
int RunPeer(const PeerPlan& plan, int control, int status);

// Forks the peer. It writes one byte to the returned status descriptor when
// every terminal has connected, and ends (closing them) when control closes.
pid_t StartPeer(const PeerPlan& plan, int* control, int* status);
// Closes control and waits for the peer to end.
void StopPeer(pid_t pid, int control, int status);

}  // namespace hxbench
