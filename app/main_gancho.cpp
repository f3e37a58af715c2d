// The coding agent's hook as an executable of its own: Claude Code starts it before and after every
// tool call, so it links only the hook's code and starts in about the time of an empty program.

#include "app/claude/gancho.hpp"

int main(int argc, char** argv) {
    auto evento = kuvo::claude::evento_de_argumentos({argv, static_cast<std::size_t>(argc)});
    return evento ? kuvo::claude::ejecutar_gancho(*evento) : 0;
}
