/*
 * Answers desktop questions from fields that a test fills in, and turns requests into lines of
 * text that the test reads back with llamadas(). Requests go through anotar(), and only
 * maximizar() and restaurar() also change the scripted state. The second class plays the source of
 * happenings: ocurrir() joins bits under a mutex and signals a condition variable, and esperar()
 * sleeps on it and takes the bits away. The same variable announces finished waits, so a test can
 * use esperar_esperas() to keep step with a watcher on another thread.
 */
#include "plataforma/escritorio_falso.hpp"

namespace kuvo::plataforma::escritorio {

Ventana EscritorioFalso::ventana_delante() { return delante; }

bool EscritorioFalso::activar(Ventana ventana) {
    // Recording is all it does: delante keeps its value, so a test that wants the window in front
    // must set it.
    anotar("activar " + std::to_string(ventana));
    return true;
}

bool EscritorioFalso::poner_encima(Ventana ventana) {
    anotar("encima " + std::to_string(ventana));
    return true;
}

std::optional<Puntero> EscritorioFalso::puntero() { return raton; }

std::optional<std::uint64_t> EscritorioFalso::inactivo_ms() { return inactivo; }

bool EscritorioFalso::mostrar_en(Ventana ventana, Rect r) {
    anotar("mostrar " + std::to_string(ventana) + " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
           std::to_string(r.w) + "x" + std::to_string(r.h));
    return true;
}

bool EscritorioFalso::ocultar(Ventana ventana) {
    anotar("ocultar " + std::to_string(ventana));
    return true;
}

bool EscritorioFalso::existe(Ventana ventana) {
    std::lock_guard g(cerrojo_);
    return ventanas.contains(ventana);
}

std::optional<int> EscritorioFalso::pid(Ventana ventana) {
    std::lock_guard g(cerrojo_);
    auto it = ventanas.find(ventana);
    // An unknown window and a known one without a pid both give none.
    return it == ventanas.end() ? std::nullopt : it->second.pid;
}

std::string EscritorioFalso::titulo(Ventana ventana) {
    std::lock_guard g(cerrojo_);
    auto it = ventanas.find(ventana);
    return it == ventanas.end() ? std::string() : it->second.titulo;
}

std::string EscritorioFalso::clase(Ventana ventana) {
    std::lock_guard g(cerrojo_);
    auto it = ventanas.find(ventana);
    return it == ventanas.end() ? std::string() : it->second.clase;
}

std::optional<Rect> EscritorioFalso::geometria(Ventana ventana) {
    std::lock_guard g(cerrojo_);
    auto it = ventanas.find(ventana);
    return it == ventanas.end() ? std::nullopt : it->second.geometria;
}

std::vector<Ventana> EscritorioFalso::ventanas_apiladas() {
    std::lock_guard g(cerrojo_);
    return apiladas;
}

bool EscritorioFalso::traer_al_frente(Ventana ventana) {
    anotar("frente " + std::to_string(ventana));
    // Window 0 is recorded too but reported as a failure; any other id succeeds, even one that is
    // not in ventanas.
    return ventana != 0;
}

bool EscritorioFalso::cerrar(Ventana ventana) {
    anotar("cerrar " + std::to_string(ventana));
    return ventana != 0;
}

bool EscritorioFalso::clic(int x, int y) {
    anotar("clic " + std::to_string(x) + "," + std::to_string(y));
    return true;
}

bool EscritorioFalso::teclas(const std::vector<std::uint32_t>& codigos) {
    std::string s = "teclas";
    for (auto c : codigos) s += " " + std::to_string(c);
    anotar(s);
    return true;
}

bool EscritorioFalso::escribir(std::u32string_view texto) {
    std::string s = "escribir ";
    for (char32_t c : texto) {
        // UTF-8 by hand, one to four bytes by size: U+00F1 gives C3 B1, U+20AC gives E2 82 AC and
        // U+1F600 gives F0 9F 98 80.
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    anotar(s);
    return true;
}

bool EscritorioFalso::minimizar(Ventana ventana) {
    anotar("minimizar " + std::to_string(ventana));
    return ventana != 0;
}

bool EscritorioFalso::maximizar(Ventana ventana) {
    // Must come before the guard below: anotar() locks the same mutex, which is not recursive.
    anotar("maximizar " + std::to_string(ventana));
    std::lock_guard g(cerrojo_);
    maximizadas.insert(ventana);
    return ventana != 0;
}

bool EscritorioFalso::restaurar(Ventana ventana) {
    anotar("restaurar " + std::to_string(ventana));
    std::lock_guard g(cerrojo_);
    maximizadas.erase(ventana);
    return ventana != 0;
}

bool EscritorioFalso::maximizada(Ventana ventana) {
    std::lock_guard g(cerrojo_);
    return maximizadas.contains(ventana);
}

bool EscritorioFalso::mostrar_escritorio() {
    anotar("escritorio");
    return true;
}

std::optional<Escritorio::Gestor> EscritorioFalso::gestor() {
    std::lock_guard g(cerrojo_);
    return gestor_de_ventanas;
}

std::vector<Ventana> EscritorioFalso::pila() {
    std::lock_guard g(cerrojo_);
    return en_pila;
}

bool EscritorioFalso::pantalla_completa(Ventana ventana) {
    std::lock_guard g(cerrojo_);
    return completas.contains(ventana);
}

std::optional<bool> EscritorioFalso::pantalla_apagada() {
    std::lock_guard g(cerrojo_);
    return apagado;
}

std::vector<std::string> EscritorioFalso::llamadas() const {
    std::lock_guard g(cerrojo_);
    return llamadas_;
}

void EscritorioFalso::olvidar() {
    std::lock_guard g(cerrojo_);
    // Only the log goes; the scripted state stays for the next step of the test.
    llamadas_.clear();
}

void EscritorioFalso::anotar(std::string s) {
    // Takes the lock itself, so no caller may hold it.
    std::lock_guard g(cerrojo_);
    llamadas_.push_back(std::move(s));
}

// ---- SucesosFalsos ----

void SucesosFalsos::seguir(Ventana ventana) {
    std::lock_guard g(cerrojo_);
    seguida_ = ventana;
}

unsigned SucesosFalsos::esperar(std::optional<std::chrono::milliseconds> plazo) {
    std::unique_lock g(cerrojo_);
    // Noted before the wait, so plazos() shows the bound while esperar() is still asleep.
    plazos_.push_back(plazo);
    // Bits already pending end the wait at once, and a wake-up without bits goes back to sleep.
    auto hay = [this] { return pendientes_ != 0; };
    if (plazo) cambio_.wait_for(g, *plazo, hay);
    else cambio_.wait(g, hay);
    // Waits that ran out of time count too. The lock is held until the bits are taken, so whoever
    // sees the new count finds them already cleared.
    ++esperas_;
    cambio_.notify_all();
    // Happenings since the last wait come joined: movimiento (1) and tecla (8) give 9. After a
    // timeout there are none, hence 0.
    return std::exchange(pendientes_, 0u);
}

void SucesosFalsos::despertar() { ocurrir(suceso::aviso); }

void SucesosFalsos::ocurrir(unsigned que) {
    std::lock_guard g(cerrojo_);
    pendientes_ |= que;
    // Wakes all because esperar() and esperar_esperas() sleep on the same variable with different
    // conditions; waking just one could pick the wrong sleeper.
    cambio_.notify_all();
}

Ventana SucesosFalsos::seguida() const {
    std::lock_guard g(cerrojo_);
    return seguida_;
}

std::vector<std::optional<std::chrono::milliseconds>> SucesosFalsos::plazos() const {
    std::lock_guard g(cerrojo_);
    return plazos_;
}

bool SucesosFalsos::esperar_esperas(std::size_t n, std::chrono::milliseconds como_mucho) {
    std::unique_lock g(cerrojo_);
    // The count runs from the object's creation, so n includes earlier waits.
    return cambio_.wait_for(g, como_mucho, [&] { return esperas_ >= n; });
}

}  // namespace kuvo::plataforma::escritorio
