#pragma once
// The console's OEM code page: the one Windows console tools write to a pipe in (sc.exe,
// reg.exe, taskkill.exe), and so the one core::tool_output_text decodes their output with.

namespace ondra::core::os {

// GetOEMCP on Windows (850 on a Brazilian Windows, 437 on an American one). This machine's
// tools write UTF-8; 850 stands in, so the bytes recorded from a Brazilian Windows read here
// as they do there.
unsigned console_oem_code_page();

}  // namespace ondra::core::os
