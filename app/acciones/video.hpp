#pragma once
// Playing a video by its words: the first video of the video site's results page, opened in the
// browser, or the results page itself when none is found.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"

namespace kuvo::http {
struct Cliente;
}

namespace kuvo::acciones {

// The tool poner_video: "Puse «…» en YouTube", or "Abrí la búsqueda de «…» en YouTube" when the
// page names no video. Blocking: one request of at most 8 s, then `abrir` with the address.
Resultado<std::string> poner_video(const http::Cliente& cliente, std::string_view que,
                                   const std::function<Resultado<void>(std::string_view)>& abrir);
Resultado<std::string> poner_video(const http::Cliente& cliente, std::string_view que);

// The first video id of a page, decoded by the charset its Content-Type names (UTF-8 when it names
// none or one no decoder knows); none when the page has none.
std::optional<std::string> primer_video(std::string_view pagina, std::string_view tipo_de_contenido = {});

// The charset a Content-Type value names, without quotes; empty when it names none.
std::string juego_de_caracteres(std::string_view tipo_de_contenido);

}  // namespace kuvo::acciones
