// Loading the shared library: install our transport, then construct the
// application object. The transport is made first so that it outlives the
// application object, whose destruction closes ports still open.
#include "api/app.h"
#include "link/itransport.h"
#include "transport/transport.h"

namespace {
[[maybe_unused]] const bool g_loaded = (hx::SetTransport(&hxt::DefaultTransport()), hx::theApp(), true);
}
