#pragma once
// A tool's answer made readable before it is parsed or shown: the text a console would show
// (its control sequences removed), PowerShell's error stream as its messages, and the part of
// an answer that was cut at its output cap that is still whole.

#include <string>
#include <string_view>

namespace ondra::core {

// The text without the control sequences a tool draws a console with (CSI "ESC [" ... final
// byte, OSC "ESC ]" ... BEL or "ESC \", and the two-character escapes). A move of the cursor
// to the line's start (CSI G with no column, 0 or 1) is kept as a carriage return, since it
// redraws the line as one would.
std::string console_text(std::string_view text);

// PowerShell's error stream written as CLIXML ("#< CLIXML" and one <Objs> document) read as
// its error messages, each string of an error record with its escapes turned back ("&lt;",
// "_x000D__x000A_"); progress records, which carry no message, leave nothing. Text before the
// marker is kept; text without the marker is answered as it is.
std::string powershell_error_text(std::string_view text);

// The text up to and including its last line feed; nothing when it holds none. What a cut
// answer holds of whole lines: what follows the last line feed is a line the cut went through.
std::string_view whole_lines(std::string_view text);

}  // namespace ondra::core
