// Call notes: the request and the reading of the model's notes, the summary and fallback title,
// making a note against the loopback service (empty call, no key, a cleaned title, a task that
// cannot be added, replies that do not serve, failures), the stop's hand-over and the pending pass.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "app/llamadas/llamadas.hpp"
#include "app/parakeet/sherpa.hpp"
#include "tests/app/notas/entorno_prueba.hpp"
#include "tests/app/parakeet_prueba.hpp"

namespace kuvo::llamadas {
namespace {

using namespace std::chrono_literals;

// These tests cover the way from a finished recording to its note. The first ones check the pure
// text steps: composing the summary, the fallback title, the request body and the reading of the
// model's reply. The rest put a row and a folder with a WAV track in place, claim the id and run
// the note work with a scripted recogniser, task list and loopback service, then look at the row,
// the folder, the events, the log and the claim. The claim must be taken before the work starts,
// and the work gives it up when it ends, whether it succeeds or fails. The last tests cover the
// hand-over after a stop and the pass over unfinished rows.
TEST(NotasLlamada, Resumen) {
    const std::vector<std::string> puntos = {"Salida el 3 de mayo", "Presupuesto de 900 €"};
    const std::vector<std::string> tareas = {"Reservar el hotel"};
    EXPECT_EQ(componer_resumen("Hablamos del viaje.", puntos, tareas),
              "Hablamos del viaje.\n\nPuntos clave\n• Salida el 3 de mayo\n• Presupuesto de 900 €\n\n"
              "Añadido a tus tareas de hoy\n• Reservar el hotel");
    EXPECT_EQ(componer_resumen("", puntos, {}), "Puntos clave\n• Salida el 3 de mayo\n• Presupuesto de 900 €");
    EXPECT_EQ(componer_resumen("  Solo esto. ", {}, {}), "Solo esto.");
    EXPECT_EQ(componer_resumen("", {}, {}), "");
}

TEST(NotasLlamada, TituloDeRespaldoEnSuPropioDesfase) {
    // The hour and minute are taken as written, with no change of zone: 23:05 at -04:00 stays
    // 23:05 and does not become 03:05. A text that is not a valid date, such as one with month 13,
    // gives the title without an hour.
    const std::pair<const char*, const char*> casos[] = {
        {"2025-03-30T01:59:30+01:00", "Llamada de las 01:59"},  // before a clock change: its own hour
        {"2025-06-01T23:05:09.5-04:00", "Llamada de las 23:05"},
        {"2025-06-01T00:00:00Z", "Llamada de las 00:00"},
        {"2025-13-01T10:00:00+02:00", "Llamada"},
        {"ayer por la tarde", "Llamada"},
        {"", "Llamada"},
    };
    for (auto [creada, titulo] : casos) EXPECT_EQ(titulo_de_respaldo(creada), titulo) << creada;
}

TEST(NotasLlamada, CuerpoDeLaPeticion) {
    // Compares the whole body as text, so the order of the keys and every word of the instructions
    // count. A change to the prompt or the schema has to be made here too.
    EXPECT_EQ(
        json::escribir(cuerpo_notas("[0:00] Tú: hola")),
        R"({"systemInstruction":{"parts":[{"text":"Escribes las notas de una llamada a partir de su transcripción. )"
        R"(Cada línea es «[minuto] Quién: lo que dijo»; «Tú» es la persona para quien escribes: háblale de tú )"
        R"((«quedaste en mandar…», «te pidieron…»), nunca la llames «Tú» en tercera persona. Escribe en el idioma )"
        R"(en que se habló casi toda la llamada, con buena ortografía y todas sus tildes, y no inventes nada que no )"
        R"(se dijera. El título es corto (de 2 a 7 palabras), sin comillas ni punto final, y dice de qué fue la )"
        R"(llamada. El resumen tiene de 2 a 4 frases: de qué se habló y qué se decidió. Los puntos clave (hasta 6) )"
        R"(son cortos y concretos: fechas, cifras, nombres y acuerdos. Las tareas son solo lo que Tú quedó en hacer )"
        R"(o le pidieron que hiciera, cada una corta y empezando por el verbo («Mandar el presupuesto a Dalia»), con )"
        R"(el plazo al final si se dijo; si no hay ninguna, la lista va vacía."}]},)"
        R"("contents":[{"role":"user","parts":[{"text":"[0:00] Tú: hola"}]}],)"
        R"("generationConfig":{"temperature":0.2,"thinkingConfig":{"thinkingLevel":"minimal"},)"
        R"("responseMimeType":"application/json","responseSchema":{"type":"OBJECT","properties":{)"
        R"("titulo":{"type":"STRING"},"resumen":{"type":"STRING"},"puntos":{"type":"ARRAY","items":{"type":"STRING"}},)"
        R"("tareas":{"type":"ARRAY","items":{"type":"STRING"}}},"required":["titulo","resumen","puntos","tareas"]}}})");

    // Characters, not bytes.
    std::string largo;
    // Each "ñ" takes two bytes, so this is 800,002 bytes. Cutting at 400,000 characters leaves
    // 800,000 bytes, while cutting at 400,000 bytes would leave half of that.
    for (int i = 0; i < 400'001; ++i) largo += "ñ";
    const auto texto = cuerpo_notas(largo)["contents"][0]["parts"][0]["text"].get<std::string>();
    EXPECT_EQ(texto.size(), 800'000u);
}

TEST(NotasLlamada, LecturaDeLasNotas) {
    // The title loses its spaces, both kinds of quotes and the full stop, even when they are
    // nested. In the list " a " is trimmed, while the empty text and the number are dropped; a
    // field that should be a list and is not counts as empty and does not spoil the reply.
    auto n = leer_notas(R"({"titulo":" «\"Viaje a Lisboa.\"» ","resumen":" Hablamos. ","puntos":[" a ","",3,"b"],)"
                        R"("tareas":"no es lista"})");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->titulo, "Viaje a Lisboa");
    EXPECT_EQ(n->resumen, "Hablamos.");
    EXPECT_EQ(n->puntos, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(n->tareas.empty());

    // Once cleaned, nothing is left of this title, and a reply without a title is refused as a
    // whole, although its summary could be read.
    auto sin = leer_notas(R"({"titulo":"\"'...\"","resumen":"x"})");
    ASSERT_FALSE(sin);
    EXPECT_EQ(sin.error().mensaje, "sin título");
    EXPECT_FALSE(leer_notas("esto no es JSON"));
    // Valid JSON is not enough: the reply has to be an object.
    EXPECT_FALSE(leer_notas("[1,2]"));
}

