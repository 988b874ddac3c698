// CTerminalPort: one link to one terminal (or one accepted WiFi connection),
// a small owner of its parts: the link state, the receiver (receive thread,
// reply area, assemblies, watchdog, events), the inbox and the transfer
// state. The exports run the rooms' operations on these parts
// (api/port_call.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "commands/inbox.h"
#include "hexlane/hexlane.h"
#include "hexlane/hxwindow.h"
#include "link/link_state.h"
#include "platform/event.h"
#include "protocol/receiver.h"
#include "protocol/transaction.h"
#include "transfer/transfer_state.h"

namespace hx {

class CTerminalPort {
 public:
  CTerminalPort(int32_t kind, int32_t link);
  virtual ~CTerminalPort();
  CTerminalPort(const CTerminalPort&) = delete;
  CTerminalPort& operator=(const CTerminalPort&) = delete;

  // Starts the receive thread; false when it cannot be started.
  bool Start();
  // Called when the port leaves the port list: later commands fail with 2802
  // and a command still waiting is woken now with reason (2802 when the port
  // was closed, 2503 when its connection ended), while the object lives on
  // until its last user lets go.
  void Detach(int32_t reason = HX_ERR_NO_PORT);
  bool IsDetached() const { return m_link.IsDetached(); }

  int32_t Handle() const { return m_link.Handle(); }
  int32_t Kind() const { return m_link.Kind(); }
  bool IsAccepted() const { return m_bAccepted.load() != 0; }
  void MarkAccepted() { m_bAccepted = 1; }
  // Given to the transport with SetReadEvent.
  hx::Event& ReadEvent() { return m_receiver.ReadEvent(); }
  int32_t ReplyTimeoutMs() const { return m_commands.ReplyTimeoutMs(); }

  // The parts, for the operations built on them.
  hx::CLinkState& Link() { return m_link; }
  hx::CReceiver& Receiver() { return m_receiver; }
  hx::CInbox& Inbox() { return m_inbox; }
  hx::CTransferState& Transfer() { return m_transfer; }
  hx::CCommandPort& Commands() { return m_commands; }

 private:
  std::atomic<int32_t> m_bAccepted{0};
  hx::CLinkState m_link;
  hx::CInbox m_inbox;
  hx::CTransferState m_transfer;
  // After the sinks it feeds, so its threads have ended before they go.
  hx::CReceiver m_receiver;
  hx::CCommandPort m_commands;
};

}  // namespace hx
