// The road of a voice note: pieces turned into text (local or through the loopback REST server),
// titles and summaries, the queue's passes on a fake clock, the start/pass race, dictation over the
// fake sound devices, and the notes commands.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "app/llamadas/llamadas.hpp"
#include "plataforma/audio_falso.hpp"
#include "tests/app/notas/entorno_prueba.hpp"
#include "tests/plataforma/pactl.hpp"

namespace kuvo::notas {
namespace {

using prueba::con_texto;
using prueba::RespuestaGemini;
namespace pa = plataforma::audio;
using namespace std::chrono_literals;

// The object travels as a string inside the reply, through the same con_texto that carries plain
// transcriptions.
RespuestaGemini titulo_json(std::string titulo, std::string resumen) {
    Json j = Json::object();
    j["titulo"] = std::move(titulo);
    j["resumen"] = std::move(resumen);
    return con_texto(json::escribir(j));
}

const RespuestaGemini CAIDO{500, R"({"error":{"message":"caído"}})"};

class Transcripcion : public prueba::ConNotas {};

// With the local model present, the pieces go to the recogniser one by one. Each piece appends its
// text, emits one change event and loses its file, hence three events and an empty folder, with no
// request to the server.
TEST_F(Transcripcion, PiezasLocalesEnOrden) {
    const auto id = crear_nota("voz", "grabando");
    for (std::size_t i = 1; i <= 3; ++i) pieza(id, i);
    ASSERT_TRUE(transcribir(*notas(), id));
    EXPECT_EQ(leer(id)->texto, "texto 1 texto 2 texto 3");
    EXPECT_EQ(reconocidas, (std::vector<std::size_t>{16000, 16000, 16000}));
    EXPECT_EQ(cargas("notas-cambio").size(), 3u);
    EXPECT_TRUE(trozos(dir(id)).empty());
    EXPECT_TRUE(servidor.cuerpos().empty());
}

// Without the local model each piece is one request. The second prompt quotes the text already in
// the note so that the model carries on from it; the first has nothing to quote.
TEST_F(Transcripcion, SinModeloPorGeminiConLaColaDeLaNota) {
    modelo = false;
    const auto id = crear_nota("voz", "grabando");
    pieza(id, 1);
    pieza(id, 2);
    servidor.guion({con_texto("Hola."), con_texto("Adiós.")});
    ASSERT_TRUE(transcribir(*notas(), id));
    EXPECT_EQ(leer(id)->texto, "Hola. Adiós.");
    auto cuerpos = servidor.cuerpos();
    ASSERT_EQ(cuerpos.size(), 2u);
    // Part 0 of a request is the prompt; the audio goes in part 1.
    auto texto_de = [](const std::string& c) { return json::leer(c).value()["contents"][0]["parts"][0]["text"]; };
    EXPECT_EQ(texto_de(cuerpos[0]), "Transcribe este audio.");
    EXPECT_EQ(texto_de(cuerpos[1]), "La nota iba así: «Hola.». Transcribe solo este audio, que es lo que sigue.");
    EXPECT_TRUE(reconocidas.empty());
}

// Text is saved piece by piece, so a failure halfway keeps what was done and stops before the
// third piece.
TEST_F(Transcripcion, LaSegundaDeTresFallaTrasDosReintentos) {
    modelo = false;
    const auto id = crear_nota("voz", "grabando");
    for (std::size_t i = 1; i <= 3; ++i) pieza(id, i);
    servidor.guion({con_texto("uno"), CAIDO});
    auto r = transcribir(*notas(), id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "Gemini respondió 500 Internal Server Error: caído");
    EXPECT_EQ(dormidas, (std::vector<std::chrono::milliseconds>{2000ms, 6000ms}));
    // One request for the first piece and three for the second: the first try, then one after 2 s
    // and another after 6 s, each answered by CAIDO.
    EXPECT_EQ(servidor.cuerpos().size(), 4u);
    EXPECT_EQ(leer(id)->texto, "uno");
    auto quedan = trozos(dir(id));
    // The first file went away once its text was stored. Keeping 0002 and 0003 lets a later run go
    // on without repeating "uno".
    ASSERT_EQ(quedan.size(), 2u);
    EXPECT_EQ(quedan[0].filename(), "0002.wav");
}

TEST_F(Transcripcion, SinClaveUnSoloIntento) {
    modelo = false;
    // Both places change: hay_clave looks at the member, while the global store is what
    // usar_almacen replaces. SetUp has already taken the keys out of the environment variables.
    almacen = std::make_shared<plataforma::credenciales::AlmacenFalso>();
    plataforma::credenciales::usar_almacen(almacen);
    const auto id = crear_nota("voz", "grabando");
    pieza(id, 1);
    auto r = transcribir(*notas(), id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "sin clave de Gemini");
    // Waiting cannot bring a key, so this error skips the retries that a 500 gets. The piece stays
    // for when there is one.
    EXPECT_TRUE(dormidas.empty());
    EXPECT_EQ(trozos(dir(id)).size(), 1u);
}

// A model that hears no speech answers with the word for empty, in varying case, accent and
// punctuation. Those answers count as success: the text stays "antes" and the piece is deleted.
TEST_F(Transcripcion, RespuestasVaciasYSinContenido) {
    modelo = false;
    for (const char* vacio : {"(Vacío).", "VACIO", "vacío", "«vacio»"}) {
        SCOPED_TRACE(vacio);
        const auto id = crear_nota("voz", "grabando", "antes");
        pieza(id, 1);
        servidor.guion({con_texto(vacio)});
        ASSERT_TRUE(transcribir(*notas(), id));
        EXPECT_EQ(leer(id)->texto, "antes");
        EXPECT_TRUE(trozos(dir(id)).empty());
    }
    const auto id = crear_nota("voz", "grabando");
    pieza(id, 1);
    // A 200 reply without text is an error, not an empty piece, so the blocked audio is not taken
    // for silence. The message carries the reason given in the reply.
    servidor.guion({{200, R"({"promptFeedback":{"blockReason":"SAFETY"}})"}});
    auto r = transcribir(*notas(), id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, R"(Gemini no devolvió texto: {"blockReason":"SAFETY"})");
}

// The local model is available here, yet it needs samples and this file cannot give them. The
// bytes therefore go to the server as they are, still labelled audio/wav, and the recogniser is
// not called.
TEST_F(Transcripcion, UnaPiezaQueNoEsRiffVaAGeminiTalCual) {
    const auto id = crear_nota("voz", "grabando");
    std::filesystem::create_directories(dir(id));
    std::ofstream(dir(id) / "0001.wav") << "no soy audio";
    servidor.guion({con_texto("algo")});
    ASSERT_TRUE(transcribir(*notas(), id));
    EXPECT_TRUE(reconocidas.empty());
    auto cuerpo = json::leer(servidor.cuerpos().at(0)).value();
    EXPECT_EQ(cuerpo["contents"][0]["parts"][1]["inlineData"]["mimeType"], "audio/wav");
    EXPECT_EQ(cuerpo["contents"][0]["parts"][1]["inlineData"]["data"], "bm8gc295IGF1ZGlv");
}

class Titulos : public prueba::ConNotas {};

TEST_F(Titulos, TituloYResumenOElDeRespaldo) {
    struct Caso {
        std::string texto;
        RespuestaGemini respuesta;
        std::string titulo;
        std::string resumen;
    };
    // The first case strips quotes and the final period from the title and trims the summary. The
    // others fall back to the note's own text: the long one is cut after a whole word, its
    // semicolon replaced by an ellipsis, while the short one just loses its period. In the third
    // case a title of dots cleans down to nothing, and its summary "algo" is dropped with it.
    const Caso casos[] = {
        {"Pan y leche para mañana.", titulo_json("«Lista de la compra».", "  Pan y leche.  "), "Lista de la compra",
         "Pan y leche."},
        {"Comprar pan, leche, huevos, fruta y verdura; luego ir al banco.", CAIDO,
         "Comprar pan, leche, huevos, fruta y verdura…", ""},
        {"Llamar al fontanero.", titulo_json("...", "algo"), "Llamar al fontanero", ""},
        {"Llamar al fontanero.", con_texto("esto no es JSON"), "Llamar al fontanero", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        // Empties the recorded events, so the single gesture expected below belongs to this case
        // alone.
        app->tomar_eventos();
        const auto id = crear_nota("voz", "transcribiendo", c.texto);
        std::filesystem::create_directories(dir(id));
        servidor.guion({c.respuesta});
        // The third argument says whether the transcription succeeded. A title that fails does not
        // undo that: the note ends as "lista" even when the server is down.
        titular(*notas(), id, true, true);
        auto nota = leer(id);
        ASSERT_TRUE(nota);
        EXPECT_EQ(nota->estado, "lista");
        EXPECT_EQ(nota->titulo, c.titulo);
        EXPECT_EQ(nota->resumen, c.resumen);
        EXPECT_FALSE(std::filesystem::exists(dir(id)));
        EXPECT_EQ(cargas("isla-gesto"), (std::vector<std::string>{R"({"gesto":"listo"})"}));
    }
}

TEST_F(Titulos, PendienteVaciaOBorrada) {
    // A failed transcription: pending, with the key notice or a gesture.
    const auto id = crear_nota("voz", "transcribiendo", "algo");
    pieza(id, 1);
    titular(*notas(), id, false, true);
    EXPECT_EQ(leer(id)->estado, "pendiente");
    // The audio must survive a failed transcription, as it is all a later pass has to work with.
    EXPECT_EQ(trozos(dir(id)).size(), 1u);
    EXPECT_EQ(cargas("isla-gesto"), (std::vector<std::string>{R"({"gesto":"ups"})"}));
    // Same failure, but now no key is stored, so the user is told about the key.
    almacen = std::make_shared<plataforma::credenciales::AlmacenFalso>();
    plataforma::credenciales::usar_almacen(almacen);
    titular(*notas(), id, false, true);
    EXPECT_EQ(cargas("isla-aviso"), (std::vector<std::string>{R"({"tipo":"clave"})"}));

    // Only blanks: deleted, folder and all.
    const auto vacia = crear_nota("voz", "grabando", "  \n\t ");
    pieza(vacia, 1);
    titular(*notas(), vacia, true, false);
    EXPECT_FALSE(leer(vacia));
    EXPECT_FALSE(std::filesystem::exists(dir(vacia)));

    // A row deleted meanwhile: its audio reaches no recogniser and nothing of it stays on disk.
    pieza(999, 1);
    // No row 999 was ever inserted, which looks the same as a row deleted halfway. The row is
    // checked before the audio is used.
    EXPECT_EQ(transcribir(*notas(), 999).error().mensaje, "esa nota ya no está");
    EXPECT_TRUE(reconocidas.empty());
    titular(*notas(), 999, true, false);
    EXPECT_FALSE(std::filesystem::exists(dir(999)));
    EXPECT_TRUE(servidor.cuerpos().empty());
}

class Cola : public prueba::ConNotas {};

// One free voice note is processed. The other three must stay as they are: one is claimed by
// another worker, and two have origins, "llamada" and "kuvo", that this queue does not handle.
TEST_F(Cola, PasadasA8YLuego180SegundosSinTocarOtrasNotas) {
    const auto voz = crear_nota("voz", "grabando");
    pieza(voz, 1);
    const auto ocupada = crear_nota("voz", "pendiente");
    pieza(ocupada, 1);
    const auto llamada = crear_nota("llamada", "transcribiendo");
    const auto kuvo = crear_nota("kuvo", "grabando");
    servidor.guion({titulo_json("Una nota", "Resumen.")});
    ASSERT_TRUE(reclamar(*notas(), ocupada));

    tarea_cola(notas());
    std::function<void()> pase;
    {
        std::lock_guard l(m);
        ASSERT_EQ(programadas.size(), 1u);
        EXPECT_EQ(programadas[0].first, 8s);
        // Copied out and run after the lock is released, because the pass calls programar again,
        // and locking m twice in one thread would deadlock.
        pase = programadas[0].second;
    }
    pase();
    EXPECT_EQ(leer(voz)->estado, "lista");
    EXPECT_EQ(leer(voz)->titulo, "Una nota");
    EXPECT_EQ(leer(ocupada)->estado, "pendiente");
    EXPECT_EQ(leer(llamada)->estado, "transcribiendo");
    EXPECT_EQ(leer(kuvo)->estado, "grabando");
    // Notes finished by the queue show no gesture, unlike those the user has just dictated.
    EXPECT_TRUE(cargas("isla-gesto").empty());
    {
        std::lock_guard l(m);
        ASSERT_EQ(programadas.size(), 2u);
        // Each pass books the next one. The first comes after 8 s and this one after 180 s.
        EXPECT_EQ(programadas[1].first, 180s);
    }

    // Once released, the next pass takes it; a pass with nothing pending emits nothing.
    soltar(*notas(), ocupada);
    procesar_pendientes(*notas());
    EXPECT_EQ(leer(ocupada)->estado, "lista");
    app->tomar_eventos();
    procesar_pendientes(*notas());
    EXPECT_TRUE(app->tomar_eventos().empty());
}

// Dictation over the fake sound devices: a 16 kHz mono microphone that the test feeds.
class Dictado : public prueba::ConNotas {
protected:
    void SetUp() override {
        prueba::ConNotas::SetUp();
        pa::GuionDispositivo microfono;
        microfono.configuracion = {1, 16000, pa::Formato::I16};
        falso->poner_entrada(microfono);
        pa::usar_anfitrion(falso);
        entorno.abrir_microfono = [](audio::Consumidor c) { return audio::abrir_microfono(std::move(c), 2s); };
    }
    void TearDown() override {
        pa::usar_anfitrion(nullptr);
        prueba::ConNotas::TearDown();
    }

    // Seconds of a loud square wave (or of silence) into the running microphone.
    void hablar(double segundos, bool voz = true) {
        auto flujos = falso->flujos();
        ASSERT_FALSE(flujos.empty());
        std::vector<std::int16_t> trama(640);
        for (std::size_t i = 0; i < trama.size(); ++i) trama[i] = voz ? ((i / 8) % 2 ? 3000 : -3000) : 0;
        for (int i = 0; i < static_cast<int>(segundos * 25); ++i) ASSERT_TRUE(flujos.back()->entregar(trama));
    }

    std::shared_ptr<pa::AnfitrionFalso> falso = std::make_shared<pa::AnfitrionFalso>();
};

// Covers the whole path: opening the microphone, writing the audio, stopping, recognising, and
// asking the server for a title.
TEST_F(Dictado, UnaNotaHabladaAcabaListaConTitulo) {
    servidor.guion({titulo_json("Compra", "Pan.")});
    empezar_grabacion(notas());
    ASSERT_TRUE(grabando(*notas()));
    EXPECT_EQ(calladas.load(), 1);
    hablar(2);
    terminar_grabacion(notas());
    // The work after the stop is done on threads, so the note is read once they have ended.
    esperar_hilos();

    auto pendientes = datos::notas_pendientes(db(), "voz");
    ASSERT_TRUE(pendientes);
    EXPECT_TRUE(pendientes->empty());
    auto lista = datos::buscar_notas(db(), "", std::nullopt, std::nullopt, 10).value();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].estado, "lista");
    EXPECT_EQ(lista[0].texto, "texto 1");
    EXPECT_EQ(lista[0].titulo, "Compra");
    // 32000 samples at 16 kHz, counted from the audio: the fake clock plays no part in a figure
    // this exact.
    EXPECT_DOUBLE_EQ(lista[0].duracion, 2.0);
    EXPECT_EQ(cargas("isla-gesto"), (std::vector<std::string>{R"({"gesto":"asentir"})", R"({"gesto":"listo"})"}));
    EXPECT_EQ(actividades, (std::vector<std::string>{"dictando", "-"}));
    EXPECT_FALSE(std::filesystem::exists(dir(lista[0].id)));
}

// The fake recogniser returns words for whatever it is given, so silence that reached it would
// leave a note with text. The empty list shows the silence was caught. The mute state then picks
// the message: a microphone notice if muted, a puzzled gesture if not.
TEST_F(Dictado, SilencioLargoAvisaDelMicrofonoYBorraLaNota) {
    for (bool mudo : {true, false}) {
        SCOPED_TRACE(mudo);
        app->tomar_eventos();
        // Read when the callback runs, so both rounds can use the same Notas object.
        silenciado = mudo;
        empezar_grabacion(notas());
        hablar(5, false);
        terminar_grabacion(notas());
        esperar_hilos();
        EXPECT_TRUE(datos::buscar_notas(db(), "", std::nullopt, std::nullopt, 10).value().empty());
        if (mudo) {
            EXPECT_EQ(cargas("isla-aviso"), (std::vector<std::string>{R"({"tipo":"microfono"})"}));
            EXPECT_TRUE(cargas("isla-gesto").empty());
        } else {
            EXPECT_EQ(cargas("isla-gesto"), (std::vector<std::string>{R"({"gesto":"confusion"})"}));
        }
    }
    // Shorter than a second: no check at all.
    app->tomar_eventos();
    empezar_grabacion(notas());
    terminar_grabacion(notas());
    esperar_hilos();
    EXPECT_TRUE(cargas("isla-gesto").empty());
    EXPECT_TRUE(cargas("isla-aviso").empty());
}

// The program's own mute reading, against the private sound server of scripts/con-pulseaudio.
TEST_F(Dictado, ElAvisoDelMicrofonoLeeElSilencioDelServidorDeSonido) {
    auto mezclador = pa::mezclador();
    auto fuentes = mezclador ? mezclador->extremos(pa::Direccion::Entrada) : fallo("sin mezclador");
    // Skips unless the test server's own source is there, so that a developer's real microphone is
    // not muted below.
    if (!fuentes || std::ranges::none_of(*fuentes, [](const auto& f) { return f.id == "kuvo_seno"; }))
        GTEST_SKIP() << "sin el servidor de sonido de pruebas (scripts/con-pulseaudio)";
    prueba::ejecutar("pactl set-default-source kuvo_seno");
    // Takes just the mute reading from the program's environment; the rest stays fake. It must
    // happen before the first notas() call, which is when the object is created.
    entorno.microfono_silenciado = entorno_del_programa(nullptr, nullptr, {}).microfono_silenciado;
    for (bool mudo : {true, false}) {
        SCOPED_TRACE(mudo);
        prueba::ejecutar(std::string("pactl set-source-mute kuvo_seno ") + (mudo ? "1" : "0"));
        app->tomar_eventos();
        // Called directly, since choosing the notice needs no recording.
        avisar_fallo(*notas());
        if (mudo) {
            EXPECT_EQ(cargas("isla-aviso"), (std::vector<std::string>{R"({"tipo":"microfono"})"}));
        } else {
            EXPECT_EQ(cargas("isla-gesto"), (std::vector<std::string>{R"({"gesto":"confusion"})"}));
        }
    }
}

// A microphone that fails to open leaves no row and emits no change event, so the list does not
// flicker with a note that never was.
TEST_F(Dictado, SinMicrofonoNoQuedaNada) {
    falso->poner_entrada(std::nullopt);
    empezar_grabacion(notas());
    EXPECT_FALSE(grabando(*notas()));
    EXPECT_TRUE(datos::buscar_notas(db(), "", std::nullopt, std::nullopt, 10).value().empty());
    EXPECT_EQ(cargas("isla-gesto"), (std::vector<std::string>{R"({"gesto":"ups"})"}));
    EXPECT_TRUE(cargas("notas-cambio").empty());
}

// A note's row is in "grabando" before the microphone is open, and to the queue that looks like a
// recording left over from an earlier run. The id has to be claimed by then; otherwise a pass
// would find a blank note and delete it under the recording.
TEST_F(Dictado, UnaPasadaDuranteElArranqueNoTocaLaNotaNueva) {
    std::promise<void> soltar_microfono;
    pa::GuionDispositivo lento;
    lento.configuracion = {1, 16000, pa::Formato::I16};
    // Opening the device blocks until the promise is fulfilled, which holds the start at the point
    // the test needs.
    lento.retener = soltar_microfono.get_future().share();
    falso->poner_entrada(lento);

    // On another thread because the call does not return while the device is held.
    auto arranque = std::async(std::launch::async, [&] { empezar_grabacion(notas()); });
    // The row exists while the microphone is still opening.
    std::vector<std::int64_t> ids;
    // Polls for up to about a second (500 waits of 2 ms) until the row appears.
    for (int i = 0; i < 500 && ids.empty(); ++i) {
        ids = datos::notas_pendientes(db(), "voz").value_or(std::vector<std::int64_t>{});
        if (ids.empty()) std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(ids.size(), 1u);
    // Runs exactly in the gap: the row exists and the recording has not begun.
    procesar_pendientes(*notas());
    ASSERT_TRUE(leer(ids[0]));
    EXPECT_EQ(leer(ids[0])->estado, "grabando");

    soltar_microfono.set_value();
    arranque.get();
    EXPECT_TRUE(grabando(*notas()));
    terminar_grabacion(notas());
}

// Both ways of starting a note, the test command and dictation, must give up when the new id is
// already claimed, and undo the row they inserted.
TEST_F(Dictado, UnIdYaReclamadoNoSeTomaOtraVez) {
    std::vector<std::int16_t> voz(2 * 16000);
    for (std::size_t i = 0; i < voz.size(); ++i) voz[i] = (i / 8) % 2 ? 3000 : -3000;
    const auto wav = temporal.ruta / "voz.wav";
    ASSERT_TRUE(llamadas::escribir_wav(wav, voz));
    const auto ultima = crear_nota("kuvo", "lista", "x");
    // A worker still holds the ids the next two notes would get.
    ASSERT_TRUE(reclamar(*notas(), ultima + 1));
    // Two claims are needed because the failed first start uses up its id, so the recording gets
    // the following one.
    ASSERT_TRUE(reclamar(*notas(), ultima + 2));

    auto prueba = notas_prueba(notas(), wav, true);
    ASSERT_FALSE(prueba);
    EXPECT_EQ(prueba.error().mensaje, "no pude empezar a trabajar la nota");
    empezar_grabacion(notas());
    EXPECT_FALSE(grabando(*notas()));
    EXPECT_EQ(cargas("isla-gesto"), (std::vector<std::string>{R"({"gesto":"ups"})"}));
    esperar_hilos();
    // Neither start left a row, and the claims stay their holder's.
    EXPECT_EQ(datos::buscar_notas(db(), "", std::nullopt, std::nullopt, 10).value().size(), 1u);
    // A refusal here means the claim is still held: a start that failed to get it must not release
    // it on its way out.
    EXPECT_FALSE(reclamar(*notas(), ultima + 1));
    EXPECT_FALSE(reclamar(*notas(), ultima + 2));
}

TEST_F(Dictado, ElHiloDeNivelParaPasadaLaHoraYCedeAOtraGrabacion) {
    empezar_grabacion(notas());
    ASSERT_TRUE(grabando(*notas()));
    // A level thread of another recording ends at its first look.
    vigilar_dictado(notas(), -1);
    EXPECT_TRUE(grabando(*notas()));

    for (int i = 0; i < 500 && cargas("isla-nivel").empty(); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(cargas("isla-nivel").empty());
    // One second past the hour. The recording's own level thread sees it at its next look and
    // stops the dictation, so the test polls instead of calling terminar_grabacion.
    reloj.avanzar(3601s);
    for (int i = 0; i < 500 && grabando(*notas()); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(grabando(*notas()));
}

class Comandos : public prueba::ConNotas {};

TEST_F(Comandos, BorrarRespetaLoQueSeGraba) {
    auto falso = std::make_shared<pa::AnfitrionFalso>();
    pa::GuionDispositivo microfono;
    microfono.configuracion = {1, 16000, pa::Formato::I16};
    falso->poner_entrada(microfono);
    pa::usar_anfitrion(falso);
    entorno.abrir_microfono = [](audio::Consumidor c) { return audio::abrir_microfono(std::move(c), 2s); };

    empezar_grabacion(notas());
    // The note being recorded is the sole pending voice note, so its id can be taken from that
    // list.
    const auto id = datos::notas_pendientes(db(), "voz").value().at(0);
    auto r = notas_borrar(*notas(), id, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "se está grabando");
    terminar_grabacion(notas());
    pa::usar_anfitrion(nullptr);
    esperar_hilos();

    // A call note takes its tracks along, and is refused while that call records.
    const auto llamada = crear_nota("llamada", "transcribiendo");
    std::filesystem::create_directories(llamadas::carpeta(temporal.ruta, llamada));
    // The last argument is the id of the call now being recorded, or nullopt for none. Here it
    // matches the note, so the deletion is refused and the tracks stay.
    EXPECT_EQ(notas_borrar(*notas(), llamada, llamada).error().mensaje, "se está grabando");
    ASSERT_TRUE(notas_borrar(*notas(), llamada, std::nullopt));
    EXPECT_FALSE(leer(llamada));
    EXPECT_FALSE(std::filesystem::exists(llamadas::carpeta(temporal.ruta, llamada)));
    // Reading a deleted note succeeds with an empty value; it is not an error.
    EXPECT_EQ(notas_leer(db(), llamada).value(), Json());
}

// The old note's thread is held inside the recogniser while its note is deleted and a second one
// is created and finished. When it wakes, its text must find no row to land in.
TEST_F(Comandos, UnaTranscripcionTardiaDeUnaNotaBorradaNoEscribeEnLaSiguiente) {
    std::vector<std::int16_t> voz(2 * 16000);
    for (std::size_t i = 0; i < voz.size(); ++i) voz[i] = (i / 8) % 2 ? 3000 : -3000;
    const auto wav = temporal.ruta / "voz.wav";
    ASSERT_TRUE(llamadas::escribir_wav(wav, voz));
    // The first note's piece is slow to turn into text; every later one is quick.
    std::promise<void> empezada, soltar;
    auto soltada = soltar.get_future().share();
    std::atomic<int> veces{0};
    // Captures locals by reference, which holds because esperar_hilos joins the threads before the
    // test returns. It waits without holding m, as hilo needs that mutex to start the second
    // note's thread.
    entorno.reconocer = [&](std::span<const float>) -> std::optional<std::string> {
        // The first call sees 0 and goes on to block; later calls see 1 or more and answer at
        // once.
        if (veces++ > 0) return "TEXTO NUEVO";
        empezada.set_value();
        soltada.wait();
        return "TEXTO VIEJO";
    };
    servidor.guion({titulo_json("Nueva", ""), titulo_json("Vieja", "")});

    auto vieja = notas_prueba(notas(), wav, true);
    ASSERT_TRUE(vieja) << vieja.error().cadena();
    empezada.get_future().wait();
    ASSERT_TRUE(notas_borrar(*notas(), *vieja, std::nullopt));
    auto nueva = notas_prueba(notas(), wav, true);
    ASSERT_TRUE(nueva) << nueva.error().cadena();
    // Waits up to about 5 s for the new note while the old one is still blocked, which also shows
    // that one slow note does not hold up another.
    for (int i = 0; i < 2500 && leer(*nueva) && leer(*nueva)->estado != "lista"; ++i) std::this_thread::sleep_for(2ms);
    soltar.set_value();
    esperar_hilos();

    // Ids are not reused after a deletion. If they were, the late text would be written into the
    // new note.
    EXPECT_NE(*nueva, *vieja);
    EXPECT_FALSE(leer(*vieja));
    auto n = leer(*nueva);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->estado, "lista");
    EXPECT_EQ(n->texto, "TEXTO NUEVO");
    EXPECT_EQ(n->titulo, "Nueva");
    // Two titles were scripted but one was asked for: the deleted note stops before requesting its
    // own.
    EXPECT_EQ(servidor.cuerpos().size(), 1u);
}

// Text is trimmed before it is stored, and blank text is refused. The note is born as "lista" with
// an empty title, since there is nothing to transcribe. The single change event shows that the
// refused attempt emitted none.
TEST_F(Comandos, Anotar) {
    EXPECT_EQ(anotar(*notas(), "x", "   ").error().mensaje, "no hay nada que anotar");
    auto anotado = anotar(*notas(), "", " Comprar pilas ");
    ASSERT_TRUE(anotado) << anotado.error().cadena();
    EXPECT_EQ(*anotado, "Anotado en sus notas");
    auto leida = notas_lista(db(), "");
    ASSERT_TRUE(leida) << leida.error().cadena();
    auto lista = *leida;
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]["origen"], "kuvo");
    EXPECT_EQ(lista[0]["estado"], "lista");
    EXPECT_EQ(lista[0]["titulo"], "");
    EXPECT_EQ(lista[0]["texto"], "Comprar pilas");
    EXPECT_EQ(cargas("notas-cambio").size(), 1u);
}

// Opening a FIFO for reading blocks until a writer comes, so the kind of file has to be checked
// before it is opened. A directory gets the same error.
TEST_F(Comandos, PruebaSoloLeeArchivosNormales) {
    const auto tuberia = temporal.ruta / "tuberia.wav";
    ASSERT_EQ(::mkfifo(tuberia.c_str(), 0600), 0);
    const auto carpeta = temporal.ruta / "carpeta.wav";
    std::filesystem::create_directory(carpeta);
    for (const auto& ruta : {tuberia, carpeta}) {
        SCOPED_TRACE(ruta);
        // Shared with the detached thread, which may still be using the promise after this
        // iteration has moved on.
        auto hecho = std::make_shared<std::promise<Resultado<std::int64_t>>>();
        auto resultado = hecho->get_future();
        std::thread([n = notas(), ruta, hecho] { hecho->set_value(notas_prueba(n, ruta, true)); }).detach();
        if (resultado.wait_for(10s) != std::future_status::ready) {
            // Held by a FIFO without a writer: a writer that leaves at once lets it go.
            ::close(::open(tuberia.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "notas_prueba se quedó esperando";
            resultado.wait();
            continue;
        }
        auto r = resultado.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "no es un archivo normal");
    }
    EXPECT_TRUE(datos::buscar_notas(db(), "", std::nullopt, std::nullopt, 10).value().empty());
}

TEST_F(Comandos, PruebaConUnWavDeSetentaSegundos) {
    // The path does not exist either, yet the error is about test mode: that flag is checked
    // before the file.
    EXPECT_EQ(notas_prueba(notas(), "/no/existe.wav", false).error().mensaje, "solo en pruebas");
    const auto texto = temporal.ruta / "texto.wav";
    std::ofstream(texto) << "esto es texto";
    // The content decides, not the .wav extension.
    EXPECT_EQ(notas_prueba(notas(), texto, true).error().mensaje, "no es un WAV");

    std::vector<std::int16_t> voz(70 * 16000);
    for (std::size_t i = 0; i < voz.size(); ++i) voz[i] = (i / 8) % 2 ? 3000 : -3000;
    const auto wav = temporal.ruta / "voz.wav";
    ASSERT_TRUE(llamadas::escribir_wav(wav, voz));
    servidor.guion({titulo_json("Setenta segundos", "")});
    auto id = notas_prueba(notas(), wav, true);
    ASSERT_TRUE(id) << id.error().cadena();
    esperar_hilos();
    // 70 s at 16 kHz are 1,120,000 samples, cut into a full piece of 880,000 (55 s) and the
    // remaining 240,000 (15 s). The recogniser is called once for each, hence the two texts joined
    // by a space.
    EXPECT_EQ(reconocidas, (std::vector<std::size_t>{880'000, 240'000}));
    auto nota = leer(*id);
    ASSERT_TRUE(nota);
    EXPECT_EQ(nota->estado, "lista");
    EXPECT_EQ(nota->texto, "texto 1 texto 2");
    EXPECT_EQ(nota->titulo, "Setenta segundos");
    EXPECT_DOUBLE_EQ(nota->duracion, 70.0);
    EXPECT_FALSE(std::filesystem::exists(dir(*id)));
}

}  // namespace
}  // namespace kuvo::notas
