#pragma once
// The panels' commands for what plays, the audio devices and the links that leave the program:
// their bodies over the media and sound sources and the openers they are given.

#include <functional>
#include <string_view>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::paneles {

inline constexpr std::string_view DESTINO_RECHAZADO = "solo se abren ajustes del sistema o webs";
inline constexpr std::string_view AJUSTES = "ms-settings:";
inline constexpr std::string_view WEB = "https://";

// Exactly one of the two prefixes, letter case included, nothing before it.
bool destino_permitido(std::string_view destino);

// What opening something outside needs: giving the focus back, opening an address in the browser,
// opening a settings page (without its prefix).
struct Abridores {
    std::function<void()> devolver_foco;
    std::function<Resultado<void>(std::string_view direccion)> abrir_web;
    std::function<Resultado<void>(std::string_view pagina)> abrir_ajustes;
};

// Checks the target, gives the focus back, opens it; "El sistema no pudo abrir " + the target when
// the opening fails.
Resultado<void> abrir_externo(std::string_view destino, const Abridores& a);

// The reply of each command; `sin_fuente` is the rejection while no source is set.
Json media_now();
Resultado<Json> media_cmd(std::string_view palabra, std::string_view sin_fuente);
Resultado<Json> audio_list(std::string_view sin_fuente);
Resultado<Json> audio_default(std::string_view id, std::string_view sin_fuente);
Resultado<Json> isla_musica(std::string_view sin_fuente);

}  // namespace kuvo::paneles
