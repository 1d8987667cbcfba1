#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondra::core {

// Standard Base64 (RFC 4648 alphabet) with its "=" padding; nothing for any other input.
std::optional<std::string> decode_base64(std::string_view text);

// Base64 as programs write it in the wild: the standard or the URL-safe alphabet ("-" and
// "_"), with its "=" padding or without; nothing for anything else.
std::optional<std::string> decode_base64_any_form(std::string_view text);

// The standard Base64 text of the bytes, padded with "=".
std::string encode_base64(std::string_view bytes);

}  // namespace ondra::core
