/*
 * Checks how a text is judged to end in a yes-or-no question, and the life of the prompt that such
 * a question opens. preguntar shows the prompt, takes two keys and starts an expiry; a key, a
 * click, a new input or the expiry then closes it, and whichever comes first is the only one that
 * emits the closing event. Only a key or a click delivers an answer. The open flag, the panel flag
 * and the key hook are process-wide, so tests reset them and cannot share a process in parallel.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/confirmar.hpp"
#include "app/isla.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "plataforma/shell_falso.hpp"
#include "plataforma/teclado.hpp"

namespace kuvo::confirmar {
namespace {

// Only the last question counts, so the offer of tea turns the coffee question into a choice.
// Questions with a question word, alternatives or a closing courtesy are not yes-or-no ones.
TEST(PreguntaSiONo, Tabla) {
    const std::pair<const char*, bool> casos[] = {
        {"Listo. ¿Algo más?", false},
        {"¿Apago el equipo?", true},
        {"¿Prefieres la mañana o la tarde?", false},
        {"¿Cómo te llamas?", false},
        {"¿Lo borro?", true},
        {"¿Todo bien?", false},
        {"¿Quieres café? ¿O prefieres té?", false},
        {"¿Quieres que lo apague?", true},
        {"¿Estás seguro?", true},
        {"¿Te puedo ayudar en algo más?", false},
        {"¿Qué música pongo?", false},
        {"Hecho", false},
        {"¿?", false},
        {"Vale. Seguro?", true},  // no "¿": the question starts after the full stop
        {"Entonces, ¿de acuerdo?", true},
        {"¿Es este el archivo?", true},
        {"¿Esto es todo?", false},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(pregunta_si_o_no(texto), esperado) << texto;
    // The result is normalised: lower case, no outer marks, and the full stop inside the file name
    // becomes a space instead of cutting the question in two.
    EXPECT_EQ(ultima_pregunta("Bien.\n¡Hola! ¿Mando Informe.docx a la papelera?"), "mando informe docx a la papelera");
    EXPECT_EQ(ultima_pregunta("Nada"), std::nullopt);
    EXPECT_TRUE(verbo_en_o("apago"));
    // Ending in "o" is not enough to be taken as a verb.
    EXPECT_FALSE(verbo_en_o("no"));
}

// The prompt's states with the fake shell; the answer goes to a recorder in place of the voice.
struct Prompt : ::testing::Test {
    std::shared_ptr<plataforma::shell::AplicacionFalsa> app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    std::shared_ptr<plataforma::escritorio::EscritorioFalso> escritorio =
        std::make_shared<plataforma::escritorio::EscritorioFalso>();
    std::vector<bool> respuestas;
    // The expiry waits here until the test lets it go; shared, as its thread may outlive the test.
    struct Espera {
        std::mutex m;
        std::condition_variable cv;
        // A count and not a flag: a release given before the expiry thread starts waiting is not
        // lost, and each one frees a single thread.
        int sueltos = 0;
    };
    std::shared_ptr<Espera> espera = std::make_shared<Espera>();

    Manos manos() {
        Manos h;
        h.app = app;
        // No lock on the vector: the race test lets one closer through and reads it only after
        // joining the threads.
        h.al_responder = [this](bool si) { respuestas.push_back(si); };
        // Copies the shared pointer instead of capturing this, so a thread still waiting never
        // touches a destroyed fixture.
        h.dormir = [e = espera](std::chrono::seconds s) {
            EXPECT_EQ(s.count(), 120);
            std::unique_lock g(e->m);
            e->cv.wait(g, [&] { return e->sueltos > 0; });
            --e->sueltos;
        };
        return h;
    }
    void soltar_caducidad() {
        {
            std::lock_guard g(espera->m);
            ++espera->sueltos;
        }
        // Wakes every sleeper; those that find the count back at zero wait again.
        espera->cv.notify_all();
    }
    // Reading also empties the list, so each call returns only what was emitted since the last
    // one. Tests call it without using the result to discard the opening event.
    std::vector<std::string> cargas() {
        std::vector<std::string> v;
        std::lock_guard g(app->cerrojo);
        for (const auto& e : app->eventos)
            if (e.nombre == "isla-confirmar") v.push_back(e.carga);
        app->eventos.clear();
        return v;
    }
    std::size_t teclas() {
        auto& t = gancho::TECLADO();
        std::lock_guard g(t.cerrojo);
        return t.teclas_confirmar.size();
    }
    void SetUp() override {
        isla::PANEL_ABIERTO = false;
        plataforma::escritorio::usar(escritorio);
        // The island's own window handle; the click test puts the same 7 in front.
        app->ventanas["isla"].nativa = 7;
    }
    void TearDown() override {
        // Some tests end with the prompt open. It is closed first, while the fake desktop is still
        // installed.
        cerrar(*app, std::nullopt);
        isla::PANEL_ABIERTO = false;
        plataforma::escritorio::usar(nullptr);
        // Let every expiry thread of this test end (each prompt opened one).
        for (int i = 0; i < 8; ++i) soltar_caducidad();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

TEST_F(Prompt, AbrirResponderYCerrar) {
    preguntar(manos());
    EXPECT_EQ(cargas(), std::vector<std::string>{R"({"visible":true})"});
    EXPECT_EQ(teclas(), 2u);
    responder_con_tecla(manos(), false);
    EXPECT_EQ(cargas(), std::vector<std::string>{R"({"visible":false,"si":false})"});
    EXPECT_EQ(respuestas, std::vector<bool>{false});
    EXPECT_EQ(teclas(), 0u);
    // A click with nothing open does nothing.
    responder(manos(), true);
    EXPECT_TRUE(cargas().empty());
    EXPECT_EQ(respuestas.size(), 1u);
    // A new input closes without an answer, once.
    preguntar(manos());
    cargas();
    // Gets no Manos: it closes through what preguntar kept. The second call finds nothing open and
    // emits nothing.
    cerrar_abierta();
    cerrar_abierta();
    EXPECT_EQ(cargas(), std::vector<std::string>{R"({"visible":false,"si":null})"});
    EXPECT_EQ(respuestas.size(), 1u);
}

// The click leaves the island (7) in front, so answering must give the focus back to the last
// window used, 42.
TEST_F(Prompt, ClicDevuelveElFocoYCuentaLaRespuesta) {
    escritorio->delante = 7;
    isla::ULTIMA_VENTANA = 42;
    preguntar(manos());
    cargas();
    responder(manos(), true);
    EXPECT_EQ(respuestas, std::vector<bool>{true});
    const auto ll = escritorio->llamadas();
    EXPECT_NE(std::find(ll.begin(), ll.end(), "activar 42"), ll.end());
}

TEST_F(Prompt, LasTeclasSoloMientrasNadaLaTapa) {
    preguntar(manos());
    EXPECT_EQ(teclas(), 2u);
    isla::PANEL_ABIERTO = true;
    // Called after each change of the flag to give the keys back or take them again; the prompt
    // itself stays open throughout.
    actualizar_teclas();
    EXPECT_EQ(teclas(), 0u);
    EXPECT_FALSE(tecla_permitida());
    isla::PANEL_ABIERTO = false;
    actualizar_teclas();
    EXPECT_EQ(teclas(), 2u);
}

TEST_F(Prompt, CaducaSoloLaUltima) {
    preguntar(manos());
    preguntar(manos());  // replaces the first; its expiry must do nothing
    EXPECT_EQ(cargas().size(), 2u);
    // Two expiries are waiting and either may wake first. If it is the replaced one, nothing
    // happens and the second release closes the prompt; if it is the current one, the other finds
    // nothing to do. The checks hold both ways.
    soltar_caducidad();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    soltar_caducidad();
    for (int i = 0; i < 100 && PREGUNTA_ABIERTA.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(PREGUNTA_ABIERTA.load());
    EXPECT_EQ(cargas(), std::vector<std::string>{R"({"visible":false,"si":null})"});
    EXPECT_TRUE(respuestas.empty());
}

// Eight answers race, half yes and half no. Which one wins is not fixed, so only the counts are
// checked: one event and one answer.
TEST_F(Prompt, CerradoresEnCarreraEmitenUnaVez) {
    preguntar(manos());
    cargas();
    std::vector<std::thread> hilos;
    for (int i = 0; i < 8; ++i) hilos.emplace_back([&, i] { responder_con_tecla(manos(), i % 2 == 0); });
    for (auto& h : hilos) h.join();
    EXPECT_EQ(cargas().size(), 1u);
    EXPECT_EQ(respuestas.size(), 1u);
}

// Runs without the fixture, so it sets the flags by hand. An answer key is accepted only with the
// prompt open, no other key shortly before it and no sending of keys by the program itself.
TEST(TeclaPermitida, PropiaEntradaYTeclaReciente) {
    namespace tk = plataforma::teclado;
    isla::PANEL_ABIERTO = false;
    PREGUNTA_ABIERTA = true;
    // Keys noted by earlier runs lie 100 s or more before this run's.
    static std::uint32_t base = 0;
    base += 100'000;
    tk::anotar_tecla_cruda(base + 10'000, 30);   // another key, 1.2 s before
    // Same code and time as the taken press, so it must not count as another key, or no press
    // would ever be accepted.
    tk::anotar_tecla_cruda(base + 11'200, 29);   // the taken press's own raw event
    tk::anotar_tomada(base + 11'200, 29);
    EXPECT_TRUE(tecla_permitida());
    {
        // The refusal lasts as long as this object lives, hence the inner block.
        Enviando e;
        EXPECT_FALSE(tecla_permitida());
    }
    tk::anotar_tecla_cruda(base + 10'900, 31);   // 300 ms before: typing, not an answer
    EXPECT_FALSE(tecla_permitida());
    tk::anotar_tomada(base + 12'300, 29);        // over 1 s after every other key
    EXPECT_TRUE(tecla_permitida());
    tk::anotar_tomada(base + 10'850, 29);        // keys after the press do not count; 10,000 is 850 ms before
    // Measured from the press at 10,850: the key at 10,000 is 850 ms back, inside a 1000 ms window
    // and outside one of 800. The one at 10,900 came later.
    EXPECT_TRUE(tk::otra_tecla_antes(std::chrono::milliseconds(1000)));
    EXPECT_FALSE(tk::otra_tecla_antes(std::chrono::milliseconds(800)));
    PREGUNTA_ABIERTA = false;
    EXPECT_FALSE(tecla_permitida());
}

}  // namespace
}  // namespace kuvo::confirmar
