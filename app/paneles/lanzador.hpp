#pragma once
// The launcher panel's native side: the installed apps with their last use, the favourites, the
// ranking of apps against what is typed, the file search, the icons of the rows and opening an item.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "comun/tiempo.hpp"
#include "sistema/apps.hpp"
#include "sistema/discos/busqueda.hpp"

namespace kuvo::datos {
struct Datos;
}
namespace kuvo::estado {
struct AppState;
}
namespace kuvo::plataforma::shell {
class Aplicacion;
}

namespace kuvo::paneles {

inline constexpr std::size_t MAX_FAVORITAS = 12;
inline constexpr std::size_t MAX_RECIENTES = 6;
inline constexpr std::size_t MAX_RESULTADOS = 30;
inline constexpr std::size_t MAX_ARCHIVOS = 8;

// One installed app as the launcher sees it.
struct AppLanzador {
    std::string id;
    std::string nombre;
    double ultimo_uso = 0;  // Unix seconds with fraction; 0 when no use is known
    bool juego = false;
    bool favorita = false;
};

// Everything the app list is made from, read once per call.
struct FuentesDelLanzador {
    std::vector<apps::AppInstalada> instaladas;     // in the installed list's order
    std::vector<std::string> favoritas;              // "lanzador.favoritas"
    std::map<std::string, double> abiertas;          // "lanzador.abiertas"
    std::map<std::string, double> usadas;            // lower-case id -> last time in front
    std::map<std::string, apps::UsoDeApp> uso;       // the desktop shell's usage records
    std::set<std::string> juegos;                    // ids of the known games
};

// What the lists read of the system; tests and benchmarks hand in their own.
struct SistemaDelLanzador {
    std::function<std::vector<apps::AppInstalada>()> instaladas;
    std::function<std::map<std::string, apps::UsoDeApp>()> uso;
    std::function<std::set<std::string>()> juegos;
    std::function<std::vector<discos::ArchivoEncontrado>(std::string_view consulta, std::size_t limite)> archivos;
    Reloj reloj;
};
// The installed apps, the shell's usage, the games cache, the file index and the system clock.
SistemaDelLanzador sistema_del_programa();

// The games, refilled when empty or 600 s old.
struct CacheDeJuegos {
    std::mutex cerrojo;
    std::optional<std::chrono::steady_clock::time_point> llenado;
    std::set<std::string> juegos;
};
inline CacheDeJuegos JUEGOS;
std::set<std::string> juegos_conocidos(CacheDeJuegos& cache, std::chrono::steady_clock::time_point ahora,
                                       const std::function<std::set<std::string>()>& leer);

// ---- Lists and ranking ----

// Each installed app with its last use (the newest of the time in front, the shell's record, a
// record whose file name stands for its name, and its last opening here), games and favourites.
std::vector<AppLanzador> apps_del_lanzador(FuentesDelLanzador f);
FuentesDelLanzador leer_fuentes(datos::Datos& d, const SistemaDelLanzador& s);

// {"kind": "app", "id", "title", "game", "starred"}.
Json elemento_app(const AppLanzador& a);

// {"starred", "recent", "all"}: favourites in their stored order, the 6 newest other apps used,
// and every app, games first, then by lower-case name byte by byte.
Json inicio_apps(const std::vector<AppLanzador>& lista, const std::vector<std::string>& favoritas);
Json inicio_apps(datos::Datos& d, const SistemaDelLanzador& s);

// 30 minus the days since the last use, within 0..30, cut toward zero; 0 without a use.
std::int32_t bono_de_uso(double ultimo_uso, double ahora);
// Name score + use bonus + 60 for a favourite, for every app whose name matches; best first, equal
// scores in the list's order.
std::vector<std::pair<std::int32_t, const AppLanzador*>> puntuar_apps(const std::vector<AppLanzador>& lista,
                                                                      std::string_view consulta, double ahora);
// {"items": the 30 best}.
Json buscar_apps(const std::vector<AppLanzador>& lista, std::string_view consulta, double ahora);
Json buscar_apps(datos::Datos& d, std::string_view consulta, const SistemaDelLanzador& s);

// {"kind": "file"|"folder", "title", "id", "sub"} per hit, in order; paths that are not UTF-8 are
// left out, since the page could not send them back.
Json elementos_de_archivos(const std::vector<discos::ArchivoEncontrado>& hits);
// {"items"}: at most 8 hits of the current file index.
Json buscar_en_archivos(std::string_view consulta, const SistemaDelLanzador& s);

// Removes the id when it is a favourite (false), else puts it first, 12 at most (true).
bool alternar_en(std::vector<std::string>& favoritas, std::string_view id);
// The same on "lanzador.favoritas"; a store error leaves the favourites as they were.
Resultado<bool> alternar_favorita(datos::Datos& d, std::string_view id);

// Unix seconds with fraction of the clock's wall time; 0 before 1970.
double segundos_unix(const Reloj& reloj);

// ---- Icons ----

// A launcher item: kind and id.
using PideIcono = std::pair<std::string, std::string>;
using IconoDe = std::function<std::optional<std::string>(std::string_view tipo, std::string_view id)>;

// {"kind:id": data URL or null}; a key asked twice is there once.
Json mapa_de_iconos(const std::vector<PideIcono>& pedidos, const IconoDe& icono);
// The same on a thread of its own, joined before it answers; a job that throws makes this throw.
Json iconos_de(const std::vector<PideIcono>& pedidos, const IconoDe& icono);
// With the program's icon cache.
Json iconos_de(const std::vector<PideIcono>& pedidos);

// ---- Opening ----

// What opening an item does to the desktop; tests hand in fakes.
struct ManosDelLanzador {
    std::function<void()> devolver_foco;
    std::function<void(std::string nombre, std::string id)> aviso;  // the island's opening notice
    std::function<void(std::string_view id)> anotar;                // "lanzador.abiertas"
    std::function<Resultado<void>(std::string_view destino)> abrir;
    std::function<Resultado<void>(std::string_view ruta)> mostrar_en_carpeta;
};
ManosDelLanzador manos_del_lanzador(std::shared_ptr<plataforma::shell::Aplicacion> app,
                                    std::shared_ptr<estado::AppState> estado);

// By kind: "app" through its desktop entry (notice when named, recorded), "file" and "folder"
// with their default program, "reveal" selected in the file manager.
Resultado<void> abrir_elemento(const ManosDelLanzador& m, std::string_view tipo, std::string_view id,
                               const std::optional<std::string>& nombre);
// The focus goes back first, whatever the kind, then abrir_elemento.
Resultado<void> abrir_del_lanzador(const ManosDelLanzador& m, std::string_view tipo, std::string_view id,
                                   const std::optional<std::string>& nombre);

}  // namespace kuvo::paneles
