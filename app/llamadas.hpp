#pragma once
// Call recording and its transcription.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kuvo::llamadas {

// The next word of the text from byte `pos`: a maximal run of letters and numbers, unchanged.
std::optional<std::string> siguiente_palabra(std::string_view texto, std::size_t& pos);

}  // namespace kuvo::llamadas
