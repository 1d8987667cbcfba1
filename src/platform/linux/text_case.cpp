#include "platform/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ondra::platform {

std::string lower_case_full(std::string_view utf8) {
  // The root locale keeps the mapping the same whatever the user's language.
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  lowered.reserve(utf8.size());
  text.toUTF8String(lowered);
  return lowered;
}

}  // namespace ondra::platform
