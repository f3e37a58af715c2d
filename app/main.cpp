// Kuvo's entry point: a hook process for the coding agent, or the assistant.

#include "app/claude/gancho.hpp"
#include "app/main/arranque.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    if (auto evento = kuvo::claude::evento_de_argumentos({argv, static_cast<std::size_t>(argc)}))
        return kuvo::claude::ejecutar_gancho(*evento);
    int codigo = kuvo::main::arrancar({argv, static_cast<std::size_t>(argc)});
    // Threads that never wait on the loops' end (the keyboard, the log writer) may still run:
    // leave without tearing down the state they use.
    std::_Exit(codigo);
}
