// A port's life: construction wires the parts, Start runs the receive thread;
// Detach wakes a command still running when the port is closed; destruction
// stops the threads before anything they use goes away.
#include "api/terminal_port.h"

#include "link/itransport.h"

namespace hx {

CTerminalPort::CTerminalPort(int32_t kind, int32_t link)
    : m_link(kind, link), m_inbox(link), m_receiver(m_link, &m_inbox, &m_transfer), m_commands(m_link, m_receiver) {}

// The WiFi listener carries no data (each connection is a port of its own).
bool CTerminalPort::Start() { return m_receiver.Start(Handle() != kWifiListenerHandle || IsAccepted()); }

void CTerminalPort::Detach(int32_t reason) {
  if (m_link.Detach(reason)) m_receiver.WakeAll();
}

CTerminalPort::~CTerminalPort() {
  m_transfer.CloseProgressDialog();
  m_receiver.Stop();
}

}  // namespace hx