// A call row with its folder over the notes fixture's store, service and events; a recogniser that
// says one word per call and a task list that refuses the texts the test names.
class NotaDeLlamada : public prueba::ConNotas {
protected:
    void SetUp() override {
        prueba::ConNotas::SetUp();
        Entorno& e = le;
        e.app = app;
        e.datos = entorno.estado->datos;
        e.base = temporal.ruta;
        e.hilo = entorno.hilo;
        // Notes the time limit of each request and then sends it to the loopback server, so the
        // real request code runs.
        e.generar = [this](const Json& cuerpo, std::chrono::milliseconds limite) {
            limites.push_back(limite);
            return gemini::generar(entorno.estado->cliente, cuerpo, limite, servidor.destino());
        };
        e.hay_clave = [this] { return clave.load(); };
        e.anadir_tarea = [this](std::string_view t) -> Resultado<std::string> {
            // The attempt is noted before the refusal, so `intentadas` also holds the tasks that
            // did not get in.
            intentadas.emplace_back(t);
            if (rechazar.contains(std::string(t))) return fallo("la lista no deja");
            return std::string("Añadida");
        };
        e.motor.modelo_completo = [this] { return modelo.load(); };
        // Gives the same word whatever the audio holds, and the count tells how many times a
        // recording was really processed.
        e.motor.reconocer = [this](std::span<const std::int16_t>) -> std::optional<parakeet::Reconocimiento> {
            ++reconocimientos;
            return parakeet::Reconocimiento{"hola", {{"hola", 0.2, 0.6}}};
        };
        e.motor.diarizador_completo = [] { return false; };
    }

