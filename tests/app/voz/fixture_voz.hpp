/*
 * Builds a `Voz` for each test out of local parts. SetUp aims the destinations at the loopback
 * server, opens a database in memory, fills the services with lambdas and creates the voice; the
 * test then drives it and reads back server frames, application events and tool calls. The lambdas
 * capture shared pointers by copy, not the fixture, so work that ends late still finds its state
 * alive. Those lists are filled from other threads, so the helpers return copies.
 */
#pragma once
// What the voice tests share: a voice over the loopback live server with a scripted monotonic clock,
// a speaker made by hand, a recording tool layer and a scripted mixer, and bounded waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "app/voz/voz.hpp"
#include "comun/json.hpp"
#include "plataforma/audio.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/datos/datos.hpp"
#include "tests/app/live/servidor_live.hpp"

namespace kuvo::voz::pruebas_voz {

using namespace std::chrono_literals;

// Waits, polling, until the condition holds; false after the bound.
template <class F>
bool esperar_que(F condicion, std::chrono::milliseconds plazo = 10s) {
    // Uses the real steady clock, not the scripted one, so the bound holds even when a test never
    // moves `mono`. The condition is checked before the deadline: one that already holds returns
    // true even with a `plazo` of zero.
    const auto fin = std::chrono::steady_clock::now() + plazo;
    while (!condicion()) {
        if (std::chrono::steady_clock::now() > fin) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The mixer's microphone as a test scripts it.
class MezcladorDePrueba final : public plataforma::audio::Mezclador {
public:
    // Holds a state or an error. While it holds an error, reading returns it and setting fails
    // with it.
    Resultado<bool> silenciado = false;
    std::vector<bool> puestos;  // every silenciar_microfono, in order
    std::mutex cerrojo;

    Resultado<bool> microfono_silenciado() override {
        std::lock_guard g(cerrojo);
        return silenciado;
    }
    Resultado<void> silenciar_microfono(bool s) override {
        std::lock_guard g(cerrojo);
        // Refused before anything is recorded, so `puestos` lists just the changes that went
        // through.
        if (!silenciado) return std::unexpected(silenciado.error());
        puestos.push_back(s);
        silenciado = s;
        return {};
    }
    Resultado<std::vector<plataforma::audio::Extremo>> extremos(plataforma::audio::Direccion) override {
        return fallo("sin extremos");
    }
    Resultado<void> poner_predeterminado(const std::string&) override { return fallo("no"); }
    Resultado<plataforma::audio::Volumen> volumen(plataforma::audio::Direccion) override { return fallo("no"); }
    Resultado<void> poner_escalar(plataforma::audio::Direccion, float) override { return fallo("no"); }
    Resultado<void> silenciar(plataforma::audio::Direccion, bool) override { return fallo("no"); }
};

// One call the tool layer received.
struct LlamadaRecibida {
    std::string nombre;
    Json args;
    std::optional<std::string> dicho;
    std::uint32_t turno = 0;
};

struct FixtureVoz : ::testing::Test {
    kuvo::pruebas::ServidorLive servidor;
    std::shared_ptr<plataforma::shell::AplicacionFalsa> app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    // The voice's monotonic time stands still until `avanzar` moves it, so timeouts can be tested
    // without waiting.
    std::shared_ptr<Instante> mono = std::make_shared<Instante>(std::chrono::steady_clock::now());
    // Read again at each request for the key, so a test can change it midway; `std::nullopt` means
    // there is no key.
    std::shared_ptr<std::optional<std::string>> clave = std::make_shared<std::optional<std::string>>("AIza-prueba");
    std::shared_ptr<audio::Altavoz> altavoz = std::make_shared<audio::Altavoz>();
    std::shared_ptr<Voz> v;

    // The tool layer: every call recorded, answered by `responder` (ok true by default).
    std::shared_ptr<std::mutex> cerrojo_llamadas = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<LlamadaRecibida>> llamadas = std::make_shared<std::vector<LlamadaRecibida>>();
    std::shared_ptr<std::function<herramientas::RespuestaHerramienta(const LlamadaRecibida&)>> responder =
        std::make_shared<std::function<herramientas::RespuestaHerramienta(const LlamadaRecibida&)>>(
            [](const LlamadaRecibida& l) {
                herramientas::RespuestaHerramienta r;
                r.respuesta = Json{{"ok", true}, {"resultado", l.nombre + " hecho"}};
                r.hecho = true;
                return r;
            });

    void SetUp() override {
        // Must come before the voice connects. The setting outlives the fixture, which is why
        // TearDown puts an empty one back.
        poner_destinos({servidor.destino(), {}});
        auto datos = datos::abrir_en_memoria();
        // A failed ASSERT leaves SetUp with `v` still null; GoogleTest then skips the test body.
        ASSERT_TRUE(datos);
        auto estado = estado::AppState::nuevo(*datos);
        ASSERT_TRUE(estado);
        Servicios s;
        s.reloj = Reloj{[] { return std::chrono::system_clock::now(); }, [m = mono] { return *m; }};
        s.clave = [c = clave] { return *c; };
        s.declaraciones = [] { return json::leer(R"([{"name":"abrir"}])").value(); };
        s.apps_instaladas = [] { return std::vector<std::string>{}; };
        s.abrir_altavoz = [a = altavoz] { return Resultado<std::shared_ptr<audio::Altavoz>>(a); };
        s.cerrar_pregunta = [] {};
        s.titulo_delante = [] { return std::optional<std::string>(); };
        s.ejecutar_herramienta = [c = cerrojo_llamadas, l = llamadas, r = responder](
                                     const std::shared_ptr<Voz>&, std::string nombre, Json args,
                                     std::optional<std::string> dicho, std::uint32_t turno,
                                     herramientas::Responder listo) {
            LlamadaRecibida recibida{std::move(nombre), std::move(args), std::move(dicho), turno};
            {
                // Held just for the push. The responder runs after it, still on the calling
                // thread, and only the delivery of its answer moves to the new thread.
                std::lock_guard g(*c);
                l->push_back(recibida);
            }
            // Answered from another thread, as the blocking pool does.
            std::thread([listo, respuesta = (*r)(recibida)] { listo(respuesta); }).detach();
        };
        // Runs after the defaults are filled in, so a suite's changes win. `v` is still null at
        // this point.
        ajustar(s);
        v = Voz::crear(app, *estado, s);
    }
    void TearDown() override { poner_destinos({}); }
    // What a suite changes of the services before the voice is made.
    virtual void ajustar(Servicios&) {}

    std::vector<LlamadaRecibida> recibidas() {
        std::lock_guard g(*cerrojo_llamadas);
        return *llamadas;
    }

    // Opens the session; its own task then waits for the server's frames.
    live::Salida conectar() {
        // Shared with the callback, so an answer that comes after the timeout still has a live
        // promise to set.
        auto p = std::make_shared<std::promise<Resultado<live::Salida>>>();
        auto f = p->get_future();
        conectar_sesion(v, [p](Resultado<live::Salida> r) { p->set_value(std::move(r)); });
        // Throws because ASSERT macros can't be used in a function that returns a value;
        // GoogleTest reports the exception as a failure.
        if (f.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no conectó a tiempo");
        auto r = f.get();
        if (!r) throw std::runtime_error(r.error().cadena());
        return *r;
    }

    // Moves the monotonic clock alone; the wall clock given to the voice stays the system's.
    void avanzar(std::chrono::milliseconds d) { *mono += d; }

    // Each event becomes its name, a space and its payload, as in `isla-gesto
    // {"gesto":"asentir"}`.
    std::vector<std::string> emitidos() {
        std::vector<std::string> r;
        std::lock_guard g(app->cerrojo);
        for (const auto& e : app->eventos) r.push_back(e.nombre + " " + e.carga);
        return r;
    }
    bool emitido(const std::string& e) {
        auto v = emitidos();
        return std::find(v.begin(), v.end(), e) != v.end();
    }
    // Leaves out the setup frames, so that a reconnection does not change the counts a test
    // expects.
    std::vector<Json> enviados() {
        std::vector<Json> r;
        for (const auto& m : servidor.marcos()) {
            auto j = json::leer(m).value();
            if (!j.contains("setup")) r.push_back(std::move(j));
        }
        return r;
    }
    // Takes the last part of the first turn. Pass it only frames that have `clientContent` and end
    // in text.
    static std::string texto_de(const Json& turno) {
        return turno["clientContent"]["turns"][0]["parts"].back()["text"].get<std::string>();
    }
    // Counts the samples queued at this moment, under the queue's own lock.
    std::size_t en_altavoz() {
        std::lock_guard g(altavoz->cola->cerrojo);
        return altavoz->cola->muestras.size();
    }
};

}  // namespace kuvo::voz::pruebas_voz
