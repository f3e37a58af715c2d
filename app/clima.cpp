/*
 * Builds request addresses for the geocoding, connection-place and forecast services, and turns
 * their JSON replies into places and one weather object. A weather call first tries the cached
 * result, then settles the place, then fetches and reshapes the forecast. Replies are judged by
 * their content and not by their HTTP status, so the field readers turn missing or odd values into
 * null or a default. Both commands hand their blocking work to a worker and deliver through the
 * callback. The base addresses and the caches are shared by all calls.
 */
#include "app/clima.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "app/claves.hpp"
#include "app/curl.hpp"
#include "app/estado/estado.hpp"
#include "app/http.hpp"
#include "app/main/despacho.hpp"
#include "comun/texto.hpp"

namespace kuvo::clima {

namespace {

// Shared by every request; each one reads the addresses anew, so a change applies from the next
// request on.
estado::Celda<Direcciones> DIRECCIONES_EN_USO;

// Counts characters and not bytes, since siguiente_caracter moves i past a whole character: "ñ" is
// two bytes but counts as 1, and so is too short for a search.
std::size_t caracteres(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) texto::siguiente_caracter(s, i);
    return n;
}

}  // namespace

void poner_direcciones(Direcciones d) { DIRECCIONES_EN_USO.poner(std::move(d)); }

Direcciones direcciones() { return DIRECCIONES_EN_USO.leer(); }

std::string url_de_busqueda(std::string_view base, std::string_view nombre) {
    std::string url(base);
    url += "/v1/search?name=";
    // The typed text must stay one parameter value, whatever "&", "#" or "=" it holds.
    if (const curl::Biblioteca* b = curl::biblioteca()) {
        // The escaped text is allocated by curl and must be released with curl's own free, which
        // the deleter does. When the library or the escaping fails, the parameter stays empty and
        // the raw text never enters the address.
        std::unique_ptr<char, void (*)(void*)> codificado(
            b->easy_escape(nullptr, nombre.data(), static_cast<int>(nombre.size())), b->free);
        if (codificado) url += codificado.get();
    }
    url += "&count=6&language=es&format=json";
    return url;
}

Resultado<Json> buscar_lugares(const http::Cliente& cliente, std::string_view texto) {
    const std::string_view nombre = kuvo::texto::recortar(texto);
    if (caracteres(nombre) < 2) return Json::array();
    // The status is not looked at: an error page without "results" is no places.
    auto respuesta = http::get(cliente, url_de_busqueda(direcciones().geocodificacion, nombre));
    if (!respuesta) return fallo(std::move(respuesta.error()));
    auto valor = json::leer(respuesta->cuerpo);
    if (!valor) return fallo(std::move(valor.error()));
    // An empty array is a valid answer here; only a failed request or a reply that is not JSON
    // becomes an error.
    Json lugares = Json::array();
    std::size_t pos = 0;
    while (auto lugar = siguiente_lugar(json::campo(*valor, "results"), pos)) lugares.push_back(lugar->a_json());
    return lugares;
}

void clima_buscar(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo) {
    // The job may run after this call has returned, so it captures the client and the text by
    // value and not the entrada reference.
    estado::bloqueante([cliente = entrada.estado->cliente, texto = entrada.arg<std::string>(0)] {
        return buscar_lugares(cliente, texto);
    }, std::move(listo));
}

// The views point into the strings of the given values, so those values must outlive the returned
// list.
std::vector<std::string_view> partes_del_nombre(std::span<const Json* const> valores) {
    std::vector<std::string_view> partes;
    for (const Json* v : valores)
        if (v->is_string() && !v->get_ref<const std::string&>().empty()) partes.push_back(v->get_ref<const std::string&>());
    return partes;
}

std::optional<ajustes::Lugar> lugar_de_resultado(const Json& candidato) {
    const Json& nombre = json::campo(candidato, "name");
    const Json& lat = json::campo(candidato, "latitude");
    const Json& lon = json::campo(candidato, "longitude");
    if (!nombre.is_string() || !lat.is_number() || !lon.is_number()) return std::nullopt;
    std::string detalle;
    // The order here is the order on screen: "Madrid" and "España" give "Madrid, España". With
    // "admin1" missing the result is just "España", because the separator is added only once there
    // is text before it.
    const std::array<const Json*, 2> partes = {&json::campo(candidato, "admin1"), &json::campo(candidato, "country")};
    for (std::string_view parte : partes_del_nombre(partes)) {
        if (!detalle.empty()) detalle += ", ";
        detalle += parte;
    }
    ajustes::Lugar lugar;
    lugar.nombre = nombre.get<std::string>();
    lugar.detalle = std::move(detalle);
    lugar.lat = lat.get<double>();
    lugar.lon = lon.get<double>();
    return lugar;
}

// Advances pos past rejected candidates too, so repeated calls with the same pos end. With three
// candidates and the second lacking a name, the calls leave pos at 1, then 3, then return none.
std::optional<ajustes::Lugar> siguiente_lugar(const Json& resultados, std::size_t& pos) {
    if (!resultados.is_array()) return std::nullopt;
    while (pos < resultados.size())
        if (auto lugar = lugar_de_resultado(resultados[pos++])) return lugar;
    return std::nullopt;
}

