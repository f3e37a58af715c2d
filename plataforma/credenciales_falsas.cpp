/*
 * Keeps secrets in a map keyed by service and account, under one mutex, and answers leer, guardar
 * and borrar from it or with the failure a test has switched on. Those three also write themselves
 * to a log, while the methods that script and inspect do not. A test usually fills the map, runs
 * the code it checks, and then reads the entries and the log.
 */
#include "plataforma/credenciales_falsas.hpp"

namespace kuvo::plataforma::credenciales {

namespace {

std::string anotar(std::string_view que, std::string_view servicio, std::string_view cuenta) {
    return std::string(que) + " " + std::string(servicio) + "/" + std::string(cuenta);
}

}  // namespace

Resultado<std::optional<std::string>> AlmacenFalso::leer(std::string_view servicio, std::string_view cuenta) {
    std::lock_guard g(cerrojo_);
    // Logged before the failure switch is looked at, so a refused call also appears in llamadas.
    llamadas_.push_back(anotar("leer", servicio, cuenta));
    if (sin_servicio_) return fallo("no se pudo leer la clave del almacén de credenciales");
    auto it = entradas_.find({std::string(servicio), std::string(cuenta)});
    if (it == entradas_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Resultado<void> AlmacenFalso::guardar(std::string_view servicio, std::string_view cuenta, std::string_view secreto) {
    std::lock_guard g(cerrojo_);
    llamadas_.push_back(anotar("guardar", servicio, cuenta));
    if (sin_servicio_ || rechazar_escritura_) return fallo("no se pudo guardar la clave en el almacén de credenciales");
    entradas_[{std::string(servicio), std::string(cuenta)}] = std::string(secreto);
    return {};
}

Resultado<void> AlmacenFalso::borrar(std::string_view servicio, std::string_view cuenta) {
    std::lock_guard g(cerrojo_);
    llamadas_.push_back(anotar("borrar", servicio, cuenta));
    if (sin_servicio_ || rechazar_escritura_) return fallo("no se pudo borrar la clave del almacén de credenciales");
    // Erasing an entry that is not there does nothing, so borrar succeeds in that case too.
    entradas_.erase({std::string(servicio), std::string(cuenta)});
    return {};
}

// Works even while the store is scripted to fail, so a test can prepare entries in any order.
void AlmacenFalso::poner(std::string servicio, std::string cuenta, std::string secreto) {
    std::lock_guard g(cerrojo_);
    entradas_[{std::move(servicio), std::move(cuenta)}] = std::move(secreto);
}

std::optional<std::string> AlmacenFalso::secreto(const std::string& servicio, const std::string& cuenta) const {
    std::lock_guard g(cerrojo_);
    auto it = entradas_.find({servicio, cuenta});
    if (it == entradas_.end()) return std::nullopt;
    return it->second;
}

// Returns a copy made under the lock, so later calls do not change what the test holds.
std::map<AlmacenFalso::Entrada, std::string> AlmacenFalso::entradas() const {
    std::lock_guard g(cerrojo_);
    return entradas_;
}

std::vector<std::string> AlmacenFalso::llamadas() const {
    std::lock_guard g(cerrojo_);
    return llamadas_;
}

void AlmacenFalso::sin_servicio(bool si) {
    std::lock_guard g(cerrojo_);
    sin_servicio_ = si;
}

void AlmacenFalso::rechazar_escritura(bool si) {
    std::lock_guard g(cerrojo_);
    rechazar_escritura_ = si;
}

}  // namespace kuvo::plataforma::credenciales
