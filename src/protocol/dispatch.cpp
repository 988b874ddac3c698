// The packet handler: stores what an answer carries in the port and sets the
// event its command waits on; and the dispatch table that wakes a command's
// waiters when the transport reports a link error for it.
#include <algorithm>
#include <cstring>

#include "api/result_codes.h"
#include "hexlane/hexlane.h"
#include "link/itransport.h"
#include "link/terminal_port.h"
#include "transfer/progress_table.h"

// Maps a command code to the events its waiters block on; a code outside the listed ranges sets
// nothing. m_ahCmdEvent is packed, so the offset changes by range: codes 1 to 8 use indexes 0 to
// 7, and 16 to 21 use 9 to 14 (16 - 7 = 9). HandleData and HandleAck use the same numbering, so a
// change here must be made there too.
void CTerminalPort::Dispatch(int32_t code) {
  if (code >= 1 && code <= 8) {
    m_ahCmdEvent[code - 1].Set();
  } else if (code == 9) {
    // Code 9 can be waited on for one block's acknowledgement or for the end of the whole
    // transfer, so both events are set.
    m_hAckEvent.Set();
    m_ahCmdEvent[8].Set();
  } else if (code >= 16 && code <= 21) {
    m_ahCmdEvent[code - 7].Set();
  } else if (code == 22) {
    m_hCmd22AckEvent.Set();
    m_ahCmdEvent[15].Set();
    m_ahCmdEvent[17].Set();
  } else if (code == 23) {
    m_hAckEvent.Set();
    m_ahCmdEvent[16].Set();
  } else if (code == 128) {
    m_ahCmdEvent[18].Set();
  } else if (code == 153) {
    m_hAckEvent.Set();
    // Index 7 belongs to code 8, 8 to code 9 and 16 to code 23; 17 is one of the two that code 22
    // sets.
    for (int i : {7, 8, 16, 17}) m_ahCmdEvent[i].Set();
  } else if (code >= 160 && code <= 168) {
    // The error may come while the exchange waits for its acknowledgement or for its data, so both
    // events of the channel are set; code 163 gives index 3.
    m_ahChanAck[code - 160].Set();
    m_ahChanData[code - 160].Set();
  } else if (code == 176) {
    hx::BcastAckEvent().Set();
    hx::BcastDataEvent().Set();
  }
}

// The packet must hold at least the 17 header bytes, since neither the header read nor the
// subtraction below checks length. A sequence above the total and a class other than data or
// acknowledgement are dropped silently.
void CTerminalPort::HandlePacket(const uint8_t* packet, uint32_t length) {
  const hx::PacketHeader h = hx::ReadHeader(packet);
  if (h.sequence > h.total) return;
  const uint8_t* payload = packet + hx::kHeaderSize;
  const uint32_t len = length - static_cast<uint32_t>(hx::kHeaderSize);
  if (h.cls == hx::kClassData)
    HandleData(h, payload, len, packet);
  else if (h.cls == hx::kClassAck)
    HandleAck(h, payload, len, packet);
}

void CTerminalPort::HandleData(const hx::PacketHeader& h, const uint8_t* payload, uint32_t len,
                               const uint8_t* packet) {
  const uint8_t code = h.command;
  switch (code) {
    case 2:
      AssembleListing(h, payload, len);
      return;
    case 8:
      // The ordered assemblies take the packet with its header, so the header size is added back
      // to the payload length.
      AssembleOrdered(hx::AsmKind::File, h, packet, len + hx::kHeaderSize);
      return;
    case 22:
      AssembleOrdered(hx::AsmKind::Message, h, packet, len + hx::kHeaderSize);
      return;
    case 161:
      AssembleOrdered(hx::AsmKind::Chan161, h, packet, len + hx::kHeaderSize);
      return;
    case 163:
      AssembleOrdered(hx::AsmKind::Chan163, h, packet, len + hx::kHeaderSize);
      return;
    case 164:
      AssembleOrdered(hx::AsmKind::Chan164, h, packet, len + hx::kHeaderSize);
      return;
    case 176:
      AssembleOrdered(hx::AsmKind::Broadcast, h, packet, len + hx::kHeaderSize);
      return;
    case 160: case 162: case 165: case 166: case 167: case 168: {
      auto& shared = hx::SharedReceive();
      {
        std::lock_guard<std::mutex> lock(shared.lock);
        // A payload longer than the buffer is cut, and chanLen records what was kept. Each packet
        // overwrites the one before.
        const uint32_t n = std::min<uint32_t>(len, sizeof shared.chanBuf);
        std::memcpy(shared.chanBuf, payload, n);
        shared.chanLen = n;
        shared.lastChanCmd = code;
      }
      // Set after the lock is released and only for the last packet, so a woken waiter finds the
      // data stored and the lock not held here.
      if (h.sequence == h.total) m_ahChanData[code - 160].Set();
      return;
    }
    default:
      break;
  }
  {
    // Plain replies are not joined: every packet is written from the start of m_abyReply, so after
    // several packets the last payload is what the waiter reads.
    std::lock_guard<std::mutex> lock(m_replyLock);
    const uint32_t n = std::min<uint32_t>(len, sizeof m_abyReply);
    std::memcpy(m_abyReply, payload, n);
    m_dwDataLen = n;
  }
  if (h.sequence != h.total) return;
  // A code missing from the switch below keeps -1: its payload is stored but no command event is
  // set.
  int index = -1;
  switch (code) {
    case 1: index = 0; break;
    case 3: index = 2; break;
    case 16: index = 9; break;
    case 17: index = 10; break;
    case 21: index = 14; break;
    case 23: index = 16; break;
    case 128: index = 18; break;
    default: break;
  }
  if (index >= 0) m_ahCmdEvent[index].Set();
}

