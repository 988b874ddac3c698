// The command transaction, and the face of a port that a command sees: claim
// the port (link/port_claim.h), begin, send with retries, wait for the command's event, read the
// reply or take the listing. Commands are written against CCommandPort alone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "link/link_state.h"
#include "link/port_claim.h"
#include "protocol/command_table.h"
#include "protocol/receiver.h"

namespace hx {

class CCommandPort {
 public:
  CCommandPort(CLinkState& link, CReceiver& receiver) : m_link(link), m_receiver(receiver) {}

  int32_t Handle() const { return m_link.Handle(); }
  // 25000 ms on port kind 1, else 17000 ms (scaled in tests).
  int32_t ReplyTimeoutMs() const;

  // Up to three attempts 100 ms apart: 0 when handed to the transport; 2802
  // when the link is unusable; else the transport's last send error (after
  // purging the message's packets).
  int32_t SendWithRetry(int32_t channel, std::vector<uint8_t>& packet);
  // Waits for the event for ReplyTimeout and resets it; returns the result
  // field (2509 after a time-out). With stop, the wait also ends as soon as
  // stop() is true (looked at a few times a second), with 2809.
  int32_t WaitReply(EventId event, ResultLane lane = ResultLane::Command, const std::function<bool()>& stop = {});
  // Sends one packet of an acknowledged message (commands 9, 23; or 22 when
  // cmd22, whose outcome is the message result) and waits for its
  // acknowledgement (ended early by stop, as WaitReply).
  int32_t SendAcknowledged(std::vector<uint8_t>& packet, bool cmd22, const std::function<bool()>& stop = {});

  // Claims the port for a command (2810 when another operation holds it),
  // then PurgeErrStat.
  int32_t Claim(CPortClaim& claim);
  // For a command that checks an argument after the purge: the busy test
  // (2810) and PurgeErrStat without claiming, so a refused argument never
  // holds the port; claim.Claim() follows (2810 if another operation has
  // claimed it in between).
  int32_t CheckAndPurge();
  // On a claimed port: clears the result and resets the command's event;
  // 2802 when the port has been closed meanwhile.
  int32_t Begin(EventId event);

  template <typename Take>
  auto ReadReply(Take&& take) {
    return m_receiver.ReadReply(static_cast<Take&&>(take));
  }
  std::vector<uint8_t> TakeListing() { return m_receiver.TakeListing(); }

  CLinkState& Link() { return m_link; }
  CReceiver& Receiver() { return m_receiver; }

 private:
  CLinkState& m_link;
  CReceiver& m_receiver;
};

}  // namespace hx
