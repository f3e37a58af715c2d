#pragma once
// The live session with the speech model.

#include <cstddef>
#include <optional>
#include <string>

#include "app/comun/json.hpp"

namespace kuvo::live {

// One tool call of a tool-call message.
struct LlamadaDeFuncion {
    std::string id;
    std::string name;  // the tool's name
    Json args;
};

// Over the "functionCalls" list: the next call. "id" and "name" are empty unless texts; "args" is
// copied whatever its type when the call has it, else an empty object.
std::optional<LlamadaDeFuncion> leer_llamada(const Json& llamadas, std::size_t& pos);

}  // namespace kuvo::live
