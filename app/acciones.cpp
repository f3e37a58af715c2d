/*
 * Drops characters that file names cannot hold and walks a control list for names not met before.
 * The two functions are independent and keep no state; the caller holds the walk's position.
 */
#include "app/acciones.hpp"

#include "app/texto.hpp"

namespace kuvo::acciones {

std::string limpiar_nombre_de_archivo(std::string_view texto, std::size_t n) {
    std::string salida;
    std::size_t i = 0;
    std::size_t guardados = 0;
    while (i < texto.size() && guardados < n) {
        // Moves i forward, so dropped characters are consumed without counting towards n: "a/b:c"
        // with n = 2 gives "ab".
        const char32_t c = texto::siguiente_caracter(texto, i);
        switch (c) {
            case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
                continue;
            default:
                break;
        }
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        texto::anadir_caracter(salida, c);
        ++guardados;
    }
    return salida;
}

std::optional<std::string> siguiente_control_nuevo(const std::vector<ControlLeido>& controles,
                                                   const std::set<ParDeControl>& vistos, std::size_t& pos) {
    while (pos < controles.size()) {
        // pos advances before the tests, so the next call resumes after the control returned.
        const ControlLeido& c = controles[pos++];
        if (c.tipo == "texto") continue;
        if (vistos.contains(ParDeControl(c.tipo, c.nombre))) continue;
        return "«" + c.nombre + "»";
    }
    return std::nullopt;
}

}  // namespace kuvo::acciones