    // Built on first use, so tests that replace something in `le`, such as `en_pool` or the
    // recogniser, do it before the first call that reaches this, `hacer` and `reclamada` included.
    std::shared_ptr<Llamadas> llamadas() {
        if (!l_) l_ = crear(le);
        return l_;
    }
    std::filesystem::path carpeta_de(std::int64_t id) const { return carpeta(temporal.ruta, id); }

    // A call note with `segundos` of voice on the microphone track (none: no tracks at all).
    std::int64_t llamada(std::string_view estado, std::optional<double> segundos = 3.0, double duracion = 0) {
        const auto id = crear_nota("llamada", estado);
        // With zero the row keeps no duration of its own, and the note work has to take it from
        // the tracks.
        if (duracion > 0) {
            EXPECT_TRUE(datos::poner_duracion_de_nota(db(), id, duracion));
        }
        // The folder is made even when there are no tracks, so the empty call has one to remove.
        std::filesystem::create_directories(carpeta_de(id));
        if (segundos) {
            std::vector<std::int16_t> m(static_cast<std::size_t>(*segundos * 16000));
            // A square wave that changes sign every 8 samples: samples 0 to 7 are -3000, 8 to 15
            // are 3000, and so on. That gives a 1,000 Hz tone at 16 kHz, so the track is not
            // silence.
            for (std::size_t i = 0; i < m.size(); ++i) m[i] = (i / 8) % 2 ? 3000 : -3000;
            EXPECT_TRUE(escribir_wav(carpeta_de(id) / "tu.wav", m));
        }
        return id;
    }

    // Makes the note of a claimed call, as the stop does.
    std::string hacer(std::int64_t id, bool avisar = true) {
        // The work expects the id to be claimed already. The claim fails if an earlier run did not
        // give it up, so this also checks the run before.
        EXPECT_TRUE(reclamar(*llamadas(), id));
        parakeet::prueba::CapturaDeErrores errores;
        hacer_nota(*llamadas(), id, avisar);
        return errores.texto();
    }

    // Looks into the set under its lock instead of calling `reclamar`, which would take the id if
    // it were free and change what is being checked.
    bool reclamada(std::int64_t id) {
        std::lock_guard g(llamadas()->cerrojo_ocupadas);
        return llamadas()->ocupadas.contains(id);
    }

    // A reply with the four fields the schema requires. Summary and key point are fixed, so tests
    // vary only the title and the tasks.
    static std::string respuesta(const std::string& titulo, std::vector<std::string> tareas = {}) {
        Json j = Json::object();
        j["titulo"] = titulo;
        j["resumen"] = "Hablamos del viaje.";
        j["puntos"] = Json::array({"Salida el 3"});
        j["tareas"] = tareas;
        return json::escribir(j);
    }

    Entorno le;
    // Atomic, because the work that reads it may run on a thread other than the test's.
    std::atomic<bool> clave{true};
    std::atomic<int> reconocimientos{0};
    std::vector<std::chrono::milliseconds> limites;
    std::vector<std::string> intentadas;
    std::set<std::string> rechazar;

private:
    std::shared_ptr<Llamadas> l_;
};

