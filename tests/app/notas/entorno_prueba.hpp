/*
 * Builds a complete notas::Entorno whose callbacks are lambdas over the fixture's own members, so
 * the notes code's waits, delayed tasks and activity changes are recorded where a test can read
 * them. SetUp fills the environment and notas() creates the object under test on first use, which
 * leaves a test time to swap callbacks before that call. Threads really run and are joined by
 * esperar_hilos; delayed tasks are merely stored, and the test runs them itself. The mutex m
 * guards the vectors that worker threads write.
 */
#pragma once
// The notes state over a real database in a temporary data folder, a fake application that records
// events, a fake clock and sleeper, a key in a fake credential store, and the loopback REST server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/estado/estado.hpp"
#include "app/notas/notas.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/datos/notas.hpp"
#include "tests/app/notas/servidor_gemini.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::prueba {

using namespace std::chrono_literals;

// A monotonic clock that moves only when told (or when the code under test sleeps).
struct RelojFalso {
    // Atomic because worker threads advance it through dormir while other threads read it.
    std::atomic<std::int64_t> ns{0};
    std::chrono::steady_clock::time_point ahora() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load()));
    }
    void avanzar(std::chrono::nanoseconds d) { ns += d.count(); }
    // The wall clock stays real; just the monotonic half is fake. The lambda keeps this, so the
    // RelojFalso must outlive the Reloj it returns.
    Reloj reloj() {
        return {[] { return std::chrono::system_clock::now(); }, [this] { return ahora(); }};
    }
};

class ConNotas : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temporal.ruta.empty());
        auto d = datos::abrir_archivo(temporal.ruta / "kuvo.db");
        ASSERT_TRUE(d) << d.error().cadena();
        auto estado = estado::AppState::nuevo(*d);
        ASSERT_TRUE(estado);
        anterior_ = plataforma::credenciales::almacen();
        for (const char* v : {"KUVO_GEMINI_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"}) {
            // A variable that was not set stays out of the map, so TearDown does not create it.
            if (const char* valor = std::getenv(v)) variables_[v] = valor;
            ::unsetenv(v);
        }
        almacen = std::make_shared<plataforma::credenciales::AlmacenFalso>();
        almacen->poner("kuvo", "gemini", "clave-de-prueba");
        plataforma::credenciales::usar_almacen(almacen);

        notas::Entorno& e = entorno;
        e.app = app;
        e.estado = *estado;
        e.base = temporal.ruta;
        e.reloj = reloj.reloj();
        // Moves the fake clock by the whole wait but really sleeps 1 ms, so a 6000 ms retry wait
        // is over at once and a polling loop still yields the processor.
        e.dormir = [this](std::chrono::milliseconds ms) {
            {
                std::lock_guard l(m);
                dormidas.push_back(ms);
            }
            reloj.avanzar(ms);
            std::this_thread::sleep_for(1ms);
        };
        e.programar = [this](std::chrono::milliseconds ms, std::function<void()> luego) {
            std::lock_guard l(m);
            programadas.emplace_back(ms, std::move(luego));
        };
        e.hilo = [this](std::function<void()> f) {
            std::lock_guard l(m);
            // The thread starts here, at once, not when it is joined.
            hilos.emplace_back(std::move(f));
            return true;
        };
        // Runs the task in the caller's thread, so its effects are in place when the call returns.
        e.en_pool = [](std::function<void()> f) { f(); };
        e.generar = [this](const Json& cuerpo, std::chrono::milliseconds limite) {
            return gemini::generar(entorno.estado->cliente, cuerpo, limite, servidor.destino());
        };
        // Looks at the almacen member at each call, so a test that removes the key must replace
        // both this member and the global store.
        e.hay_clave = [this] { return !almacen->entradas().empty(); };
        e.modelo_completo = [this] { return modelo.load(); };
        e.reconocer = [this](std::span<const float> muestras) -> std::optional<std::string> {
            std::lock_guard l(m);
            reconocidas.push_back(muestras.size());
            // The number is the count of pieces heard so far, which lets a note's text show the
            // order of the calls.
            return "texto " + std::to_string(reconocidas.size());
        };
        e.microfono_silenciado = [this]() -> Resultado<bool> { return silenciado; };
        e.callar = [this] { ++calladas; };
        e.poner_actividad = [this](std::optional<std::string_view> p) {
            std::lock_guard l(m);
            actividades.push_back(p ? std::string(*p) : "-");
        };
    }

    void TearDown() override {
        // Joined first, while the fake credentials are still in force and the members the threads
        // use are alive.
        esperar_hilos();
        plataforma::credenciales::usar_almacen(anterior_);
        for (const auto& [v, valor] : variables_) ::setenv(v.c_str(), valor.c_str(), 1);
    }

    std::shared_ptr<notas::Notas> notas() {
        if (!n_) n_ = notas::crear(entorno);
        return n_;
    }
    datos::Datos& db() { return *entorno.estado->datos; }
    std::filesystem::path dir(std::int64_t id) const { return notas::carpeta(temporal.ruta, id); }

    void esperar_hilos() {
        for (;;) {
            std::vector<std::thread> ahora;
            {
                std::lock_guard l(m);
                // Swapped out under the lock but joined outside it, since a running thread may
                // need m to sleep or to start another thread. The loop ends when a round finds no
                // new ones.
                ahora.swap(hilos);
            }
            if (ahora.empty()) return;
            for (auto& h : ahora) h.join();
        }
    }

    // Events of that name emitted so far.
    std::vector<std::string> cargas(std::string_view nombre) {
        std::lock_guard l(app->cerrojo);
        std::vector<std::string> v;
        for (const auto& ev : app->eventos)
            if (ev.nombre == nombre) v.push_back(ev.carga);
        return v;
    }

    std::int64_t crear_nota(std::string_view origen, std::string_view estado, std::string_view texto = "") {
        auto id = datos::crear_nota(db(), origen, estado, "", texto);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    // A database error and a missing row both come back as nullopt.
    std::optional<datos::Nota> leer(std::int64_t id) { return datos::leer_nota(db(), id).value_or(std::nullopt); }

    // Writes piece n of a note, with `muestras` samples of a loud square wave.
    void pieza(std::int64_t id, std::size_t n, std::size_t muestras = 16000) {
        std::vector<std::int16_t> m(muestras);
        for (std::size_t i = 0; i < m.size(); ++i) m[i] = (i / 8) % 2 ? 3000 : -3000;
        ASSERT_TRUE(notas::escribir_trozo(dir(id), n, m));
    }

    datos::prueba::CarpetaTemporal temporal;
    std::shared_ptr<plataforma::shell::AplicacionFalsa> app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    std::shared_ptr<plataforma::credenciales::AlmacenFalso> almacen;
    ServidorGemini servidor;
    RelojFalso reloj;
    notas::Entorno entorno;

    std::mutex m;
    std::vector<std::chrono::milliseconds> dormidas;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> programadas;
    std::vector<std::thread> hilos;
    std::vector<std::size_t> reconocidas;
    std::vector<std::string> actividades;
    std::atomic<bool> modelo{true};
    Resultado<bool> silenciado = false;
    std::atomic<int> calladas{0};

private:
    // Declared after entorno and the fakes, so this reference is dropped before they are
    // destroyed.
    std::shared_ptr<notas::Notas> n_;
    std::shared_ptr<plataforma::credenciales::Almacen> anterior_;
    std::map<std::string, std::string> variables_;
};

}  // namespace kuvo::prueba
