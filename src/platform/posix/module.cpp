// Run-time binding through the dynamic loader.
#include "platform/module.h"

#include <dlfcn.h>

namespace hx {

void* LoadModule(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

void* ModuleSymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

}  // namespace hx