// The "time" list alone decides how many days there are. With five dates and four weather codes,
// the fifth day is still returned, with a null code. The caller starts dia at 0 and passes the
// same variable until none comes back.
std::optional<Json> dia_de_pronostico(const Json& diario, std::size_t& dia) {
    const Json& dias = json::lista(diario, "time");
    if (dia >= dias.size()) return std::nullopt;
    const std::size_t i = dia++;
    // Returns a copy, with the bounds check done per list, because the lists may differ in length.
    auto elemento = [&](const char* clave) -> Json {
        const Json& l = json::lista(diario, clave);
        return i < l.size() ? l[i] : Json(nullptr);
    };
    return Json{{"date", dias[i]},
                {"code", elemento("weather_code")},
                {"max", elemento("temperature_2m_max")},
                {"min", elemento("temperature_2m_min")},
                {"rain", elemento("precipitation_probability_max")}};
}

// ---- The current weather ----

std::string url_de_ip(std::string_view base) {
    std::string url(base);
    url += "/json/?lang=es";
    return url;
}

std::string coordenada(double valor) {
    // Fixed notation needs room for extreme values: the largest double alone has 309 digits before
    // the point.
    char buf[400];
    // to_chars ignores the locale, so the decimal mark is a point even where the system writes a
    // comma: 40.4165 gives "40.4165", and 0.0000001 stays written out.
    auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, fin);
}

std::string url_de_pronostico(std::string_view base, double lat, double lon) {
    std::string url(base);
    url += "/v1/forecast?latitude=";
    url += coordenada(lat);
    url += "&longitude=";
    url += coordenada(lon);
    url += "&current=temperature_2m%2Cweather_code%2Cis_day%2Capparent_temperature%2Crelative_humidity_2m"
           "%2Cwind_speed_10m";
    url += "&daily=weather_code%2Ctemperature_2m_max%2Ctemperature_2m_min%2Cprecipitation_probability_max";
    // The number of days asked for here sets the length of the daily lists, and so how many
    // entries "days" normally has.
    url += "&forecast_days=5&timezone=auto";
    return url;
}

// The views refer to string literals, so they stay valid after the call. The -1 that codigo_de
// gives for an unusable code falls to the default and yields an empty text.
std::string_view condicion(std::int64_t codigo) {
    switch (codigo) {
        case 0: return "Despejado";
        case 1: return "Mayormente despejado";
        case 2: return "Parcialmente nublado";
        case 3: return "Nublado";
        case 45: case 48: return "Niebla";
        case 51: case 53: case 55: return "Llovizna";
        case 56: case 57: return "Llovizna helada";
        case 61: return "Lluvia ligera";
        case 63: return "Lluvia";
        case 65: return "Lluvia fuerte";
        case 66: case 67: return "Lluvia helada";
        case 71: case 73: case 75: case 77: return "Nieve";
        case 80: case 81: case 82: return "Chubascos";
        case 85: case 86: return "Chubascos de nieve";
        case 95: return "Tormenta";
        case 96: case 99: return "Tormenta con granizo";
        default: return "";
    }
}

namespace {

// A finite number as a double (integers too), else null.
Json numero(const Json& objeto, std::string_view clave) {
    const Json& v = json::campo(objeto, clave);
    if (!v.is_number()) return nullptr;
    const double d = v.get<double>();
    // JSON has no way to write infinity or NaN, so such a value becomes null before it reaches the
    // result.
    if (!std::isfinite(d)) return nullptr;
    return d;
}

// A whole number in the signed 64-bit range; -1 otherwise, fractions included.
std::int64_t codigo_de(const Json& v) {
    // The library's is_number_integer is also true for unsigned values, hence the second test. A
    // parsed 3 is stored unsigned and takes the next branch, a parsed -5 takes this one, and 3.0
    // is a float and ends as -1.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    }
    return -1;
}

// Only the integer 0 is night; a missing value or a fraction counts as day.
bool es_de_dia(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    return true;
}

bool valido(const Caches::Guardado& g, std::chrono::steady_clock::time_point ahora) {
    // A clock that went backwards leaves the entry valid.
    return g.cuando > ahora || ahora - g.cuando < VIDA_DEL_TIEMPO;
}

Resultado<LugarAutomatico> buscar_lugar_automatico(const http::Cliente& cliente) {
    // The reply is read whatever its status: a failed lookup says so in its body.
    auto respuesta = http::get(cliente, url_de_ip(direcciones().ip));
    if (!respuesta) return fallo(std::move(respuesta.error()));
    auto valor = json::leer(respuesta->cuerpo);
    if (!valor) return fallo(std::move(valor.error()));
    const Json& lat = json::campo(*valor, "lat");
    const Json& lon = json::campo(*valor, "lon");
    // A lookup that failed on the service's side has no coordinates and ends here as an error, so
    // no place is cached for it.
    if (!lat.is_number() || !lon.is_number()) return fallo("sin ubicación");
    return LugarAutomatico{lat.get<double>(), lon.get<double>(), json::texto(*valor, "city")};
}

}  // namespace

