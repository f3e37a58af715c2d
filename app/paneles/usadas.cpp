/*
 * Keeps two maps from app id to time, both trimmed to their newest entries when they grow. USADAS
 * lives in memory behind its mutex, and stamping changes only that copy; openings are read from
 * the store and written back each time.
 */
#include "app/paneles/usadas.hpp"

#include <algorithm>
#include <chrono>

#include "comun/texto.hpp"
#include "sistema/datos/valores.hpp"

namespace kuvo::paneles {

namespace {

void cargar(datos::Datos& d, AppsUsadas& u) {
    // The caller must already hold USADAS.cerrojo. An absent value still sets the flag, so the
    // store is read once.
    if (u.cargada) return;
    u.mapa = datos::leer_valor_como<std::map<std::string, double>>(d, "lanzador.usadas").value_or(std::map<std::string, double>{});
    u.cargada = true;
}

}  // namespace

double ahora_unix() {
    using namespace std::chrono;
    const double s = duration<double>(system_clock::now().time_since_epoch()).count();
    return std::max(s, 0.0);
}

void quedarse_con_las_recientes(std::map<std::string, double>& mapa, std::size_t quedan) {
    if (mapa.size() <= quedan) return;
    // The map is ordered by id, so sorting by time needs a copy. On equal times the stable sort
    // keeps the alphabetically first ids.
    std::vector<std::pair<std::string, double>> orden(mapa.begin(), mapa.end());
    // Newest first; a value that is not a number sorts last.
    std::ranges::stable_sort(orden, [](const auto& a, const auto& b) { return a.second > b.second; });
    orden.resize(quedan);
    mapa = {orden.begin(), orden.end()};
}

std::map<std::string, double> usos_recientes(datos::Datos& d) {
    std::lock_guard g(USADAS.cerrojo);
    cargar(d, USADAS);
    return USADAS.mapa;
}

bool sellar_usadas(datos::Datos& d, const std::vector<std::string>& identidades, double ahora) {
    if (identidades.empty()) return false;
    std::lock_guard g(USADAS.cerrojo);
    cargar(d, USADAS);
    for (const auto& id : identidades) USADAS.mapa[texto::minusculas(id)] = ahora;
    // Cutting well below the limit spaces out the sorting: after a trim to 200, another 100 new
    // ids fit before the next.
    if (USADAS.mapa.size() > 300) quedarse_con_las_recientes(USADAS.mapa, 200);
    return true;
}

void anotar_abierta(datos::Datos& d, std::string_view id) {
    (void)datos::cambiar_valor(d, "lanzador.abiertas", [&](std::optional<Json> antes) -> Resultado<Json> {
        std::map<std::string, double> mapa;
        if (antes) {
            try {
                mapa = antes->get<std::map<std::string, double>>();
            } catch (const Json::exception&) {
                mapa.clear();  // another shape counts as empty
            }
        }
        // Unlike the stamped identities, this id keeps its letter case.
        mapa[std::string(id)] = ahora_unix();
        if (mapa.size() > 200) quedarse_con_las_recientes(mapa, 150);
        return Json(mapa);
    });
}

}  // namespace kuvo::paneles
