/*
 * Turns the sound mixer's endpoints and levels into the lists, names and readings the panels use,
 * and passes their changes on to it. Reading paths fill in missing names and sort the devices;
 * writing paths check the id or clamp the level before the mixer is asked to change anything.
 * Mixer errors travel up as unexpected values, except where a list or a name is optional and comes
 * back empty. The only state held here is the current source, behind a mutex; devices and volumes
 * are asked of the mixer on each call.
 */
#include "sistema/sonido.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "comun/texto.hpp"

namespace kuvo::controles {

namespace {

namespace audio = plataforma::audio;

// Guards fuente_actual. fuente_sonido returns a copy of the pointer, so a caller's source stays
// alive even if another thread replaces it meanwhile.
std::mutex cerrojo_fuente;
std::shared_ptr<FuenteSonido> fuente_actual;

audio::Direccion direccion_de(Flujo flujo) {
    return flujo == Flujo::reproduccion ? audio::Direccion::Salida : audio::Direccion::Entrada;
}

std::string nombre_visible(const std::string& descripcion) {
    return descripcion.empty() ? std::string(NOMBRE_SIN_NOMBRE) : descripcion;
}

// Holds no state: it gives the free functions below the virtual interface that the panels call.
class SonidoDelSistema final : public FuenteSonido {
public:
    Resultado<DispositivosAudio> dispositivos() override { return dispositivos_audio(); }
    Resultado<void> poner_predeterminado(std::string_view id) override { return poner_audio_predeterminado(id); }
};

}  // namespace

void ordenar_audio(std::vector<DispositivoAudio>& lista) {
    std::vector<std::pair<std::string, DispositivoAudio>> claves;
    claves.reserve(lista.size());
    // std::move only casts here; the device is moved inside emplace_back, after minusculas has
    // read its name. Keeping the key beside the device lower-cases each name once rather than at
    // each comparison.
    for (auto& d : lista) claves.emplace_back(texto::minusculas(d.name), std::move(d));
    // With "Zeta" as default, "Beta" and "alfa", the order is Zeta, alfa, Beta; raw bytes would
    // put Beta before alfa. Equal names keep the order the mixer gave.
    std::ranges::stable_sort(claves, [](const auto& a, const auto& b) {
        if (a.second.predeterminado != b.second.predeterminado) return a.second.predeterminado;
        return a.first < b.first;
    });
    lista.clear();
    for (auto& [_, d] : claves) lista.push_back(std::move(d));
}

std::vector<DispositivoAudio> lista_audio(audio::Mezclador& mezclador, Flujo flujo) {
    auto extremos = mezclador.extremos(direccion_de(flujo));
    // The error is dropped on purpose: dispositivos_audio uses this for the inputs and still
    // returns the outputs when they fail.
    if (!extremos) return {};
    std::vector<DispositivoAudio> lista;
    lista.reserve(extremos->size());
    for (const auto& e : *extremos) lista.push_back({e.id, nombre_visible(e.nombre), e.predeterminado});
    ordenar_audio(lista);
    return lista;
}

Resultado<DispositivosAudio> dispositivos_audio() {
    auto mezclador = audio::mezclador();
    // The first list's failure tells a missing server apart from a flow without devices.
    auto salidas = mezclador->extremos(audio::Direccion::Salida);
    if (!salidas) return std::unexpected(std::move(salidas.error()));
    DispositivosAudio d;
    for (const auto& e : *salidas) d.outputs.push_back({e.id, nombre_visible(e.nombre), e.predeterminado});
    ordenar_audio(d.outputs);
    d.inputs = lista_audio(*mezclador, Flujo::grabacion);
    return d;
}

std::optional<std::string> nombre_salida_audio() {
    auto extremos = audio::mezclador()->extremos(audio::Direccion::Salida);
    if (!extremos) return std::nullopt;
    // A default without a name is skipped, so the caller gets none instead of the placeholder name
    // that the lists show.
    for (const auto& e : *extremos)
        if (e.predeterminado && !e.nombre.empty()) return e.nombre;
    return std::nullopt;
}

Resultado<void> poner_audio_predeterminado(std::string_view id) {
    auto mezclador = audio::mezclador();
    // Only an endpoint listed now: an id from an old list never reaches the server.
    bool listado = false;
    // Both directions are read even when the first holds the id, so an error in either stops the
    // change before it is made.
    for (auto d : {audio::Direccion::Salida, audio::Direccion::Entrada}) {
        auto extremos = mezclador->extremos(d);
        if (!extremos) return std::unexpected(std::move(extremos.error()));
        listado = listado || std::ranges::any_of(*extremos, [&](const auto& e) { return e.id == id; });
    }
    if (!listado) return fallo("no existe el dispositivo de audio: " + std::string(id));
    return mezclador->poner_predeterminado(std::string(id));
}

Resultado<float> VolumenExtremo::escalar() const {
    auto v = mezclador_->volumen(direccion_de(flujo_));
    if (!v) return std::unexpected(std::move(v.error()));
    return v->escalar;
}

Resultado<bool> VolumenExtremo::silenciado() const {
    auto v = mezclador_->volumen(direccion_de(flujo_));
    if (!v) return std::unexpected(std::move(v.error()));
    return v->silenciado;
}

Resultado<void> VolumenExtremo::poner_escalar(float escalar) const {
    return mezclador_->poner_escalar(direccion_de(flujo_), escalar);
}

Resultado<void> VolumenExtremo::silenciar(bool silenciado) const {
    return mezclador_->silenciar(direccion_de(flujo_), silenciado);
}

Resultado<VolumenExtremo> volumen_predeterminado(Flujo flujo) {
    auto mezclador = audio::mezclador();
    // Read once so that a flow without a default device fails here, as the caller expects.
    if (auto v = mezclador->volumen(direccion_de(flujo)); !v) return std::unexpected(std::move(v.error()));
    // The control shares ownership of the mixer and stores the flow, not a device.
    return VolumenExtremo(std::move(mezclador), flujo);
}

Resultado<LecturaVolumen> leer_volumen() {
    auto v = audio::mezclador()->volumen(audio::Direccion::Salida);
    if (!v) return std::unexpected(std::move(v.error()));
    // 0.4 reads as 40, and a boosted 1.5 as 150: nothing is clamped on reading.
    return LecturaVolumen{v->escalar * 100.0F, v->silenciado,
                          v->nombre.empty() ? std::nullopt : std::optional<std::string>(std::move(v->nombre))};
}

Resultado<void> poner_volumen(float volumen) {
    // NaN needs its own test because std::clamp would return it unchanged. 35 gives 0.35, 150
    // gives 1 and -5 gives 0.
    const float nivel = std::isnan(volumen) ? 0.0F : std::clamp(volumen / 100.0F, 0.0F, 1.0F);
    auto mezclador = audio::mezclador();
    // The level goes first, so that unmuting does not let the old level sound; if it fails, the
    // mute is not touched.
    if (auto r = mezclador->poner_escalar(audio::Direccion::Salida, nivel); !r) return r;
    // Raising the volume also unmutes; 0 leaves the mute as it was.
    if (nivel > 0.0F) return mezclador->silenciar(audio::Direccion::Salida, false);
    return {};
}

std::shared_ptr<FuenteSonido> sonido_del_sistema() { return std::make_shared<SonidoDelSistema>(); }

// A null pointer puts back the state in which no source is set.
void poner_fuente_sonido(std::shared_ptr<FuenteSonido> fuente) {
    std::lock_guard l(cerrojo_fuente);
    fuente_actual = std::move(fuente);
}

std::shared_ptr<FuenteSonido> fuente_sonido() {
    std::lock_guard l(cerrojo_fuente);
    return fuente_actual;
}

}  // namespace kuvo::controles
