// Transport costs over loopback TCP: a block sent on the caller's thread, and a
// block answered by an acknowledgement the way a download waits for each block.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "transport/posix/posix_transport.h"
#include "transport/transport.h"

namespace {

// Measures a link by playing both ends in one process: the transport under test listens on a
// loopback port and a plain socket stands in for the terminal. Each benchmark builds a Pair,
// starts a helper thread that reads the terminal end, and times the transport calls on its own
// thread. The helper uses the Pair's socket, so it has to be stopped and joined before the Pair is
// destroyed.
std::vector<uint8_t> Block(std::size_t payload) {
  std::vector<uint8_t> p(17 + payload, 0x5A);
  p[0] = static_cast<uint8_t>(p.size() & 0xFF);
  p[1] = static_cast<uint8_t>(p.size() >> 8);
  p[2] = 0;
  p[3] = 9;
  std::memcpy(&p[4], "0001", 4);
  p[8] = p[12] = 1;
  return p;
}

// A listener with one connected terminal socket.
struct Pair {
  hxt::PosixTransport t;
  int32_t link = 0;
  int client = -1;

  Pair() {
    // Binding to port 0 makes the system pick a free port, but the probe socket closes before
    // OpenLink takes that port, so another process can grab it in between; hence the retries.
    for (int attempt = 0; attempt < 20 && link == 0; ++attempt) {
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof sa;
      ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
      ::close(s);
      if (t.OpenLink(hxt::kKindWifi, ntohs(sa.sin_port), INADDR_LOOPBACK, 0) == 0) continue;
      client = ::socket(AF_INET, SOCK_STREAM, 0);
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      char address[hx::kAddressLen];
      // Polls for the accepted link for about a second (2000 waits of 500 us); link staying 0
      // sends the outer loop round again.
      for (int i = 0; i < 2000 && t.GetWifiNewAccept(&link, address) != 0; ++i) ::usleep(500);
    }
  }
  ~Pair() {
    t.CloseAllLink();
    if (client >= 0) ::close(client);
  }
};

void BM_SendBlock(benchmark::State& state) {
  Pair pair;
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    std::vector<uint8_t> buf(1 << 16);
    while (!stop) {
      // The 20 ms timeout lets the thread notice stop when no data arrives.
      pollfd p{pair.client, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::read(pair.client, buf.data(), buf.size()) <= 0) break;
    }
  });
  const std::vector<uint8_t> block = Block(1024);
  uint8_t flag = 0;
  for (auto _ : state) {
    // A full buffer is retried, so every iteration ends with the block accepted or another result.
    while (pair.t.SendPacket(pair.link, static_cast<int32_t>(block.size()), block.data(), "", 2) ==
           hxt::kErrBufferFull) {
      pair.t.GetBufferFullStat(pair.link, 2, static_cast<int32_t>(block.size()), &flag);
    }
  }
  // Counts whole packets: 17 + 1024 = 1041 bytes an iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
  stop = true;
  drain.join();
}
BENCHMARK(BM_SendBlock);

// One 1024-byte block out, one 18-byte acknowledgement back, woken by the read event.
void BM_BlockAndAck(benchmark::State& state) {
  Pair pair;
  hx::Event readEvent;
  pair.t.SetReadEvent(pair.link, &readEvent);
  std::atomic<bool> stop{false};
  std::thread terminal([&] {
    // Exactly one block long; reading at most the space left keeps a read from running into the
    // next block, however TCP splits the stream.
    std::vector<uint8_t> buf(1041);
    std::vector<uint8_t> ack = Block(1);
    ack[2] = 1;
    ack[17] = 0;
    std::size_t have = 0;
    while (!stop) {
      pollfd p{pair.client, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(pair.client, buf.data() + have, buf.size() - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      if (have == buf.size()) {
        have = 0;
        if (::send(pair.client, ack.data(), ack.size(), MSG_NOSIGNAL) <= 0) break;
      }
    }
  });
  const std::vector<uint8_t> block = Block(1024);
  uint8_t in[64];
  char address[hx::kAddressLen];
  for (auto _ : state) {
    pair.t.SendPacket(pair.link, static_cast<int32_t>(block.size()), block.data(), "", 2);
    std::size_t got = 0;
    // The 18 bytes (17 + 1) may arrive in pieces, so their counts are summed.
    while (got < 18) {
      readEvent.Wait(hx::kInfinite);
      got += static_cast<std::size_t>(pair.t.ReadPacket(pair.link, in, sizeof in, address));
    }
  }
  stop = true;
  terminal.join();
  pair.t.SetReadEvent(pair.link, nullptr);  // the event goes before the transport
}
BENCHMARK(BM_BlockAndAck);

}  // namespace
