// Kuvo's entry point: a hook process for the coding agent, or the assistant.

#include "app/main/arranque.hpp"

int main(int argc, char** argv) {
    if (auto evento = kuvo::main::evento_de_argumentos({argv, static_cast<std::size_t>(argc)})) {
        // The hook process comes with the coding-agent bridge; until then a hook call has nothing
        // to forward and ends at once, printing nothing, as it does outside Claude's desktop app.
        return 0;
    }
    return kuvo::main::arrancar({argv, static_cast<std::size_t>(argc)});
}
