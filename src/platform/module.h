// Libraries bound at run time: the library file looked for beside the module
// that holds this code first, then on the system's usual search path.
#pragma once

namespace hx {

// The loaded library, or null when it is not found. It stays loaded.
void* LoadModule(const char* fileName);
// The address of an exported symbol, or null.
void* ModuleSymbol(void* module, const char* name);

}  // namespace hx
