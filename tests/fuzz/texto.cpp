// The text helpers over any bytes: none may fail, and each keeps its promise about characters.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/adjunto/office.hpp"
#include "app/claude/gancho.hpp"
#include "app/voz/voz.hpp"
#include "comun/json.hpp"
#include "comun/texto.hpp"
#include "fuzz.hpp"

using namespace kuvo;

namespace {

std::size_t contar(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) texto::siguiente_caracter(s, i);
    return n;
}

void bien_formado(const std::string& s, const char* que) { fuzz::exigir(claude::es_utf8(s), que); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view t = fuzz::como_texto(datos, n);
    const std::size_t caracteres = contar(t);
    const bool valido = claude::es_utf8(t);

    // The two UTF-8 checks of the program agree, and repairing touches only malformed text.
    const std::string reparado = texto::reparar_utf8(t);
    bien_formado(reparado, "texto: reparar_utf8 dejó bytes que no son UTF-8");
    fuzz::exigir(valido == (reparado == t), "texto: reparar_utf8 cambió texto válido o dejó texto malo");
    fuzz::exigir(valido == (adjunto::prefijo_utf8_valido(t) == t.size()), "texto: los dos juicios de UTF-8 no coinciden");
    fuzz::exigir(contar(reparado) == caracteres, "texto: reparar_utf8 cambió el número de caracteres");
    if (valido) fuzz::exigir(adjunto::caracteres(t) == caracteres, "texto: las dos cuentas de caracteres no coinciden");

    // Cutting keeps the first characters and never more.
    const std::size_t corte = n ? datos[0] % 64 : 0;
    const std::string cortado = texto::cortar(t, corte);
    bien_formado(cortado, "texto: cortar dejó bytes que no son UTF-8");
    fuzz::exigir(contar(cortado) == std::min(corte, caracteres), "texto: cortar dio otro número de caracteres");
    fuzz::exigir(reparado.starts_with(cortado), "texto: cortar no dio el principio del texto");

    // Outside text made safe to quote: one character for one.
    const std::string fuera = voz::texto_de_fuera(t);
    bien_formado(fuera, "texto: texto_de_fuera dejó bytes que no son UTF-8");
    fuzz::exigir(contar(fuera) == caracteres, "texto: texto_de_fuera cambió el número de caracteres");
    fuzz::exigir(fuera.find_first_of("[]\n\r") == std::string::npos, "texto: texto_de_fuera dejó un corchete o un salto");

    std::u32string puntos(n / 4, U'\0');
    std::memcpy(puntos.data(), datos, puntos.size() * 4);
    for (const std::string& s : {texto::minusculas(t), texto::simplificar(t), texto::quitar_tildes(t),
                                 texto::de_caracteres(puntos)})
        bien_formado(s, "texto: un ayudante dejó bytes que no son UTF-8");
    fuzz::exigir(contar(texto::simplificar(t)) == caracteres, "texto: simplificar cambió el número de caracteres");
    fuzz::exigir(contar(texto::quitar_tildes(t)) == caracteres, "texto: quitar_tildes cambió el número de caracteres");

    // Trimming gives a part of the text, and both trims agree on well-formed text.
    const std::string_view recortado = texto::recortar(t);
    fuzz::exigir(recortado.data() >= t.data() && recortado.data() + recortado.size() <= t.data() + t.size(),
                 "texto: recortar salió del texto");
    if (valido) fuzz::exigir(claude::recortar_blancos(t) == recortado, "texto: los dos recortes no coinciden");
    (void)claude::recortar_blancos(t);

    // The text written as JSON reads back as the repaired text.
    auto leido = json::leer(json::escribir(Json(std::string(t))));
    fuzz::exigir(leido && leido->is_string() && leido->get<std::string>() == reparado,
                 "texto: el JSON escrito no se lee como el texto reparado");
    return 0;
}
