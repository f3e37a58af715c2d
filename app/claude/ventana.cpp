/*
 * Matches executable names exactly against "claude", both to tell whether that program owns the
 * front window and to raise the first of its visible windows.
 */
#include "app/claude/ventana.hpp"

#include "app/win.hpp"
#include "plataforma/escritorio.hpp"

namespace kuvo::claude {

namespace {
constexpr const char* CLAUDE = "claude";
}

bool claude_delante() {
    auto e = plataforma::escritorio::actual();
    if (!e) return false;
    return win::exe_de_ventana(e->ventana_delante()) == CLAUDE;
}

void claude_mostrar() {
    for (const auto& v : win::ventanas_visibles()) {
        if (v.exe != CLAUDE) continue;
        win::traer_al_frente(v.hwnd);
        return;
    }
}

}  // namespace kuvo::claude
