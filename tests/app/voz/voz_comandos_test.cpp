// The five voice commands against the loopback live server, a credential store in memory, a
// recording tool layer and a scripted mixer.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/ajustes.hpp"
#include "app/claves.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "tests/app/voz/fixture_voz.hpp"

namespace kuvo::voz {
namespace {

using namespace pruebas_voz;
namespace cred = plataforma::credenciales;

struct VozComandos : FixtureVoz {
    std::vector<std::pair<std::string, Json>> ajustes_emitidos;

    // Runs a command and waits for its answer: "" for null, else the rejection text.
    std::string correr(std::function<void(AlResolver)> comando) {
        auto p = std::make_shared<std::promise<Resultado<void>>>();
        auto f = p->get_future();
        comando([p](Resultado<void> r) { p->set_value(std::move(r)); });
        if (f.wait_for(30s) != std::future_status::ready) return "sin respuesta";
        auto r = f.get();
        return r ? "" : r.error().mensaje;
    }
    std::vector<std::string> textos_enviados() {
        std::vector<std::string> r;
        for (auto& t : enviados())
            if (t.contains("clientContent")) r.push_back(texto_de(t));
        return r;
    }
};

TEST_F(VozComandos, AjustesVoz) {
    auto emitir = [this](std::string_view e, const Json& c) { ajustes_emitidos.emplace_back(std::string(e), c); };
    EXPECT_EQ(correr([&](AlResolver l) { ajustes_voz(v, emitir, "charon", std::move(l)); }), "no hay una voz «charon»");
    EXPECT_TRUE(ajustes_emitidos.empty());
    EXPECT_TRUE(servidor.rutas().empty());

    v->salida.poner(conectar());
    v->reanudacion.poner("h1");
    v->hablando = true;
    for (int vez = 0; vez < 2; ++vez) {  // the same voice again still stores and greets
        EXPECT_EQ(correr([&](AlResolver l) { ajustes_voz(v, emitir, "Puck", std::move(l)); }), "");
        ASSERT_EQ(ajustes_emitidos.size(), vez + 1u);
        EXPECT_EQ(ajustes_emitidos.back().first, "ajustes-cambio");
        EXPECT_EQ(ajustes::leer(*v->estado->datos).voz, "Puck");
    }
    EXPECT_EQ(v->voz.leer(), "Puck");
    EXPECT_FALSE(v->reanudacion.leer());
    ASSERT_TRUE(esperar_que([&] { return textos_enviados().size() == 2; }));
    EXPECT_TRUE(textos_enviados()[0].ends_with("] " + std::string(SALUDO_DE_VOZ)));
    // Each greeting rode a rebuilt connection carrying the new voice and no handle.
    std::vector<Json> cfg;
    for (const auto& m : servidor.marcos())
        if (auto j = json::leer(m).value(); j.contains("setup")) cfg.push_back(j["setup"]);
    ASSERT_EQ(cfg.size(), 3u);
    EXPECT_EQ(cfg[1]["generationConfig"]["speechConfig"]["voiceConfig"]["prebuiltVoiceConfig"]["voiceName"], "Puck");
    EXPECT_FALSE(cfg[1]["sessionResumption"].contains("handle"));
}

TEST_F(VozComandos, EscribirConReglaSinReglaOConFallo) {
    // A rule that the tool carries out: nod, then the notice with the first result line.
    *responder = [](const LlamadaRecibida&) {
        herramientas::RespuestaHerramienta r;
        r.respuesta = Json{{"ok", true}, {"resultado", "Volumen al 80 % [«Canción»]\r\nsegunda línea"}};
        return r;
    };
    EXPECT_EQ(correr([&](AlResolver l) { voz_escribir(v, "sube el volumen al 80", std::move(l)); }), "");
    ASSERT_EQ(recibidas().size(), 1u);
    EXPECT_EQ(recibidas()[0].nombre, "volumen");
    EXPECT_EQ(recibidas()[0].dicho, "sube el volumen al 80");
    EXPECT_TRUE(emitido(R"(isla-gesto {"gesto":"asentir"})"));
    ASSERT_TRUE(esperar_que([&] { return textos_enviados().size() == 1; }));
    EXPECT_TRUE(textos_enviados()[0].ends_with(
        "] [Sistema] El usuario escribió «sube el volumen al 80» y ya se hizo al instante (Volumen al 80 % "
        "(‹Canción›)). Confírmaselo en voz alta con UNA frase corta y natural, con tu tono. No llames a ninguna "
        "herramienta: ya está hecho."))
        << textos_enviados()[0];
    EXPECT_EQ(v->turnos.load(), 0u);  // a notice, not the user's turn

    // The rule's tool says ok false: the text goes to the model as typed.
    *responder = [](const LlamadaRecibida&) {
        herramientas::RespuestaHerramienta r;
        r.respuesta = Json{{"ok", false}, {"nota", "no"}};
        return r;
    };
    EXPECT_EQ(correr([&](AlResolver l) { voz_escribir(v, "sube el volumen al 80", std::move(l)); }), "");
    // No rule at all: a typed turn.
    EXPECT_EQ(correr([&](AlResolver l) { voz_escribir(v, "¿qué tiempo hace?", std::move(l)); }), "");
    ASSERT_TRUE(esperar_que([&] { return textos_enviados().size() == 3; }));
    EXPECT_TRUE(textos_enviados()[1].ends_with("\n\nsube el volumen al 80"));
    EXPECT_TRUE(textos_enviados()[2].ends_with("\n\n¿qué tiempo hace?"));
    EXPECT_EQ(v->turnos.load(), 2u);

    // Without a key it still answers null; the island shows the keys notice.
    *clave = std::nullopt;
    EXPECT_EQ(correr([&](AlResolver l) { voz_escribir(v, "hola", std::move(l)); }), "");
    EXPECT_EQ(emitidos().back(), R"(isla-aviso {"tipo":"clave"})");
}

TEST_F(VozComandos, EscribirRecortaYNoMandaNadaEnBlanco) {
    *responder = [](const LlamadaRecibida&) {
        herramientas::RespuestaHerramienta r;
        r.respuesta = Json{{"ok", true}, {"resultado", "Volumen al 80 %"}};
        return r;
    };
    // Blank text ends the command: no rule, no turn, not even a connection.
    for (const char* blanco : {"", "   ", " \n\t\u00a0"})
        EXPECT_EQ(correr([&](AlResolver l) { voz_escribir(v, blanco, std::move(l)); }), "") << blanco;
    EXPECT_TRUE(recibidas().empty());
    EXPECT_TRUE(servidor.rutas().empty());

    // Text around blanks: the rule, the notice and a typed turn all see it trimmed.
    EXPECT_EQ(correr([&](AlResolver l) { voz_escribir(v, "  sube el volumen al 80 \n", std::move(l)); }), "");
    ASSERT_EQ(recibidas().size(), 1u);
    EXPECT_EQ(recibidas()[0].dicho, "sube el volumen al 80");
    EXPECT_EQ(correr([&](AlResolver l) { voz_escribir(v, "\t¿qué tiempo hace?  ", std::move(l)); }), "");
    ASSERT_TRUE(esperar_que([&] { return textos_enviados().size() == 2; }));
    EXPECT_NE(textos_enviados()[0].find("El usuario escribió «sube el volumen al 80» y ya"), std::string::npos)
        << textos_enviados()[0];
    EXPECT_TRUE(textos_enviados()[1].ends_with("\n\n¿qué tiempo hace?")) << textos_enviados()[1];
}

TEST_F(VozComandos, LineaDeResultado) {
    EXPECT_EQ(linea_de_resultado(Json{{"resultado", "uno\r\ndos"}}), "uno");
    EXPECT_EQ(linea_de_resultado(Json{{"resultado", "uno"}}), "uno");
    EXPECT_EQ(linea_de_resultado(Json{{"resultado", ""}}), "hecho");
    EXPECT_EQ(linea_de_resultado(Json{{"resultado", 3}}), "hecho");
    EXPECT_EQ(linea_de_resultado(Json{{"ok", true}}), "hecho");
}

TEST_F(VozComandos, GuardarClave) {
    auto anterior = cred::almacen();
    auto almacen = std::make_shared<cred::AlmacenFalso>();
    cred::usar_almacen(almacen);
    std::map<std::string, std::string> entorno;
    for (const char* n : {"KUVO_GEMINI_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"}) {
        if (const char* x = std::getenv(n)) entorno[n] = x;
        ::unsetenv(n);
    }
    v->servicios.clave = [] { return claves::clave_gemini(); };

    EXPECT_EQ(correr([&](AlResolver l) { voz_guardar_clave(v, "  AIza-buena  ", std::move(l)); }), "");
    EXPECT_EQ(almacen->secreto("kuvo", "gemini"), "AIza-buena");
    ASSERT_EQ(servidor.rutas().size(), 1u);

    // A key the service refuses: the connection's text, never the key; the key stays.
    servidor.al_configurar({kuvo::pruebas::AlConfigurar::Tipo::cerrar, "API key not valid"});
    const std::string mala = correr([&](AlResolver l) { voz_guardar_clave(v, "AIza-mala", std::move(l)); });
    EXPECT_FALSE(mala.empty());
    EXPECT_EQ(mala.find("AIza-mala"), std::string::npos) << mala;
    EXPECT_EQ(almacen->secreto("kuvo", "gemini"), "AIza-mala");

    // A blank key removes the stored one.
    EXPECT_EQ(correr([&](AlResolver l) { voz_guardar_clave(v, "  ", std::move(l)); }), "sin clave de Gemini");
    EXPECT_FALSE(almacen->secreto("kuvo", "gemini"));
    // The store refusing: its own text.
    almacen->rechazar_escritura(true);
    EXPECT_FALSE(correr([&](AlResolver l) { voz_guardar_clave(v, "AIza-x", std::move(l)); }).empty());

    cred::usar_almacen(anterior);
    for (const auto& [n, x] : entorno) ::setenv(n.c_str(), x.c_str(), 1);
}

TEST_F(VozComandos, ActivarMicrofono) {
    auto anterior = plataforma::audio::mezclador();
    auto m = std::make_shared<MezcladorDePrueba>();
    plataforma::audio::usar_mezclador(m);
    m->silenciado = true;
    EXPECT_TRUE(voz_activar_microfono());
    EXPECT_EQ(m->puestos, std::vector<bool>{false});
    m->silenciado = fallo("no hay micrófono");
    auto r = voz_activar_microfono();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no hay micrófono");
    plataforma::audio::usar_mezclador(anterior);
}

TEST_F(VozComandos, PruebaDeAudio) {
    const auto carpeta = std::filesystem::temp_directory_path() / ("kuvo-voz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(carpeta);
    auto escribir = [&](const char* nombre, const std::string& bytes) {
        std::ofstream(carpeta / nombre, std::ios::binary) << bytes;
        return (carpeta / nombre).string();
    };
    // Not in test mode: refused before the file is looked at.
    EXPECT_EQ(correr([&](AlResolver l) { voz_prueba_audio(v, "/no/existe", false, std::move(l)); }), "solo en pruebas");
    EXPECT_FALSE(correr([&](AlResolver l) { voz_prueba_audio(v, "/no/existe", true, std::move(l)); }).empty());
    const auto corto = escribir("corto.txt", "hay data123");
    EXPECT_EQ(correr([&](AlResolver l) { voz_prueba_audio(v, corto, true, std::move(l)); }), "no es un WAV");
    // Any file with the tag: the bytes after the tag and its size are the samples.
    const auto texto = escribir("texto.txt", std::string("hola data\x10\x00\x00\x00\x01\x00\xFF\xFF\x07", 18));
    EXPECT_EQ(correr([&](AlResolver l) { voz_prueba_audio(v, texto, true, std::move(l)); }), "");
    ASSERT_TRUE(esperar_que([&] { return enviados().size() == 1; }));
    EXPECT_EQ(enviados()[0]["clientContent"]["turns"][0]["parts"][1]["inlineData"]["data"], "AQD//w==");
    std::filesystem::remove_all(carpeta);
}

TEST(MuestrasDeWav, Casos) {
    EXPECT_FALSE(muestras_de_wav(""));
    EXPECT_FALSE(muestras_de_wav("dat"));
    EXPECT_FALSE(muestras_de_wav("RIFFdata123"));
    EXPECT_EQ(muestras_de_wav("data1234").value(), std::vector<std::int16_t>{});
    EXPECT_EQ(muestras_de_wav(std::string("data1234\x02\x01\x05", 11)).value(), std::vector<std::int16_t>{0x0102});
    EXPECT_EQ(muestras_de_wav("no es un WAV").error().mensaje, "no es un WAV");
}

}  // namespace
}  // namespace kuvo::voz
