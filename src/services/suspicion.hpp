#pragma once
// Which origin a service belongs to and why it deserves a second look. Two strong signs (an
// executable in a folder the user can write to, a name that imitates a Windows component)
// decide the "review" category; the soft signs only add context to a flagged service. Pure
// functions of the service's fields and of a folder list built once per collection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondra::services {

struct ServiceFacts {
  std::string_view name;
  std::optional<std::string_view> image_path;  // the whole command line as Windows stores it
  std::optional<std::string_view> account;
  std::uint32_t start_mode_code = 255;  // 2 is automatic start
  std::optional<std::string_view> publisher;
};

struct Classification {
  std::vector<std::string> reasons;
  std::string category;  // "system", "user", "review" or "unknown"
  bool is_user_service = false;
};

Classification classify_service(const ServiceFacts& service, const std::vector<std::string>& folders);

// The folders a user can write to, normalised, first occurrence kept: LocalAppData,
// RoamingAppData, the profile, its Downloads and AppData, then TEMP and TMP.
std::vector<std::string> user_writable_folders();

// The list from its raw entries in that order (an absent entry left out).
std::vector<std::string> writable_folder_list(const std::vector<std::optional<std::string>>& entries);

std::string executable_from_image_path(std::string_view image_path);
std::string normalize_service_path(std::string_view path);
std::optional<std::string> match_user_writable_folder(const std::vector<std::string>& folders,
                                                      std::string_view executable);
bool is_exempt_user_path(std::string_view executable);
std::optional<std::string> find_lookalike_system_exe(std::string_view executable);
bool is_system_account(std::optional<std::string_view> account);
bool is_user_account(std::optional<std::string_view> account);
bool is_per_user_service_name(std::string_view name);

}  // namespace ondra::services
