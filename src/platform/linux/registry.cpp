#include "platform/registry.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/registry_emulated.hpp"

namespace ondra::platform {

// This machine has no registry: the emulated one, from the seed file that the environment
// names (tests and end-to-end runs), else empty.
Registry& system_registry() {
  static EmulatedRegistry* const registry = [] {
    const char* seed = std::getenv("ONDRA_EMULATED_REGISTRY");
    if (!seed || !*seed) return new EmulatedRegistry();
    auto opened = EmulatedRegistry::open_seed_file(seed);
    if (opened) return opened->release();
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return new EmulatedRegistry();
  }();
  return *registry;
}

}  // namespace ondra::platform
