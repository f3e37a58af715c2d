#pragma once
// Diagnostic lines on the standard error stream: one write() per line, so lines from several
// threads never interleave. Never a secret in a line.

#include <string_view>

namespace kuvo::diag {

// Writes the text and a line feed.
void linea(std::string_view texto);

// Writes "componente: texto" and a line feed ("voz: …").
void linea(std::string_view componente, std::string_view texto);

}  // namespace kuvo::diag
