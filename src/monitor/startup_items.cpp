/*
 * Answers the start-up count with a failure, never with a number.
 */
#include "monitor/startup_items.hpp"

namespace ondra::monitor {

core::Result<std::uint32_t> count_startup_items() {
  return core::fail("O inventário de inicialização ainda não faz parte desta versão");
}

}  // namespace ondra::monitor
