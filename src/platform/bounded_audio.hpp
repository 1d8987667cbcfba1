#pragma once
// An audio system whose own calls cannot be bounded (Core Audio's) made to keep the caller's
// deadline: every call of a connection runs, in order, on one thread of the connection's own,
// and the caller waits for it only until the deadline. A call still running then is left to
// finish on that thread; the connection answers `silent_text` from then on, and the thread
// ends, taking the system with it, whenever that call returns.

#include <memory>
#include <string>

#include "platform/audio.hpp"

namespace ondra::platform {

std::unique_ptr<AudioSystem> bounded_audio_system(std::unique_ptr<AudioSystem> inner, std::string silent_text);

}  // namespace ondra::platform
