/*
 * Hands an address to xdg-open as a detached process once the scope has allowed it; a refusal
 * starts nothing.
 */
#include "shell/opener.hpp"

#include "core/child_process.hpp"
#include "shell/app_config.hpp"

namespace ondra::shell {

core::Status open_url(const std::vector<std::string>& scope, std::string_view url) {
  if (!opener_allows(scope, url)) return core::fail("url not allowed by the opener scope");
  return core::spawn_detached(core::hidden_command("xdg-open", {std::string(url)}));
}

}  // namespace ondra::shell
