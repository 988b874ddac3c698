// Our transport library: real links over TCP (WiFi), serial lines and USB
// serial devices, behind the library's transport interface.
#pragma once

#include "link/itransport.h"

namespace hxt {

// The process-wide transport instance.
hx::ITransport& DefaultTransport();

}  // namespace hxt
