#pragma once
// Libraries that only some features need, opened by their soname when the feature is first
// used instead of linked. A start that never sends a request or touches the sound server then
// does not load libcurl, libpulse or libsecret, nor the dozens of libraries they bring (TLS,
// Kerberos, LDAP, codecs, X11), which was most of the cost of every start. The libraries' own
// headers stay included for their types and constants; their functions are reached through
// pointers of the functions' own types, so a call is checked as a linked call would be.
//
// One list names a library's functions once:
//   #define CURL_CALLS(X) X(curl_easy_init) X(curl_easy_cleanup)
//   struct CurlCalls { CURL_CALLS(ONDRA_LIBRARY_CALL) };
//   LazyLibrary<CurlCalls> curl("libcurl.so.4", [](LibrarySymbols& symbols, CurlCalls& calls) {
//     CURL_CALLS(ONDRA_BIND_CALL)
//   });
//   if (const CurlCalls* calls = curl.get()) calls->curl_easy_init();

#include <mutex>
#include <string>

// A member named as the library's function, of a pointer to that function's type.
#define ONDRA_LIBRARY_CALL(name) decltype(&::name) name = nullptr;
// Points that member at the library's function, within a binding whose parameters are
// `symbols` and `calls`.
#define ONDRA_BIND_CALL(name) symbols(#name, calls.name);

namespace ondra::platform {

// The symbols of an opened library, handed to a binding.
class LibrarySymbols {
 public:
  explicit LibrarySymbols(void* handle) : handle_(handle) {}

  // Points `function` at the library's `name`; a name the library lacks leaves it null and
  // is remembered, and the library counts as unavailable.
  template <class Function>
  void operator()(const char* name, Function& function) {
    function = reinterpret_cast<Function>(find(name));
  }

  // The loader's text for the first name the library lacked; empty when none was missing.
  const std::string& missing() const { return missing_; }

 private:
  void* find(const char* name);

  void* handle_;
  std::string missing_;
};

// The handle of the library `soname`, opened with lazy binding and its symbols kept to
// itself; null with the loader's text in `failure` when it cannot be opened.
void* open_library(const char* soname, std::string& failure);
void close_library(void* handle);

// A set of a library's functions, opened and bound at the first get(), once, whichever thread
// comes first. An opened library stays open for the whole run: the program may hold what its
// functions answered (a theme, a global init) until it ends.
template <class Calls>
class LazyLibrary {
 public:
  using Binding = void (*)(LibrarySymbols&, Calls&);

  LazyLibrary(const char* soname, Binding bind) : soname_(soname), bind_(bind) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Every function of the set, or null when the library or one of its functions is missing:
  // the feature then fails as it does when its service is not there.
  const Calls* get() {
    std::call_once(once_, [this] { ready_ = load(); });
    return ready_ ? &calls_ : nullptr;
  }

  // Why get() answers null ("libx.so.1: cannot open shared object file: …"); empty once the
  // library is ready.
  const std::string& failure() {
    get();
    return failure_;
  }

 private:
  bool load() {
    void* handle = open_library(soname_, failure_);
    if (!handle) return false;
    LibrarySymbols symbols(handle);
    bind_(symbols, calls_);
    if (symbols.missing().empty()) return true;
    failure_ = symbols.missing();
    calls_ = Calls{};
    close_library(handle);
    return false;
  }

  const char* soname_;
  Binding bind_;
  std::once_flag once_;
  bool ready_ = false;
  Calls calls_{};
  std::string failure_;
};

}  // namespace ondra::platform