TEST_F(NotaDeLlamada, SinClaveTituloDeRespaldoYDuracionDeLasPistas) {
    clave = false;
    const auto id = llamada("transcribiendo");
    hacer(id);
    auto n = leer(id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->estado, "lista");
    // The fallback title uses the row's own creation time: in "2025-06-01T23:05:09" the five
    // characters from position 11 are "23:05".
    EXPECT_EQ(n->titulo, "Llamada de las " + n->creada.substr(11, 5));
    EXPECT_EQ(n->resumen, "");
    EXPECT_EQ(n->texto, "[0:00] Tú: hola");
    // The row had no duration, so it comes from the track: 48,000 samples at 16,000 per second.
    EXPECT_EQ(n->duracion, 3.0);
    // Once the text is in the note, the audio is removed with its folder.
    EXPECT_FALSE(std::filesystem::exists(carpeta_de(id)));
    EXPECT_FALSE(reclamada(id));
    // Without a key the service is not called at all; the note is still finished, with its
    // transcript.
    EXPECT_TRUE(servidor.cuerpos().empty());
    EXPECT_EQ(cargas("isla-gesto"), std::vector<std::string>{R"({"gesto":"listo"})"});
    EXPECT_FALSE(cargas("notas-cambio").empty());
    EXPECT_FALSE(cargas("llamada").empty());
}

TEST_F(NotaDeLlamada, TituloLimpioYUnaTareaQueNoEntra) {
    servidor.guion({prueba::con_texto(respuesta("\"Viaje a Lisboa.\"", {"Mandar el presupuesto", "Llamar a Dalia",
                                                                           "Reservar el hotel"}))});
    // The refused task is the middle one, which shows that the next is still tried. The summary
    // lists only the tasks that really got in, and the refusal goes to the log.
    rechazar = {"Llamar a Dalia"};
    const auto id = llamada("transcribiendo", 3.0, 42.5);
    const auto log = hacer(id);
    auto n = leer(id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->titulo, "Viaje a Lisboa");
    EXPECT_EQ(n->resumen,
              "Hablamos del viaje.\n\nPuntos clave\n• Salida el 3\n\nAñadido a tus tareas de hoy\n"
              "• Mandar el presupuesto\n• Reservar el hotel");
    EXPECT_EQ(n->duracion, 42.5);  // kept when already set
    EXPECT_EQ(intentadas, (std::vector<std::string>{"Mandar el presupuesto", "Llamar a Dalia", "Reservar el hotel"}));
    EXPECT_NE(log.find("llamada: tarea: la lista no deja\n"), std::string::npos) << log;
    ASSERT_EQ(servidor.cuerpos().size(), 1u);
    EXPECT_EQ(servidor.cuerpos()[0], json::escribir(cuerpo_notas("[0:00] Tú: hola")));
    EXPECT_EQ(limites, std::vector<std::chrono::milliseconds>{120s});
}

TEST_F(NotaDeLlamada, RespuestasQueNoSirvenDejanElTituloDeRespaldo) {
    // Three ways to get no usable notes: a title that is empty once cleaned, a text that is not
    // JSON, and an error status from the service. Each still ends in a finished note with the
    // fallback title, and only the log tells them apart.
    const std::pair<prueba::RespuestaGemini, const char*> casos[] = {
        {prueba::con_texto(respuesta("\"...\"", {"Tarea"})), "llamada: resumen: sin título\n"},
        {prueba::con_texto("no es JSON"), "llamada: resumen: "},
        {{500, R"({"error":{"message":"caído"}})"}, "llamada: resumen: Gemini respondió 500"},
    };
    for (const auto& [r, linea] : casos) {
        servidor.guion({r});
        const auto id = llamada("transcribiendo");
        const auto log = hacer(id, false);
        auto n = leer(id);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->estado, "lista") << linea;
        EXPECT_EQ(n->titulo, "Llamada de las " + n->creada.substr(11, 5)) << linea;
        EXPECT_EQ(n->resumen, "") << linea;
        EXPECT_NE(log.find(linea), std::string::npos) << log;
    }
    // The first reply did bring a task, but nothing from a refused reply reaches the task list.
    EXPECT_TRUE(intentadas.empty());
    EXPECT_TRUE(cargas("isla-gesto").empty());
}

