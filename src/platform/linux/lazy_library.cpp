#include "platform/linux/lazy_library.hpp"

#include <dlfcn.h>

namespace ondra::platform {

namespace {

std::string loader_text(const char* fallback) {
  const char* text = ::dlerror();
  return text ? text : fallback;
}

}  // namespace

void* open_library(const char* soname, std::string& failure) {
  // Local: the library's symbols do not take part in resolving anyone else's.
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) failure = loader_text(soname);
  return handle;
}

void close_library(void* handle) { ::dlclose(handle); }

void* LibrarySymbols::find(const char* name) {
  ::dlerror();  // a null symbol is only a failure when the loader says so
  void* address = ::dlsym(handle_, name);
  if (address) return address;
  if (missing_.empty()) missing_ = loader_text(name);
  return nullptr;
}

}  // namespace ondra::platform