// Always gives an object with the same fields. Without a "current" object the measurements are
// null, the code is -1, the condition is empty and is_day is true, so the panels can rely on the
// keys being there.
Json resultado_del_tiempo(const Json& respuesta, std::string_view ciudad) {
    const Json& actual = json::campo(respuesta, "current");
    const Json& diario = json::campo(respuesta, "daily");
    const std::int64_t codigo = codigo_de(json::campo(actual, "weather_code"));
    Json dias = Json::array();
    std::size_t i = 0;
    while (auto dia = dia_de_pronostico(diario, i)) dias.push_back(std::move(*dia));
    Json r = Json::object();
    r["temp_c"] = numero(actual, "temperature_2m");
    r["condition"] = std::string(condicion(codigo));
    r["code"] = codigo;
    r["is_day"] = es_de_dia(json::campo(actual, "is_day"));
    r["city"] = std::string(ciudad);
    r["feels_c"] = numero(actual, "apparent_temperature");
    r["humidity"] = numero(actual, "relative_humidity_2m");
    r["wind_kmh"] = numero(actual, "wind_speed_10m");
    r["days"] = std::move(dias);
    return r;
}

Caches& caches() {
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static Caches c;
    return c;
}

void vaciar_cache(Caches& c) {
    std::lock_guard g(c.cerrojo_tiempo);
    c.tiempo.reset();
}

void vaciar_cache() { vaciar_cache(caches()); }

// The cached result is not tied to a place: while it is valid it is returned whatever lugar says.
// Code that changes the place must therefore call vaciar_cache, or the previous city's weather is
// served until the entry expires.
Resultado<Json> tiempo_ahora(const http::Cliente& cliente, const std::optional<ajustes::Lugar>& lugar, Caches& c,
                             const Reloj& reloj) {
    {
        // The lock covers only the check and the copy, so a slow request later does not block
        // other callers.
        std::lock_guard g(c.cerrojo_tiempo);
        if (c.tiempo && valido(*c.tiempo, reloj.monotono())) return c.tiempo->resultado;
    }
    LugarAutomatico donde;
    if (lugar) {
        // A place from the settings brings its own name and coordinates, so the connection lookup
        // and its cache are not touched.
        donde = {lugar->lat, lugar->lon, lugar->nombre};
    } else {
        std::optional<LugarAutomatico> guardado;
        {
            std::lock_guard g(c.cerrojo_lugar);
            guardado = c.lugar;
        }
        if (!guardado) {
            auto encontrado = buscar_lugar_automatico(cliente);
            if (!encontrado) return fallo(std::move(encontrado.error()));
            std::lock_guard g(c.cerrojo_lugar);
            // Copied into the cache before the move below empties it. The place has no expiry, so
            // later calls skip the lookup.
            c.lugar = *encontrado;
            guardado = std::move(*encontrado);
        }
        donde = std::move(*guardado);
    }
    // Any status: an error object from the service still makes a result.
    auto respuesta = http::get(cliente, url_de_pronostico(direcciones().pronostico, donde.lat, donde.lon));
    if (!respuesta) return fallo(std::move(respuesta.error()));
    auto valor = json::leer(respuesta->cuerpo);
    if (!valor) return fallo(std::move(valor.error()));
    Json resultado = resultado_del_tiempo(*valor, donde.ciudad);
    // A reply without the current weather is the service's error: answered, but not kept for 20
    // minutes.
    if (json::campo(*valor, "current").is_object()) {
        std::lock_guard g(c.cerrojo_tiempo);
        // The lifetime counts from the arrival of the reply and not from the start of the call.
        // The monotonic clock keeps it independent of changes to the system time.
        c.tiempo = Caches::Guardado{reloj.monotono(), resultado};
    }
    return resultado;
}

void weather_now(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo) {
    estado::bloqueante([estado = entrada.estado] {
        // The settings are read inside the job on every call, so a newly saved place is seen
        // without a restart.
        const auto a = ajustes::leer(*estado->datos);
        return tiempo_ahora(estado->cliente, a.lugar, caches(), reloj_del_sistema());
    }, std::move(listo));
}

void destinos_de_prueba() {
    // Only the presence of the variable counts here, so even an empty KUVO_PRUEBA turns test mode
    // on. For the address variables below, an empty value counts as not set.
    if (!std::getenv("KUVO_PRUEBA")) return;
    auto variable = [](const char* nombre) -> const char* {
        const char* v = std::getenv(nombre);
        return v && *v ? v : nullptr;
    };
    // Starts from the addresses in use, so a service without a variable keeps its current one.
    auto d = direcciones();
    if (const char* v = variable("KUVO_GEOCODIFICACION")) d.geocodificacion = v;
    if (const char* v = variable("KUVO_IPAPI")) d.ip = v;
    if (const char* v = variable("KUVO_METEO")) d.pronostico = v;
    poner_direcciones(std::move(d));
}

}  // namespace kuvo::clima