TEST_F(NotaDeLlamada, LlamadaVaciaSeBorra) {
    // With no tracks there is nothing to transcribe, so the row and its folder go, and the gesture
    // is a different one from that of a finished note.
    const auto id = llamada("transcribiendo", std::nullopt);
    hacer(id);
    EXPECT_FALSE(leer(id));
    EXPECT_FALSE(std::filesystem::exists(carpeta_de(id)));
    EXPECT_EQ(cargas("isla-gesto"), std::vector<std::string>{R"({"gesto":"confusion"})"});
    EXPECT_FALSE(reclamada(id));
}

TEST_F(NotaDeLlamada, FallosDejanLaNotaPendienteYElAudio) {
    modelo = false;
    const auto id = llamada("transcribiendo");
    const auto log = hacer(id);
    // The row goes back to pending with its audio in place and its claim free, which is what a
    // later pass needs to try again.
    EXPECT_EQ(leer(id)->estado, "pendiente");
    EXPECT_TRUE(std::filesystem::exists(carpeta_de(id) / "tu.wav"));
    EXPECT_NE(log.find("llamada: falta el modelo de voz del equipo\n"), std::string::npos) << log;
    EXPECT_EQ(cargas("isla-gesto"), std::vector<std::string>{R"({"gesto":"ups"})"});
    EXPECT_FALSE(reclamada(id));
}

TEST_F(NotaDeLlamada, NotaBorradaMientrasSeHacia) {
    const auto id = llamada("transcribiendo");
    // Only the row goes; the folder stays. An id can be claimed without a row, so the work starts,
    // finds no note and has to remove the folder itself.
    ASSERT_TRUE(datos::borrar_nota(db(), id));
    const auto log = hacer(id);
    EXPECT_NE(log.find("llamada: la nota de la llamada ya no está\n"), std::string::npos) << log;
    EXPECT_FALSE(leer(id));
    EXPECT_FALSE(std::filesystem::exists(carpeta_de(id)));
}

TEST_F(NotaDeLlamada, UnaLlamadaBorradaMientrasSeHaciaNoTocaLaSiguiente) {
    std::promise<void> empezada, soltar;
    auto soltada = soltar.get_future().share();
    std::atomic<int> veces{0};
    le.motor.reconocer = [&](std::span<const std::int16_t>) -> std::optional<parakeet::Reconocimiento> {
        // Only the first recognition signals and waits. A second `set_value` on the same promise
        // would throw, and the count keeps any later call from reaching it.
        if (veces++ == 0) {
            empezada.set_value();
            soltada.wait();
        }
        return parakeet::Reconocimiento{"hola", {{"hola", 0.2, 0.6}}};
    };
    clave = false;
    const auto vieja = llamada("transcribiendo");
    ASSERT_TRUE(reclamar(*llamadas(), vieja));
    // Runs on its own thread because it stops inside the recogniser, while this one deletes the
    // note and makes the next.
    std::thread lenta([&] { hacer_nota(*llamadas(), vieja, false); });
    empezada.get_future().wait();
    // The user deletes that call's note and records the next call.
    ASSERT_TRUE(notas::notas_borrar(*notas(), vieja, std::nullopt));
    const auto nueva = llamada("grabando");
    soltar.set_value();
    lenta.join();

    // The deleted row was the newest, so an id handed out again would be this one. The late result
    // of the old call would then be written into the new note and its folder removed.
    EXPECT_NE(nueva, vieja);
    EXPECT_FALSE(leer(vieja));
    auto n = leer(nueva);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->estado, "grabando");
    EXPECT_EQ(n->texto, "");
    EXPECT_TRUE(std::filesystem::exists(carpeta_de(nueva) / "tu.wav"));
}

