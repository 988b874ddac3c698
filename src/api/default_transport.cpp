// Installs our transport library when the shared library is loaded.
#include "link/itransport.h"
#include "transport/transport.h"

namespace {
[[maybe_unused]] const bool g_installed = (hx::SetTransport(&hxt::DefaultTransport()), true);
}
