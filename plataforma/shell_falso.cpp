/*
 * Records what a caller asks of the application handle and answers from scripted state, with no
 * real window behind it. Events go into one list and window operations into another as short text
 * lines, so a test can compare both in order. An operation on a label missing from `ventanas`
 * returns false and records nothing, while a successful one also updates the window's entry, which
 * the getters then read back. Each method takes `cerrojo` for its whole body, so entries from
 * several threads never interleave halfway.
 */
#include "plataforma/shell_falso.hpp"

#include <sstream>
#include <utility>

namespace kuvo::plataforma::shell {

namespace {

// Default stream formatting keeps the recorded lines short: 1120.0 becomes "1120" and 1.5 stays
// "1.5", with at most six significant digits.
std::string numero(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

void AplicacionFalsa::emitir(std::string_view evento, std::string carga) {
    std::lock_guard g(cerrojo);
    eventos.push_back({"", std::string(evento), std::move(carga)});
}

void AplicacionFalsa::emitir_a(std::string_view ventana, std::string_view evento, std::string carga) {
    std::lock_guard g(cerrojo);
    eventos.push_back({std::string(ventana), std::string(evento), std::move(carga)});
}

std::vector<Monitor> AplicacionFalsa::monitores() {
    std::lock_guard g(cerrojo);
    std::vector<Monitor> todos;
    // With no primary scripted, the list holds just the others, so its first entry is then not a
    // primary monitor.
    if (monitor) todos.push_back(*monitor);
    todos.insert(todos.end(), otros_monitores.begin(), otros_monitores.end());
    return todos;
}

std::optional<Monitor> AplicacionFalsa::monitor_principal() {
    std::lock_guard g(cerrojo);
    return monitor;
}

bool AplicacionFalsa::existe(std::string_view ventana) {
    std::lock_guard g(cerrojo);
    return ventanas.contains(ventana);
}

std::optional<unsigned long> AplicacionFalsa::nativa(std::string_view ventana) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    // A scripted id of 0 reads as having no X11 window, the same answer as for an unknown label.
    if (it == ventanas.end() || it->second.nativa == 0) return std::nullopt;
    return it->second.nativa;
}

std::optional<Posicion> AplicacionFalsa::posicion(std::string_view ventana) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    if (it == ventanas.end()) return std::nullopt;
    return it->second.posicion;
}

std::optional<double> AplicacionFalsa::escala(std::string_view ventana) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    if (it == ventanas.end()) return std::nullopt;
    return it->second.escala;
}

bool AplicacionFalsa::poner_tamano(std::string_view ventana, double ancho, double alto) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    if (it == ventanas.end()) return false;
    // The size is kept in logical pixels exactly as given; unlike the position, it is not
    // multiplied by the scale.
    it->second.ancho = ancho;
    it->second.alto = alto;
    operaciones.push_back("tamano " + std::string(ventana) + " " + numero(ancho) + "x" + numero(alto));
    return true;
}

bool AplicacionFalsa::poner_posicion(std::string_view ventana, double x, double y) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    if (it == ventanas.end()) return false;
    // Like the real shell: logical pixels in, physical pixels kept.
    double s = it->second.escala.value_or(1.0);
    // The cast cuts towards zero: at scale 1.5, x = 80.5 gives 120.75 and is kept as 120. The
    // recorded line holds the logical 80.5.
    it->second.posicion = Posicion{static_cast<int>(x * s), static_cast<int>(y * s)};
    operaciones.push_back("posicion " + std::string(ventana) + " " + numero(x) + "," + numero(y));
    return true;
}

bool AplicacionFalsa::ignorar_raton(std::string_view ventana, bool ignorar) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    if (it == ventanas.end()) return false;
    it->second.ignora_raton = ignorar;
    operaciones.push_back("raton " + std::string(ventana) + (ignorar ? " ignora" : " acepta"));
    return true;
}

bool AplicacionFalsa::mostrar(std::string_view ventana) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    if (it == ventanas.end()) return false;
    it->second.visible = true;
    operaciones.push_back("mostrar " + std::string(ventana));
    return true;
}

bool AplicacionFalsa::ocultar(std::string_view ventana) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    if (it == ventanas.end()) return false;
    it->second.visible = false;
    operaciones.push_back("ocultar " + std::string(ventana));
    return true;
}

void AplicacionFalsa::paginas_visibles(bool visibles) {
    std::lock_guard g(cerrojo);
    // This flag belongs to the pages as a whole; the `visible` of each window stays as it was.
    paginas_a_la_vista = visibles;
    operaciones.push_back(visibles ? "paginas visibles" : "paginas ocultas");
}

bool AplicacionFalsa::enfocar(std::string_view ventana) {
    std::lock_guard g(cerrojo);
    auto it = ventanas.find(ventana);
    if (it == ventanas.end()) return false;
    it->second.enfocada = true;
    operaciones.push_back("enfocar " + std::string(ventana));
    return true;
}

bool AplicacionFalsa::borrar_datos_de_paginas() {
    std::lock_guard g(cerrojo);
    operaciones.push_back("borrar datos de paginas");
    return true;
}

void AplicacionFalsa::salir(int codigo) {
    std::lock_guard g(cerrojo);
    // The code is just kept for the test to read; nothing ends here, and a later call replaces it.
    salida = codigo;
}

std::vector<AplicacionFalsa::Evento> AplicacionFalsa::tomar_eventos() {
    std::lock_guard g(cerrojo);
    // Taking and emptying happen under one lock, so each event is handed out once and one emitted
    // meanwhile falls into the next batch.
    return std::exchange(eventos, {});
}

}  // namespace kuvo::plataforma::shell
