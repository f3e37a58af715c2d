#pragma once
// The launcher's memory of apps: which were in front lately (kept in memory, saved now and then)
// and which the program opened.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kuvo::datos {
struct Datos;
}

namespace kuvo::paneles {

// Lower-case app id → Unix seconds of the last time it was in front. Filled from
// "lanzador.usadas" by its first reader.
struct AppsUsadas {
    std::mutex cerrojo;
    bool cargada = false;
    std::map<std::string, double> mapa;
};
inline AppsUsadas USADAS;

// A copy of USADAS, loaded first when this is its first use.
std::map<std::string, double> usos_recientes(datos::Datos& d);

// Stamps `ahora` under each identity, lower-cased, loading the map first when needed; over 300
// entries it keeps the 200 newest. False when there was nothing to stamp.
bool sellar_usadas(datos::Datos& d, const std::vector<std::string>& identidades, double ahora);

// Keeps the `quedan` newest entries of the map.
void quedarse_con_las_recientes(std::map<std::string, double>& mapa, std::size_t quedan);

// Records that the app was opened now in "lanzador.abiertas"; over 200 entries, the 150 newest
// stay. A failure to save is dropped.
void anotar_abierta(datos::Datos& d, std::string_view id);

// Unix seconds with the fraction; 0 before 1970.
double ahora_unix();

}  // namespace kuvo::paneles
