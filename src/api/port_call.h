// How an export reaches a port: the port of the link is found (2802 when
// there is none) and the room's operation runs on the part of the port it is
// written against, held alive for the call. An export so names its
// parameters once, in its own definition, and the room's function once more.
#pragma once

#include <cstdint>
#include <utility>

#include "api/app.h"
#include "api/terminal_port.h"

namespace hx {

// Commands, messages and the channel exchange: op(CCommandPort&, ...).
template <typename... Params, typename... Args>
int32_t OnCommands(int32_t link, int32_t (*op)(CCommandPort&, Params...), Args&&... args) {
  return theApp().WithPort(link, [&](CTerminalPort& p) { return op(p.Commands(), std::forward<Args>(args)...); });
}

// Transfers: op(CCommandPort&, CTransferState&, ...).
template <typename... Params, typename... Args>
int32_t OnTransfer(int32_t link, int32_t (*op)(CCommandPort&, CTransferState&, Params...), Args&&... args) {
  return theApp().WithPort(
      link, [&](CTerminalPort& p) { return op(p.Commands(), p.Transfer(), std::forward<Args>(args)...); });
}

// The message inbox: op(CInbox&, ...).
template <typename... Params, typename... Args>
int32_t OnInbox(int32_t link, int32_t (*op)(CInbox&, Params...), Args&&... args) {
  return theApp().WithPort(link, [&](CTerminalPort& p) { return op(p.Inbox(), std::forward<Args>(args)...); });
}

}  // namespace hx
