#pragma once
// Claude's own desktop window: whether it is in front, and bringing it there.

namespace kuvo::claude {

// True when the active window belongs to a program whose executable is named "claude".
bool claude_delante();

// Un-minimises and activates the first listed window of "claude"; nothing when there is none.
void claude_mostrar();

}  // namespace kuvo::claude
