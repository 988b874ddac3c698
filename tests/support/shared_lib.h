// Loading a fresh copy of the built library in a test: dlopen on POSIX,
// LoadLibrary on Windows.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hxtest {

// Owns one library handle. Copying is deleted because two owners would each release it.
class SharedLib {
 public:
  explicit SharedLib(const char* path) {
#ifdef _WIN32
    handle_ = LoadLibraryA(path);
    if (!handle_) error_ = "LoadLibrary failed, error " + std::to_string(GetLastError());
#else
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
    // RTLD_LOCAL keeps this copy's symbols from resolving those of libraries loaded later.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
#endif
  }
  ~SharedLib() { Unload(); }
  SharedLib(const SharedLib&) = delete;
  SharedLib& operator=(const SharedLib&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Error() const { return error_; }

  // F must be a pointer type. Null means either no library or no such name.
  template <typename F>
  F Symbol(const char* name) const {
    if (!handle_) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
#else
    return reinterpret_cast<F>(dlsym(handle_, name));
#endif
  }

  // Clearing the handle makes a repeated call, or the destructor afterwards, do nothing. Pointers
  // obtained from Symbol must not be used after this.
  void Unload() {
    if (!handle_) return;
#ifdef _WIN32
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }

 private:
#ifdef _WIN32
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
  std::string error_;
};

}  // namespace hxtest