namespace {
// Asks the transport up to three times to send the refused packet again.
bool Resend(int32_t link, int32_t code, const uint8_t* packet) {
  const hx::ResendKey key = hx::MakeResendKey(packet);
  // A return of 0 ends the loop at once; false means that all three requests were turned down.
  for (int i = 0; i < 3; ++i)
    if (hx::Transport().ResendErrorPacket(link, code, key.data()) == 0) return true;
  return false;
}
}  // namespace

void CTerminalPort::HandleAck(const hx::PacketHeader& h, const uint8_t* payload, uint32_t len,
                              const uint8_t* packet) {
  if (len == 0) return;  // an acknowledgement without its status byte says nothing
  const uint8_t s = payload[0];
  {
    // The status lands in the first reply byte for every command, before any event is set, so a
    // woken command can read it there.
    std::lock_guard<std::mutex> lock(m_replyLock);
    m_abyReply[0] = s;
  }
  const uint8_t code = h.command;
  const uint32_t S = h.sequence, T = h.total;

  // Ends a code 9 transfer when its progress slot carries the cancel flag. The slot number is
  // range-checked before it indexes the table.
  auto cancelCheck = [&] {
    if (!m_bProgress) return;
    const int32_t slot = m_nProgressSlot;
    if (slot >= 0 && slot < hx::kProgressSlots && hx::ProgressTable[slot].m_bCancel) {
      m_nResult = HX_ERR_CANCELLED;
      m_ahCmdEvent[8].Set();
    }
  };

  switch (code) {
    case 8:
      // A zero status wakes nobody here, as the file itself arrives in data packets; a refusal
      // ends the wait with its mapped result.
      if (s != 0) {
        m_nResult = hx::StatusResult(s);
        m_ahCmdEvent[7].Set();
      }
      return;
    case 9:
    case 23: {
      hx::Event& done = m_ahCmdEvent[code == 9 ? 8 : 16];
      if (s == 0) {
        // Completion goes by the number of good acknowledgements, not by sequence: with a total of
        // 5, the fifth good one completes the count, whichever block it names.
        const uint32_t acked = ++m_dwAckCount;
        const bool progress = ShowsProgress();
        hx::ProgressSlot* slot = progress ? &hx::ProgressTable[m_nProgressSlot] : nullptr;
        if (slot) {
          // For code 9 the first acknowledged packet is not counted as a data block: after four
          // good acknowledgements the slot shows 3, where code 23 shows 4.
          slot->m_nDoneBlocks = code == 9 ? acked - 1 : acked;
          hx::RefreshProgress(m_nProgressSlot);
        }
        // With all blocks acknowledged, code 9 is finished. Code 23 only restarts its progress
        // display; its completion event is set by the data packet that HandleData receives.
        if (T == acked) {
          if (code == 9) {
            done.Set();
          } else if (slot) {
            slot->SetCaption("Terminal Upgrade FW....");
            slot->m_nTotalBlocks = T;
            slot->m_nDoneBlocks = 0;
          }
        }
        // An acknowledgement of any other block still counts above but does not release the
        // sender.
        if (S == m_dwSendSeq) m_hAckEvent.Set();
        if (code == 9) cancelCheck();
        return;
      }
      // A refused first packet ends the transfer without a resend, and both events are set so that
      // neither kind of waiter stays blocked.
      if (S == 1) {
        m_nResult = hx::StatusResult(s);
        done.Set();
        m_hAckEvent.Set();
      } else {
        if (h.attempt >= 3) {
          m_nResult = HX_ERR_TIMEOUT;
          done.Set();
        }
        if (!Resend(m_hLink, code, packet)) {
          m_nResult = HX_ERR_TIMEOUT;
          done.Set();
        }
      }
      if (code == 9) cancelCheck();
      return;
    }
    case 22:
      // Same counting as above, but with counters and an acknowledgement event of its own, so code
      // 22 does not disturb a file transfer's count.
      if (s == 0) {
        const uint32_t acked = ++m_dwCmd22AckCount;
        if (T == acked) {
          m_ahCmdEvent[15].Set();
          m_ahCmdEvent[17].Set();
        }
        if (S == m_dwCmd22SendSeq) m_hCmd22AckEvent.Set();
        return;
      }
      if (h.attempt >= 3) {
        m_nResult = HX_ERR_TIMEOUT;
        m_ahCmdEvent[15].Set();
        m_ahCmdEvent[17].Set();
      }
      if (!Resend(m_hLink, 22, packet)) {
        m_nResult = HX_ERR_TIMEOUT;
        m_ahCmdEvent[15].Set();
        m_ahCmdEvent[17].Set();
      }
      return;
    default:
      break;
  }
  // The remaining commands wake on the last acknowledgement packet only. Codes 4 to 7 and 18 to 20
  // finish here, not in HandleData.
  if (S != T) return;
  if (code >= 4 && code <= 7)
    m_ahCmdEvent[code - 1].Set();
  else if (code >= 18 && code <= 20)
    m_ahCmdEvent[code - 7].Set();
  else if (code >= 160 && code <= 168)
    m_ahChanAck[code - 160].Set();
  else if (code == 176)
    hx::BcastAckEvent().Set();
}
