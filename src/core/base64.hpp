#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondra::core {

// Standard Base64 (RFC 4648 alphabet) with its "=" padding; nothing for any other input.
std::optional<std::string> decode_base64(std::string_view text);

// The standard Base64 text of the bytes, padded with "=".
std::string encode_base64(std::string_view bytes);

}  // namespace ondra::core
