// The scale bench's terminals as a program of their own, for a library in
// another process (the Windows bench under wine):
//   hexlane-scale-peer PORT N
// connects N terminals to 127.0.0.1:PORT, serves them, and ends when the
// library has closed them all.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/scale/peer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hexlane-scale-peer PORT N\n");
    return 2;
  }
  hxbench::PeerPlan plan;
  plan.port = std::atoi(argv[1]);
  plan.terminals = std::atoi(argv[2]);
  plan.endWhenClosed = true;
  int control[2], status[2];
  if (::pipe(control) != 0 || ::pipe(status) != 0) return 1;  // control stays open: the end comes from the library
  const int rc = hxbench::RunPeer(plan, control[0], status[1]);
  if (rc != 0) std::fprintf(stderr, "hexlane-scale-peer: failed (%d)\n", rc);
  return rc;
}
