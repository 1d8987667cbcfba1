#pragma once
// Setting and restoring this process's environment variables in tests, on both systems.

#include <cstdlib>
#include <optional>
#include <string>

namespace ondra::test_support {

inline void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

// On Windows an empty value removes the variable, which is as close as its C library comes.
inline void unset_environment(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

inline std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets (or, without a value, removes) one variable for the scope, then puts back what was.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(environment(name_)) {
    value ? set_environment(name_, *value) : unset_environment(name_);
  }
  ~ScopedEnvironment() { saved_ ? set_environment(name_, *saved_) : unset_environment(name_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace ondra::test_support
