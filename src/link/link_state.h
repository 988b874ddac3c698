// The link state of one port: its transport handle and kind, the busy flag
// that lets one command transaction run at a time, the result field the
// receive side fills for the waiting command, and the detached flag set when
// the port leaves the port list. Every packet a port sends goes out through
// Send, the one place where outgoing packets can be watched.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace hx {

// Whose outcome a result belongs to. The claimed command transaction has the
// port's result; the operations that do not claim the port (command-22
// senders, the channel exchange) have their own, so that neither clears or
// overwrites the other's.
enum class ResultLane : uint8_t { Command, Message, Channel };

class CLinkState {
 public:
  CLinkState(int32_t kind, int32_t handle) : m_nPortKind(kind), m_hLink(handle) {}
  CLinkState(const CLinkState&) = delete;
  CLinkState& operator=(const CLinkState&) = delete;

  int32_t Handle() const { return m_hLink; }
  int32_t Kind() const { return m_nPortKind; }

  // The busy test and set as one step: false when another command runs.
  bool TryClaim() { return m_bBusy.exchange(1) == 0; }
  void Release() { m_bBusy = 0; }
  bool IsBusy() const { return m_bBusy.load() != 0; }

  int32_t Result(ResultLane lane = ResultLane::Command) const { return Lane(lane).load(); }
  void SetResult(int32_t r, ResultLane lane = ResultLane::Command) { Lane(lane) = r; }

  // True for the call that detached the port; a waiting operation then finds
  // reason (2802 when the port was closed, 2503 when its link was lost) as
  // its result unless the receive side had set one already.
  bool Detach(int32_t reason);
  bool IsDetached() const { return m_bDetached.load(); }

  // One SendPacket on the link: 0, 2508 when the send buffer is full, or the
  // transport's error.
  int32_t Send(int32_t channel, const std::vector<uint8_t>& packet);
  // After a full send buffer: polls until the transport reports room. 0 when
  // there is room (or limitMs has passed without any), 2802 when the link is
  // unusable.
  int32_t WaitForRoom(int32_t channel, int32_t length, int32_t limitMs);
  // Drops the queued packets of the message that packet belongs to.
  void Purge(int32_t channel, const std::vector<uint8_t>& packet);
  // Clears the link's error state before a command.
  void PurgeErrors();

 private:
  std::atomic<int32_t>& Lane(ResultLane lane) {
    return lane == ResultLane::Message ? m_nMsgResult : lane == ResultLane::Channel ? m_nChanResult : m_nResult;
  }
  const std::atomic<int32_t>& Lane(ResultLane lane) const { return const_cast<CLinkState*>(this)->Lane(lane); }

  const int32_t m_nPortKind;
  const int32_t m_hLink;
  std::atomic<int32_t> m_bBusy{0};
  std::atomic<int32_t> m_nResult{0};
  std::atomic<int32_t> m_nMsgResult{0};
  std::atomic<int32_t> m_nChanResult{0};
  std::atomic<bool> m_bDetached{false};
};

}  // namespace hx
