#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/linux/lazy_library.hpp"

namespace ondra::platform {

namespace {

// libsecret is opened when the store is first made ready, so a start that never reads a key
// does not load it. GLib's own calls come from GIO, which the program links anyway.
// clang-format off
#define SECRET_CALLS(X) \
  X(secret_service_get_sync) \
  X(secret_password_lookup_sync) \
  X(secret_password_store_sync) \
  X(secret_password_clear_sync) \
  X(secret_password_free) \
  X(secret_service_search_sync) \
  X(secret_item_get_locked)
// clang-format on

struct SecretCalls {
  SECRET_CALLS(ONDRA_LIBRARY_CALL)
};

const SecretCalls* libsecret() {
  static LazyLibrary<SecretCalls> library(
      "libsecret-1.so.0", [](LibrarySymbols& symbols, SecretCalls& calls) { SECRET_CALLS(ONDRA_BIND_CALL) });
  return library.get();
}

// The generic schema that secret-tool and other programs use, so an entry is found by its
// "service" and "username" attributes whichever program wrote it.
const SecretSchema* generic_schema() {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Runs one blocking Secret Service call with a cancellable that is cancelled once the bound
// has passed, so a service that takes the request and never answers costs one failure, not
// a worker (D-Bus alone would wait 25 s, or for ever for calls without a time-out).
template <class F>
auto within_bound(F call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, kCredentialStoreBound, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

// What a failed call of the Secret Service means for the user. A locked collection is told
// by the service's own error name; a call cancelled at its bound took the request and did
// not answer.
SecretProblem problem_of(const GError* error) {
  if (!error) return SecretProblem::failed;
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return SecretProblem::failed;
  const std::string_view message = error->message ? error->message : "";
  if (message.find("IsLocked") != std::string_view::npos || message.find("locked") != std::string_view::npos)
    return SecretProblem::locked;
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return SecretProblem::no_store;
  return SecretProblem::failed;
}

class SecretServiceStore final : public CredentialStore {
 public:
  bool ensure_ready() override {
    std::call_once(once_, [this] {
      calls_ = libsecret();
      if (!calls_) return;  // no library: no store, as when no keyring answers
      if (!has_session_bus()) {
        ready_problem_ = SecretProblem::no_session;
        return;
      }
      GError* error = nullptr;
      SecretService* service = within_bound([&](GCancellable* cancellable) {
        return calls_->secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
      });
      ready_ = service != nullptr;
      // Short of a hung service (cancelled at its bound), a bus that cannot reach one has none.
      if (!ready_)
        ready_problem_ = error && problem_of(error) != SecretProblem::failed ? problem_of(error)
                         : error && error->domain == G_IO_ERROR              ? SecretProblem::failed
                                                                             : SecretProblem::no_store;
      if (service) g_object_unref(service);
      if (error) g_error_free(error);
    });
    return ready_;
  }

  std::optional<std::string> read_secret(std::string_view service, std::string_view user) override {
    return lookup_secret(service, user).secret;
  }

  SecretLookup lookup_secret(std::string_view service, std::string_view user) override {
    if (!ensure_ready()) return {std::nullopt, ready_problem_};
    const std::string service_text(service), user_text(user);
    GError* error = nullptr;
    gchar* secret = within_bound([&](GCancellable* cancellable) {
      return calls_->secret_password_lookup_sync(generic_schema(), cancellable, &error, "service", service_text.c_str(),
                                                 "username", user_text.c_str(), nullptr);
    });
    SecretLookup lookup;
    if (secret) {
      lookup = {std::string(secret), SecretProblem::none};
      calls_->secret_password_free(secret);
    } else {
      lookup.problem = error ? problem_of(error) : SecretProblem::missing;
    }
    if (error) g_error_free(error);
    // A locked entry reads as none when no prompt can unlock it: told apart by a search that
    // does not unlock.
    if (lookup.problem == SecretProblem::missing && entry_is_locked(service_text, user_text))
      lookup.problem = SecretProblem::locked;
    return lookup;
  }

  bool entry_is_locked(const std::string& service, const std::string& user) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
    GError* error = nullptr;
    GList* items = within_bound([&](GCancellable* cancellable) {
      return calls_->secret_service_search_sync(nullptr, generic_schema(), attributes, SECRET_SEARCH_ALL, cancellable,
                                                &error);
    });
    bool locked = false;
    for (GList* item = items; item; item = item->next)
      locked = locked || calls_->secret_item_get_locked(static_cast<SecretItem*>(item->data));
    g_list_free_full(items, g_object_unref);
    if (error) g_error_free(error);
    g_hash_table_unref(attributes);
    return locked;
  }

  bool write_secret(std::string_view service, std::string_view user, std::string_view secret) override {
    if (!ensure_ready()) return false;
    const std::string service_text(service), user_text(user), secret_text(secret);
    const std::string label = user_text + "." + service_text;
    GError* error = nullptr;
    const gboolean stored = within_bound([&](GCancellable* cancellable) {
      return calls_->secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                secret_text.c_str(), cancellable, &error, "service",
                                                service_text.c_str(), "username", user_text.c_str(), nullptr);
    });
    if (error) g_error_free(error);
    return stored == TRUE;
  }

  CredentialDelete delete_secret(std::string_view service, std::string_view user) override {
    if (!ensure_ready()) return CredentialDelete::failed;
    const std::string service_text(service), user_text(user);
    GError* error = nullptr;
    const gboolean removed = within_bound([&](GCancellable* cancellable) {
      return calls_->secret_password_clear_sync(generic_schema(), cancellable, &error, "service", service_text.c_str(),
                                                "username", user_text.c_str(), nullptr);
    });
    if (error) {
      g_error_free(error);
      return CredentialDelete::failed;
    }
    return removed ? CredentialDelete::removed : CredentialDelete::missing;
  }

 private:
  std::once_flag once_;
  bool ready_ = false;
  SecretProblem ready_problem_ = SecretProblem::no_store;
  const SecretCalls* calls_ = nullptr;  // set before ready_, and used only once ready
};

}  // namespace

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace ondra::platform
