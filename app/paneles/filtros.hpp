#pragma once
// Which installed apps the system prompt leaves out: uninstallers and help, documentation, sample,
// licence and error-report entries, so the model names the programs themselves. The launcher shows
// every app and does not use it.

#include <string_view>

namespace kuvo::paneles {

// The display name, fully lower-cased, holds one of the marker words anywhere (no word bounds, no
// accent folding).
bool es_enlace_de_ayuda(std::string_view nombre);

}  // namespace kuvo::paneles
