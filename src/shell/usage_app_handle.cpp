/*
 * Guards one handle with a mutex for setting and reading across threads; an empty handle leaves
 * the cell unfilled.
 */
#include "shell/usage_app_handle.hpp"

#include <mutex>

namespace ondra::shell {

namespace {

std::mutex cell_mutex;
AppHandlePtr cell;

}  // namespace

void set_usage_app_handle(AppHandlePtr app) {
  std::lock_guard lock(cell_mutex);
  if (!cell) cell = std::move(app);
}

AppHandlePtr usage_app_handle() {
  std::lock_guard lock(cell_mutex);
  return cell;
}

}  // namespace ondra::shell
