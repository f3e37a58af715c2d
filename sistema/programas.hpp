#pragma once
// Running a desktop's own tools: an argument vector (never a shell line), standard input from
// /dev/null, errors thrown away, and a bounded wait after which the program is killed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::sistema::programas {

struct Salida {
    int codigo = -1;    // the exit code; -1 when a signal ended it
    std::string texto;  // what it wrote on standard output (only when asked for)
};

// The program's full path when it is on PATH.
std::optional<std::string> buscar(std::string_view nombre);

// Runs `argv` (its first item a path or a name on PATH) and waits at most `plazo` for it to end.
// Errors: the program cannot be started, or it overran its time (it is then killed).
Resultado<Salida> ejecutar(const std::vector<std::string>& argv, std::chrono::milliseconds plazo,
                           bool capturar = false);

}  // namespace kuvo::sistema::programas
