#pragma once
// The weather: places from the geocoding service, the place of the connection, and the current
// weather with five days of forecast, kept for 20 minutes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ajustes.hpp"
#include "comun/json.hpp"
#include "comun/tiempo.hpp"

namespace kuvo::http {
struct Cliente;
}
namespace kuvo::main {
struct Entrada;
}

namespace kuvo::clima {

// The outside services' base addresses. The program runs with the defaults; tests point them at
// loopback servers.
struct Direcciones {
    std::string geocodificacion = "https://geocoding-api.open-meteo.com";
    // The free geolocation endpoint answers only over plain HTTP.
    std::string ip = "http://ip-api.com";
    std::string pronostico = "https://api.open-meteo.com";
};
void poner_direcciones(Direcciones direcciones);
Direcciones direcciones();

// The geocoding search for a typed name: ".../v1/search?name=…&count=6&language=es&format=json",
// the name percent-encoded.
std::string url_de_busqueda(std::string_view base, std::string_view nombre);

// Up to 6 places whose name matches the text, as a JSON array of Lugar; the empty array, without a
// request, for fewer than 2 characters once trimmed. Blocking.
Resultado<Json> buscar_lugares(const http::Cliente& cliente, std::string_view texto);

// The command clima_buscar: buscar_lugares on the blocking pool with the shared HTTP client.
void clima_buscar(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo);

// The texts of the values that are non-empty JSON strings, in order, untouched; anything else is
// skipped. The place's detail line is its "admin1" and "country" parts joined by ", ".
std::vector<std::string_view> partes_del_nombre(std::span<const Json* const> valores);

// One candidate of a geocoding reply's "results" as a place: none unless "name" is a text and
// "latitude" and "longitude" are numbers. The detail line joins the non-empty texts of "admin1"
// and "country" with ", ".
std::optional<ajustes::Lugar> lugar_de_resultado(const Json& candidato);

// Over the "results" list: the next candidate that makes a place.
std::optional<ajustes::Lugar> siguiente_lugar(const Json& resultados, std::size_t& pos);

// Over a forecast's "daily" object, one day per element of its "time" list:
// {"date", "code", "max", "min", "rain"}, each null where its list is missing or too short.
std::optional<Json> dia_de_pronostico(const Json& diario, std::size_t& dia);

// ---- The current weather ----

// How long a weather result is served from the cache.
inline constexpr std::chrono::seconds VIDA_DEL_TIEMPO{1200};

// ".../json/?lang=es".
std::string url_de_ip(std::string_view base);

// A coordinate as the shortest decimal text that reads back as the same double, never with an
// exponent.
std::string coordenada(double valor);

// ".../v1/forecast?latitude=…&longitude=…&current=…&daily=…&forecast_days=5&timezone=auto", the
// commas of the lists percent-encoded.
std::string url_de_pronostico(std::string_view base, double lat, double lon);

// The Spanish text of a WMO weather code; "" for a code without one.
std::string_view condicion(std::int64_t codigo);

// The result the panels get from a forecast reply:
// {temp_c, condition, code, is_day, city, feels_c, humidity, wind_kmh, days}.
Json resultado_del_tiempo(const Json& respuesta, std::string_view ciudad);

// The place found from the connection's address.
struct LugarAutomatico {
    double lat = 0;
    double lon = 0;
    std::string ciudad;
};

// The two caches, each behind its own lock, never held across a request. The program uses one
// for the whole run; tests make their own.
struct Caches {
    struct Guardado {
        std::chrono::steady_clock::time_point cuando;
        Json resultado;
    };
    std::mutex cerrojo_tiempo;
    std::optional<Guardado> tiempo;
    std::mutex cerrojo_lugar;
    std::optional<LugarAutomatico> lugar;
};
Caches& caches();

// Forgets the weather result (not the place of the connection), so the next request fetches anew.
void vaciar_cache(Caches& c);
void vaciar_cache();

// The weather for the settings' place, or the place of the connection when none is set. A valid
// cached result is answered without a request; a failed call writes no cache. Blocking.
Resultado<Json> tiempo_ahora(const http::Cliente& cliente, const std::optional<ajustes::Lugar>& lugar, Caches& c,
                             const Reloj& reloj);

// The command weather_now: tiempo_ahora on the blocking pool with the stored place.
void weather_now(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo);

// In test mode, the services' addresses from KUVO_GEOCODIFICACION, KUVO_IPAPI and KUVO_METEO.
void destinos_de_prueba();

}  // namespace kuvo::clima
