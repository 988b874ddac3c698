// Messages and scanner input to a terminal (command 22), and taking the
// messages a terminal sent on its own out of the inbox. The senders do not
// claim the port; their outcome travels in the port's message result, so a
// command running on the port at the same time keeps its own result.
#include "commands/messages.h"

#include "commands/message_record.h"
#include "hexlane/hexlane.h"

namespace hx {

namespace {
constexpr ResultLane kLane = ResultLane::Message;

// Clears what the last command-22 sender left. The link's error state is
// left to a command that runs on the port meanwhile.
int32_t Begin(CCommandPort& port, EventId completion) {
  CLinkState& link = port.Link();
  CReceiver& rx = port.Receiver();
  if (!link.IsBusy()) link.PurgeErrors();
  link.SetResult(0, kLane);
  rx.ResetMessageAckCount();
  rx.AwaitBlock(true, 0);
  rx.ResetEvent(completion);
  rx.ResetEvent(kMsgAckEvent);
  return link.IsDetached() ? HX_ERR_NO_PORT : 0;
}
}  // namespace

int32_t SendMessage(CCommandPort& port, const char* t1, const char* t2, const char* t3, const void* data, int32_t n) {
  if (const int32_t r = CheckMessageArgs(t1, t2, t3, data, n, kMessageDataMax)) return r;
  const EventId done = Ev(CmdEv::Message);
  if (const int32_t r = Begin(port, done)) return r;
  std::vector<uint8_t> packet = BuildTextMessagePacket(EncodeMessageRecord(kKindMessage, t1, t2, t3, data, n));
  if (const int32_t r = port.SendWithRetry(0, packet)) return r;
  return port.WaitReply(done, kLane);
}

int32_t SendScanHID(CCommandPort& port, const char* t1, const char* t2, const char* t3, const void* data, int32_t n) {
  if (const int32_t r = CheckMessageArgs(t1, t2, t3, data, n, kScanDataMax)) return r;
  const EventId done = Ev(CmdEv::ScanInput);
  if (const int32_t r = Begin(port, done)) return r;
  CReceiver& rx = port.Receiver();
  auto packets = BuildScanInputPackets(EncodeMessageRecord(kKindScanInput, t1, t2, t3, data, n));
  auto fail = [&](int32_t r) {
    rx.ResetEvent(done);
    rx.ResetEvent(kMsgAckEvent);
    return r;
  };
  rx.AwaitBlock(true, 1);
  if (const int32_t r = port.SendWithRetry(0, packets[0])) return r;
  if (const int32_t r = port.WaitReply(kMsgAckEvent, kLane)) return fail(r);
  for (size_t i = 1; i < packets.size(); ++i)
    if (const int32_t r = port.SendAcknowledged(packets[i], true)) return fail(r);
  // The last acknowledgement set the completion event; a terminal that never
  // counts them all is given the reply time, not for ever.
  const int32_t r = port.WaitReply(done, kLane);
  rx.ResetEvent(kMsgAckEvent);
  return r;
}

int32_t MSGRegister(CInbox& inbox, HXWND window) { return inbox.Register(window); }

int32_t MSGUnRegister(CInbox& inbox) {
  inbox.UnRegister();
  return 0;
}

int32_t MSGGetData(CInbox& inbox, int32_t* kind, char* t1, char* t2, char* t3, char* data) {
  return inbox.TakeLatest(kind, t1, t2, t3, data);
}

int32_t MSGGetDataEx(CInbox& inbox, int32_t* kind, char* t1, char* t2, char* t3, char* data, int32_t index) {
  return inbox.Take(index, kind, t1, t2, t3, data);
}

}  // namespace hx
