#pragma once
// The process and its windows as the desktop sees them.

namespace kuvo::win {

// Raises the process's priority above normal; a failure is only written to the error stream.
// Linux has no per-process power throttling to switch off.
void quitar_modo_eficiencia();

}  // namespace kuvo::win