TEST_F(NotaDeLlamada, TrasTerminarRegistraElEscritorYHaceLaNota) {
    clave = false;
    // Runs the work at once on the calling thread, so everything is done when `tras_terminar`
    // returns.
    le.en_pool = [](std::function<void()> f) { f(); };
    const auto id = llamada("transcribiendo");
    ASSERT_TRUE(reclamar(*llamadas(), id));
    auto escritor = std::make_shared<Escritor>();
    *escritor->resultado = fallo("disco lleno");
    // An empty thread stands in for the writer. It has to be a real one, because `tras_terminar`
    // joins it before going on.
    escritor->hilo = std::thread([] {});
    std::string log;
    {
        parakeet::prueba::CapturaDeErrores errores;
        tras_terminar(llamadas(), escritor, id);
        log = errores.texto();
    }
    // A failed write is logged and does not stop the note: it is made from the audio that is
    // already in the folder.
    EXPECT_NE(log.find("llamada: al escribir el audio: disco lleno\n"), std::string::npos) << log;
    EXPECT_FALSE(escritor->hilo.joinable());
    EXPECT_EQ(leer(id)->estado, "lista");
    EXPECT_EQ(cargas("isla-gesto"), std::vector<std::string>{R"({"gesto":"listo"})"});
}

TEST_F(NotaDeLlamada, PasadaDePendientes) {
    clave = false;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> programadas_aqui;
    // Keeps the delay and the function instead of waiting, so the test can check the 12 s and then
    // run the pass itself.
    le.programar = [&](std::chrono::milliseconds ms, std::function<void()> f) {
        programadas_aqui.emplace_back(ms, std::move(f));
    };
    le.en_pool = [](std::function<void()> f) { f(); };
    const auto lista = llamada("lista");
    const auto grabando_ahora = llamada("grabando");
    const auto pendiente = llamada("pendiente");
    const auto cortada = llamada("grabando");  // left so by the end of the program
    // Two rows say "grabando" and only the claim tells them apart: this one is a call in progress
    // and the pass must leave it alone, while the other has no owner and is picked up.
    ASSERT_TRUE(reclamar(*llamadas(), grabando_ahora));

    programar_pendientes(llamadas());
    ASSERT_EQ(programadas_aqui.size(), 1u);
    EXPECT_EQ(programadas_aqui[0].first, 12s);
    programadas_aqui[0].second();

    EXPECT_EQ(leer(lista)->titulo, "");
    EXPECT_TRUE(std::filesystem::exists(carpeta_de(lista)));
    EXPECT_EQ(leer(grabando_ahora)->estado, "grabando");
    EXPECT_TRUE(reclamada(grabando_ahora));
    for (auto id : {pendiente, cortada}) {
        EXPECT_EQ(leer(id)->estado, "lista");
        EXPECT_FALSE(reclamada(id));
    }
    // One recognition for each of the two unfinished calls; the finished one and the claimed one
    // were not touched.
    EXPECT_EQ(reconocimientos, 2);
    EXPECT_TRUE(cargas("isla-gesto").empty());

    // Without the model the pass only marks them pending; the audio stays.
    modelo = false;
    const auto otra = llamada("transcribiendo");
    procesar_pendientes(*llamadas());
    EXPECT_EQ(leer(otra)->estado, "pendiente");
    EXPECT_TRUE(std::filesystem::exists(carpeta_de(otra) / "tu.wav"));
    EXPECT_EQ(leer(grabando_ahora)->estado, "grabando");
    // The count has not moved, so without the model nothing was transcribed again.
    EXPECT_EQ(reconocimientos, 2);
}

// A pass that finds nothing to do tells the island nothing: a state it shows stays as it is.
TEST_F(NotaDeLlamada, PasadaSinPendientesNoAvisa) {
    le.en_pool = [](std::function<void()> f) { f(); };
    (void)llamada("lista");
    // The only row is already finished, so the pass has nothing to change, and neither of the two
    // events may be sent.
    procesar_pendientes(*llamadas());
    EXPECT_TRUE(cargas("llamada").empty());
    EXPECT_TRUE(cargas("notas-cambio").empty());
}

}  // namespace
}  // namespace kuvo::llamadas
