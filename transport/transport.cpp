// Placeholder until the links are built: hands back the transport that opens nothing.
#include "transport/transport.h"

namespace hxt {
hx::ITransport& DefaultTransport() { return hx::Transport(); }
}  // namespace hxt
