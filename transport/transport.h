// Our transport library: real links over TCP (WiFi), serial lines and USB
// serial devices, behind the library's transport interface. The values below
// are what terminals, tools and tests can rely on (README: Transport conventions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hexlane/hexlane.h"
#include "link/itransport.h"

namespace hxt {

// Link kinds of OpenLink.
constexpr int32_t kKindSerial1 = 1;
constexpr int32_t kKindSerial2 = 2;
constexpr int32_t kKindWifi = 3;
constexpr int32_t kKindUsb = 4;

// Transport error codes: the library's link codes of the public list.
constexpr int32_t kErrCannotOpen = HX_ERR_LINK_OPEN;
constexpr int32_t kErrBadParameter = HX_ERR_LINK_PARAM;
constexpr int32_t kErrLinkLost = HX_ERR_LINK_LOST;
constexpr int32_t kErrWriteFailed = HX_ERR_LINK_WRITE;
constexpr int32_t kErrReadFailed = HX_ERR_LINK_READ;
constexpr int32_t kErrUnknownHandle = HX_ERR_LINK_HANDLE;
constexpr int32_t kErrListenerExists = HX_ERR_LINK_LISTENER;
constexpr int32_t kErrBufferFull = HX_ERR_SEND_BUFFER_FULL;

// GetCommunErrStat's command code for a lost link: it wakes every transfer waiter.
constexpr int32_t kLinkErrorCommand = 153;

// Handles: the listener is 0x9000, accepted connections count up from 0x9001,
// serial and USB links from 0x40000001; none is reused while the library is loaded.
constexpr int32_t kFirstAcceptedHandle = 0x9001;
constexpr int32_t kFirstLineHandle = 0x40000001;

constexpr int32_t kHeaderLen = 17;
constexpr int32_t kMaxPacketLen = 0xFFFF;              // the length field is 16 bits
constexpr std::size_t kSendBufferPackets = 64;         // queued packets per link
constexpr std::size_t kRecentPackets = 64;             // sent packets kept for resends
constexpr std::size_t kRecentMessageBytes = 4u << 20;  // the current message, kept up to this
constexpr std::size_t kRecvBufferBytes = 1u << 20;     // received bytes buffered per link

// The process-wide transport instance.
hx::ITransport& DefaultTransport();

}  // namespace hxt
