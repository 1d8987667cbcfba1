/*
 * Lowercases UTF-8 by way of UTF-16, asking the system for the result's length before converting.
 */
#include "platform/text_case.hpp"

#include <windows.h>

#include "core/text.hpp"

namespace ondra::platform {

// Linguistic casing of the invariant locale: the same mapping whatever the user's language.
std::string lower_case_full(std::string_view utf8) {
  const std::u16string text = core::utf8_to_utf16(utf8);
  if (text.empty()) return {};
  const auto* source = reinterpret_cast<LPCWSTR>(text.data());
  const int length = static_cast<int>(text.size());
  constexpr DWORD kFlags = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;
  const int needed = ::LCMapStringEx(LOCALE_NAME_INVARIANT, kFlags, source, length, nullptr, 0, nullptr, nullptr, 0);
  // A failed sizing call gives the text back with its case unchanged, not an error.
  if (needed <= 0) return core::utf16_to_utf8(text);
  // The source length is explicit and counts no terminator, so `needed` is exactly the result's
  // units.
  std::u16string lowered(static_cast<std::size_t>(needed), u'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, kFlags, source, length, reinterpret_cast<LPWSTR>(lowered.data()), needed,
                  nullptr, nullptr, 0);
  return core::utf16_to_utf8(lowered);
}

}  // namespace ondra::platform
