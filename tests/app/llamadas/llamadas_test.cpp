// Call recording over the fake sound devices and a fake clock: the start's failures leave nothing,
// the two tracks stay aligned, the watcher reopens a lost device and ends long calls, the tool's
// texts, and the notes and call commands through the dispatcher.

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>

#include "app/llamadas/llamadas.hpp"
#include "app/main/despacho.hpp"
#include "plataforma/audio_falso.hpp"
#include "tests/app/notas/entorno_prueba.hpp"

namespace kuvo::llamadas {
namespace {

namespace pa = plataforma::audio;
using namespace std::chrono_literals;

// These tests run the call recorder from start to finished note over scripted sound devices and a
// clock that moves only when a test moves it, apart from one test on a real sound server. The
// fixture builds a recorder whose devices, clock, sleep and threads it controls; a test starts a
// call, feeds frames into the fake streams, stops it, and reads the resulting row, WAV files and
// events. The claim on a note id ties the steps together: it is held from the start until the note
// work ends, so tests wait until they can claim the id themselves before they look at the files.
// The last tests go through the tool's texts and the dispatcher's commands.
class Llamada : public prueba::ConNotas {
protected:
    void SetUp() override {
        prueba::ConNotas::SetUp();
        pa::GuionDispositivo mono;
        // One channel at 16 kHz in 16-bit samples is also the layout the tests expect in the WAV
        // files, so a frame of 640 samples counts as 640 samples there.
        mono.configuracion = {1, 16000, pa::Formato::I16};
        falso->poner_entrada(mono);
        falso->poner_salida(mono);
        pa::usar_anfitrion(falso);

        Entorno& e = le;
        e.app = app;
        e.datos = entorno.estado->datos;
        e.base = temporal.ruta;
        e.reloj = reloj.reloj();
        e.dormir = [this](std::chrono::milliseconds) {
            // Each round is counted and takes a real millisecond whatever length was asked for.
            // The fake clock stays put, so call time passes only through `trama` and
            // `reloj.avanzar`.
            ++vueltas;
            std::this_thread::sleep_for(1ms);
        };
        e.modelo_completo = [this] { return modelo.load(); };
        e.abrir_microfono = [](audio::Consumidor c) { return audio::abrir_microfono(std::move(c), 2s); };
        e.abrir_sonido = [](audio::Consumidor c) { return audio::abrir_sonido_del_equipo(std::move(c), 2s); };
        e.hilo = entorno.hilo;
    }
    void TearDown() override {
        // The call is stopped and the threads are waited for while the fake host is still
        // installed, and only then is it taken away and the base fixture torn down; otherwise
        // running work could lose what it uses. A test that never called `llamadas()` has nothing
        // to stop here.
        if (l_) terminar(l_);
        esperar_hilos();
        pa::usar_anfitrion(nullptr);
        prueba::ConNotas::TearDown();
    }

    // Built on first use and then shared, so a test that changes `le` has to do it before its
    // first call to this.
    std::shared_ptr<Llamadas> llamadas() {
        if (!l_) l_ = crear(le);
        return l_;
    }

    // The running streams: [0] microphone, [1] computer sound, later ones reopened.
    std::shared_ptr<pa::FlujoFalso> flujo(std::size_t i) { return falso->flujos().at(i); }

    // One 40 ms frame of the clock, then a frame into each given stream.
    void trama(std::initializer_list<std::shared_ptr<pa::FlujoFalso>> flujos, std::int16_t valor = 1000) {
        // The clock moves first, so the frame ends at the clock's present moment: 640 samples at
        // 16,000 per second are exactly 40 ms. Streams left out of the list get nothing for that
        // stretch, which is how tests make gaps.
        reloj.avanzar(40ms);
        const std::vector<std::int16_t> t(640, valor);
        for (const auto& f : flujos) ASSERT_TRUE(f->entregar(t));
    }

    std::vector<datos::Nota> todas() { return datos::buscar_notas(db(), "", std::nullopt, std::nullopt, 50).value(); }

