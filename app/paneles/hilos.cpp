/*
 * Runs the panels' background work on four detached threads, started once: a single warm-up and
 * three loops that refresh the app list, refresh the file index and record which apps come to the
 * front. Each loop works, sleeps through estado::dormir and ends when that returns false. The app
 * watcher stamps use in memory at once and writes it to the database at spaced intervals.
 */
#include "app/paneles/hilos.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/paneles/controles.hpp"
#include "app/paneles/usadas.hpp"
#include "comun/diag.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/apps.hpp"
#include "sistema/datos/valores.hpp"
#include "sistema/discos/indice.hpp"

namespace kuvo::main {

namespace {

using namespace std::chrono_literals;

constexpr auto CADA_VISTAZO = 3s;
constexpr auto ENTRE_ESCRITURAS = 20s;
constexpr auto CADA_INDICE = 600s;
constexpr auto CADA_LISTA = 540s;

}  // namespace

// Stamps only when the front window changes. The island is skipped without touching `ultima`, so
// going from an app to the island and back to the same window does not count as a new use.
void VigilanteDeApps::paso() {
    const unsigned long v = ventana_delante();
    const auto isla = ventana_isla();
    if (v != ultima && !(isla && *isla == v)) {
        auto ids = identidades(v);
        ultima = v;
        if (sellar(ids)) pendiente = true;
    }
    // Changes gather until more than 20 s have passed since the last write; with looks about 3 s
    // apart, that is roughly the seventh.
    if (pendiente && ahora() - ultima_escritura > ENTRE_ESCRITURAS) {
        guardar();
        ultima_escritura = ahora();
        pendiente = false;
    }
}

void vigilar_apps_usadas(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado) {
    estado::Vuelta vuelta;  // it writes the database: the end waits for it
    auto datos = estado ? estado->datos : nullptr;
    if (!datos) return;
    VigilanteDeApps v;
    v.ventana_delante = [] {
        auto e = plataforma::escritorio::actual();
        return e ? e->ventana_delante() : 0;
    };
    v.ventana_isla = [app]() -> std::optional<unsigned long> {
        if (!app) return std::nullopt;
        return isla::ventana_isla(*app);
    };
    v.identidades = [](unsigned long w) { return apps::app_de_ventana(w); };
    v.sellar = [datos](const std::vector<std::string>& ids) {
        return paneles::sellar_usadas(*datos, ids, paneles::ahora_unix());
    };
    v.guardar = [datos] {
        std::map<std::string, double> copia;
        {
            // Only the copy is made under the lock, so the slower database write does not hold up
            // other users of the map.
            std::lock_guard g(paneles::USADAS.cerrojo);
            copia = paneles::USADAS.mapa;
        }
        (void)datos::guardar_valor(*datos, "lanzador.usadas", Json(copia));  // retried with the next change
    };
    v.ahora = [] { return std::chrono::steady_clock::now(); };
    // Counting from the start makes the first write wait its interval too.
    v.ultima_escritura = v.ahora();
    while (estado::dormir(CADA_VISTAZO)) v.paso();
}

void refrescar_indice_de_archivos() {
    // The first pass runs at once, and the pause counts from the end of each pass, so passes do
    // not overlap.
    do discos::indexar();
    while (estado::dormir(CADA_INDICE));
}

void refrescar_apps() {
    do apps::refrescar_apps();
    while (estado::dormir(CADA_LISTA));
}

}  // namespace kuvo::main

namespace kuvo::paneles {

namespace {

template <class F>
void suelto(const char* que, F f) {
    try {
        std::thread(std::move(f)).detach();
    } catch (const std::system_error& e) {
        diag::linea("paneles", std::string("no se pudo iniciar ") + que + ": " + e.what());
    }
}

}  // namespace

// Later calls do nothing. A thread that cannot start is logged and the rest still start, but it is
// not tried again, because suelto catches the error and call_once counts as done.
void iniciar_hilos(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado) {
    static std::once_flag una_vez;
    std::call_once(una_vez, [&] {
        suelto("el calentamiento de los paneles", calentar);
        suelto("la lista de apps", main::refrescar_apps);
        suelto("el índice de archivos", main::refrescar_indice_de_archivos);
        // Captured by value: the detached thread outlives this call and needs its own shared
        // ownership.
        suelto("el vigilante de apps", [app, estado] { main::vigilar_apps_usadas(app, estado); });
    });
}

}  // namespace kuvo::paneles