    // Takes off the 44 header bytes and counts two bytes per sample: a file of 79,404 bytes holds
    // 39,680 samples, or 62 frames. The file must have its full header, since the subtraction is
    // unsigned.
    static std::uint64_t muestras_en(const std::filesystem::path& ruta) {
        return (std::filesystem::file_size(ruta) - 44) / 2;
    }

    // Polls for about two seconds at least, then tries one last time. It stops at the first true,
    // so a condition with an effect, such as `reclamar`, takes the claim once and the test keeps
    // it.
    template <class F>
    bool hasta(F condicion) {
        for (int i = 0; i < 1000; ++i) {
            if (condicion()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return condicion();
    }

    std::shared_ptr<pa::AnfitrionFalso> falso = std::make_shared<pa::AnfitrionFalso>();
    Entorno le;
    // Lets a test wait for whole rounds of the watcher. Seeing it grow by more than three is the
    // evidence that the watcher had its chance to act and did not.
    std::atomic<int> vueltas{0};

private:
    std::shared_ptr<Llamadas> l_;
};

TEST_F(Llamada, SinModeloNiDispositivosNoQuedaNada) {
    modelo = false;
    EXPECT_EQ(empezar(llamadas()).error().mensaje, SIN_MODELO);
    modelo = true;
    falso->poner_entrada(std::nullopt);
    falso->poner_salida(std::nullopt);
    EXPECT_EQ(empezar(llamadas()).error().mensaje, SIN_DISPOSITIVOS);
    // A watcher that cannot start undoes the start too.
    falso->poner_entrada(pa::GuionDispositivo{});
    // An input is back, so this start gets past the device check and fails only at the thread. It
    // needs a second recorder because `llamadas()` was already built with a working `hilo`.
    le.hilo = [](std::function<void()>) { return false; };
    auto sin_hilo = crear(le);
    EXPECT_FALSE(empezar(sin_hilo));

    EXPECT_TRUE(todas().empty());
    EXPECT_FALSE(grabando(*llamadas()));
    EXPECT_FALSE(grabando(*sin_hilo));
    // A claim left behind would block that id for later work, so both sets must be empty as well
    // as the table, the folder and the events.
    EXPECT_TRUE(llamadas()->ocupadas.empty());
    EXPECT_TRUE(sin_hilo->ocupadas.empty());
    EXPECT_TRUE(!std::filesystem::exists(temporal.ruta / "llamadas") ||
                std::filesystem::is_empty(temporal.ruta / "llamadas"));
    EXPECT_TRUE(cargas("llamada").empty());
}

TEST_F(Llamada, DosPistasAlineadasSobreElMismoReloj) {
    ASSERT_TRUE(empezar(llamadas()));
    const auto id = *grabando(*llamadas());
    EXPECT_EQ(todas().at(0).origen, "llamada");
    EXPECT_EQ(cargas("isla-gesto"), (std::vector<std::string>{R"({"gesto":"asentir"})"}));
    // The recording itself holds the claim, so nobody else can take the id while the call runs.
    EXPECT_TRUE(reclamar(*llamadas(), id) == false);

    const auto tu = flujo(0), otros = flujo(1);
    for (int i = 0; i < 25; ++i) trama({tu, otros});
    for (int i = 0; i < 25; ++i) trama({otros});  // the microphone pauses for a second
    for (int i = 0; i < 12; ++i) trama({tu, otros});
    // 25 + 25 + 12 frames of 40 ms make 2,480 ms, and these 20 ms bring the clock to 2.5 s. No
    // frame comes with them, so they show in the duration but not in the tracks.
    reloj.avanzar(20ms);
    EXPECT_EQ(json::escribir(estado(*llamadas())),
              R"({"grabando":true,"id":)" + std::to_string(id) + R"(,"segundos":2.5})");

    terminar(llamadas());
    EXPECT_EQ(json::escribir(estado(*llamadas())), R"({"grabando":false})");
    EXPECT_EQ(cargas("llamada").back(), R"({"grabando":false})");
    // The claim becomes free only when the note work is over, so from here the files and the row
    // no longer change.
    ASSERT_TRUE(hasta([&] { return reclamar(*llamadas(), id); }));

    const auto ruta = carpeta(temporal.ruta, id);
    EXPECT_EQ(muestras_en(ruta / "otros.wav"), 62u * 640);
    // The microphone delivered 37 frames, yet its track is as long as the other: the 25 missing
    // ones were filled with silence, which keeps both tracks aligned.
    EXPECT_EQ(muestras_en(ruta / "tu.wav"), 62u * 640);
    auto nota = datos::leer_nota(db(), id).value();
    ASSERT_TRUE(nota);
    // The stop hands the call on to its note; without a speech model it waits as pending, audio kept.
    EXPECT_EQ(nota->estado, "pendiente");
    // The duration comes from the clock. The samples alone would give 39,680 / 16,000 = 2.48 s.
    EXPECT_DOUBLE_EQ(nota->duracion, 2.5);
}

TEST_F(Llamada, ElVigilanteReabreUnDispositivoPerdidoYCortaPasadasDosHoras) {
    ASSERT_TRUE(empezar(llamadas()));
    const auto id = *grabando(*llamadas());
    trama({flujo(0), flujo(1)});

    // The microphone is lost; the next default input takes over after a stretch of silence.
    ASSERT_TRUE(flujo(0)->fallar(pa::TipoDeFallo::DispositivoNoDisponible, "desenchufado"));
    // The third stream is the reopened microphone, so the later frames for that track go into
    // `flujo(2)`.
    ASSERT_TRUE(hasta([&] { return falso->flujos().size() == 3; }));
    EXPECT_TRUE(flujo(0)->esperar_cierre(2s));
    for (int i = 0; i < 24; ++i) trama({flujo(1)});
    trama({flujo(2), flujo(1)});

    // Lost again with no input left: the track ends there and is not tried again.
    falso->poner_entrada(std::nullopt);
    ASSERT_TRUE(flujo(2)->fallar(pa::TipoDeFallo::DispositivoNoDisponible, "otra vez"));
    ASSERT_TRUE(flujo(2)->esperar_cierre(2s));
    // Waiting for several more rounds before counting the streams shows that the watcher does not
    // keep trying a track that has ended.
    const int antes = vueltas;
    ASSERT_TRUE(hasta([&] { return vueltas > antes + 3; }));
    EXPECT_EQ(falso->flujos().size(), 3u);

    // 7,200 s exactly goes on; past it the watcher ends the call.
    reloj.avanzar(7200s - 26 * 40ms);
    const int ahora = vueltas;
    ASSERT_TRUE(hasta([&] { return vueltas > ahora + 3; }));
    EXPECT_TRUE(grabando(*llamadas()));
    reloj.avanzar(1ms);
    ASSERT_TRUE(hasta([&] { return !grabando(*llamadas()); }));
    ASSERT_TRUE(hasta([&] { return reclamar(*llamadas(), id); }));

    const auto ruta = carpeta(temporal.ruta, id);
    // One frame, 24 of silence and one from the reopened device make 26. The two-hour jump of the
    // clock adds no silence to either track.
    EXPECT_EQ(muestras_en(ruta / "tu.wav"), 26u * 640);
    EXPECT_EQ(muestras_en(ruta / "otros.wav"), 26u * 640);
}

TEST_F(Llamada, LaFilaNuevaYaEstaReclamadaMientrasSeAbrenLosDispositivos) {
    std::promise<void> soltar_microfono;
    pa::GuionDispositivo lento;
    lento.configuracion = {1, 16000, pa::Formato::I16};
    // The microphone does not finish opening until the promise is fulfilled, which holds `empezar`
    // halfway. It therefore runs on another thread while this one looks at the table.
    lento.retener = soltar_microfono.get_future().share();
    falso->poner_entrada(lento);
    auto arranque = std::async(std::launch::async, [&] { return empezar(llamadas()); });
    std::vector<std::int64_t> ids;
    // A failed read counts as no rows yet and is tried again. Once a row is seen, the other thread
    // has already built the recorder, so calling `llamadas()` here returns that same one.
    ASSERT_TRUE(hasta([&] {
        ids = datos::notas_pendientes(db(), "llamada").value_or(std::vector<std::int64_t>{});
        return !ids.empty();
    }));
    // A pending pass looking now finds the id taken.
    EXPECT_FALSE(reclamar(*llamadas(), ids[0]));
    soltar_microfono.set_value();
    ASSERT_TRUE(arranque.get());
    EXPECT_EQ(grabando(*llamadas()), ids[0]);
}

TEST_F(Llamada, UnIdYaReclamadoNoSeTomaOtraVez) {
    const auto ultima = crear_nota("kuvo", "lista", "x");
    // A worker still holds the id the next call would get.
    ASSERT_TRUE(reclamar(*llamadas(), ultima + 1));
    auto r = empezar(llamadas());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no pude empezar la llamada");
    EXPECT_FALSE(grabando(*llamadas()));
    EXPECT_EQ(todas().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(carpeta(temporal.ruta, ultima + 1)));
    // The failed start must not release a claim it did not take: the id still belongs to whoever
    // held it before.
    EXPECT_FALSE(reclamar(*llamadas(), ultima + 1));
}

TEST_F(Llamada, LaHerramientaSoloParaConPararOTerminar) {
    EXPECT_EQ(grabar_llamada(llamadas(), "terminar").value(), "No estaba grabando ninguna llamada");
    // Only the exact words stop a call. The capital letter makes this a start, and so do "stop"
    // and the empty text further down.
    EXPECT_EQ(grabar_llamada(llamadas(), "Terminar").value(),
              "Grabando la llamada (tu micrófono y lo que suena en el equipo). Para terminar: «termina la "
              "grabación» o el botón de Notas");
    EXPECT_EQ(grabar_llamada(llamadas(), "stop").value(), "Ya estaba grabando la llamada");
    EXPECT_EQ(grabar_llamada(llamadas(), "parar").value(),
              "Llamada terminada: la paso a texto en el equipo y quedará en Notas");
    EXPECT_FALSE(grabando(*llamadas()));
    modelo = false;
    EXPECT_EQ(grabar_llamada(llamadas(), "").error().mensaje, SIN_MODELO);
}

// On the private sound server: the sine source as the microphone, a tone played into the null sink.
TEST_F(Llamada, EnElServidorDeSonidoDePruebas) {
    pa::usar_anfitrion(nullptr);
    auto salida = pa::pulseaudio()->salida_predeterminada();
    // The test goes on only when the default output is the null sink of the test server, so no
    // tone reaches real speakers.
    if (!salida || (*salida)->nombre() != "kuvo_nulo") GTEST_SKIP() << "sin el servidor de sonido de pruebas";

    Entorno real = entorno_del_programa(app, entorno.estado->datos);
    real.base = temporal.ruta;
    real.modelo_completo = [] { return true; };
    real.hilo = entorno.hilo;
    auto l = crear(real);
    ASSERT_TRUE(empezar(l));
    auto altavoz = audio::abrir_altavoz();
    ASSERT_TRUE(altavoz) << altavoz.error().cadena();
    std::vector<std::int16_t> tono(24000 * 3);
    for (std::size_t i = 0; i < tono.size(); ++i) tono[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.1));
    audio::encolar_para_altavoz(**altavoz, tono);

    const auto id = *grabando(*l);
    std::this_thread::sleep_for(2500ms);
    terminar(l);
    ASSERT_TRUE(hasta([&] { return reclamar(*l, id); }));

    const auto ruta = carpeta(temporal.ruta, id);
    const auto tu = muestras_en(ruta / "tu.wav"), otros = muestras_en(ruta / "otros.wav");
    // The microphone track covers the call; the null sink's monitor here delivers only part of what
    // plays, so its track is only required to hold sound (alignment is shown with the fake devices).
    EXPECT_GT(tu, 32000u);
    EXPECT_GT(otros, 3200u);
    auto energia = [](const std::filesystem::path& archivo) {
        std::ifstream f(archivo, std::ios::binary);
        std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        double suma = 0;
        for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
            // Joins two little-endian bytes into a signed sample: 0x18 and 0xFC give 0xFC18, which
            // is -1000. Without the unsigned casts a low byte above 0x7F would extend its sign
            // over the high one.
            const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(b[i]) | static_cast<std::uint8_t>(b[i + 1]) << 8);
            suma += std::abs(v);
        }
        return suma;
    };
    EXPECT_GT(energia(ruta / "tu.wav"), 0);
    EXPECT_GT(energia(ruta / "otros.wav"), 0);
}

// Through the dispatcher, as the pages call them.
main::Respuesta llamar(const main::Gestionados& g, std::string_view nombre, Json args = Json::object()) {
    // The callback shares ownership of the promise, so a reply that comes after the five-second
    // wait still has somewhere to go when this function has returned.
    auto p = std::make_shared<std::promise<main::Respuesta>>();
    auto f = p->get_future();
    main::despachar(g, nombre, std::move(args), [p](main::Respuesta r) { p->set_value(std::move(r)); });
    if (f.wait_for(5s) != std::future_status::ready) return {false, "<sin respuesta>"};
    return f.get();
}

TEST_F(Llamada, ComandosPorElDespachador) {
    const main::Gestionados g{entorno.estado, nullptr, notas(), llamadas(), app};
    EXPECT_EQ(llamar(g, "llamada_estado").valor, R"({"grabando":false})");
    // Empties the queue, so the check after the stop sees only what that command sent: stopping
    // with no call running sends nothing.
    app->tomar_eventos();
    EXPECT_EQ(llamar(g, "llamada_terminar").valor, "null");
    EXPECT_TRUE(app->tomar_eventos().empty());

    EXPECT_EQ(llamar(g, "llamada_empezar").valor, "null");
    const auto id = *grabando(*llamadas());
    // A second start is answered like the first but makes no second note.
    EXPECT_EQ(llamar(g, "llamada_empezar").valor, "null");
    EXPECT_EQ(todas().size(), 1u);
    auto borrar = llamar(g, "notas_borrar", Json{{"id", id}});
    EXPECT_FALSE(borrar.ok);
    EXPECT_EQ(borrar.valor, "se está grabando");
    EXPECT_EQ(llamar(g, "llamada_terminar").valor, "null");
    ASSERT_TRUE(hasta([&] { return reclamar(*llamadas(), id); }));

    // Deleting the call note takes its tracks along.
    EXPECT_TRUE(std::filesystem::exists(carpeta(temporal.ruta, id)));
    // The test still holds the claim here and the deletion goes through, so what refused it
    // earlier was the running recording, not the claim.
    EXPECT_TRUE(llamar(g, "notas_borrar", Json{{"id", id}}).ok);
    EXPECT_FALSE(std::filesystem::exists(carpeta(temporal.ruta, id)));
    EXPECT_EQ(llamar(g, "notas_leer", Json{{"id", id}}).valor, "null");

    ASSERT_TRUE(notas::anotar(*notas(), "Uno", "Comprar pilas"));
    auto lista = json::leer(llamar(g, "notas_lista", Json{{"consulta", "pilas"}}).valor).value();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]["titulo"], "Uno");
    EXPECT_EQ(llamar(g, "notas_reintentar").valor, "null");
    const char* prueba = std::getenv("KUVO_PRUEBA");
    // Copied into a string before the variable is removed, because the pointer from `getenv` may
    // stop being valid then. It is put back at the end for the other tests in this process.
    const std::optional<std::string> antes = prueba ? std::optional<std::string>(prueba) : std::nullopt;
    ::unsetenv("KUVO_PRUEBA");
    EXPECT_EQ(llamar(g, "notas_prueba", Json{{"ruta", "/no/existe.wav"}}).valor, "solo en pruebas");
    if (antes) ::setenv("KUVO_PRUEBA", antes->c_str(), 1);
}

}  // namespace
}  // namespace kuvo::llamadas
