// Capture and speaker threads over the fake audio devices: start-up answers and their error texts,
// frames reaching the consumers, stopping, stream errors and the lost flag, the speaker's queue.

#include <gtest/gtest.h>

#include <thread>

#include "app/audio/audio.hpp"
#include "plataforma/audio_falso.hpp"

namespace kuvo::audio {
namespace {

using namespace std::chrono_literals;
namespace pa = plataforma::audio;
using pa::Formato;
using pa::GuionDispositivo;

// A working device with the given format; tests then add the fault they need.
GuionDispositivo guion(std::string nombre, std::uint16_t canales, std::uint32_t frecuencia, Formato formato) {
    GuionDispositivo g;
    g.nombre = std::move(nombre);
    g.configuracion = {canales, frecuencia, formato};
    return g;
}

// Puts a fake host in place of the system's audio for the length of a test, then takes it out
// again with a null pointer.
class AudioConFalso : public ::testing::Test {
protected:
    void SetUp() override { pa::usar_anfitrion(falso); }
    void TearDown() override { pa::usar_anfitrion(nullptr); }

    // Every stream the fake built has been destroyed.
    bool todo_cerrado() {
        // Waits up to two seconds for each stream, because streams are destroyed on their own
        // threads and not on the one running the test.
        for (auto& f : falso->flujos())
            if (!f->esperar_cierre(2s)) return false;
        return true;
    }

    std::shared_ptr<pa::AnfitrionFalso> falso = std::make_shared<pa::AnfitrionFalso>();
};

// A new level cell and an empty recording, shared by pointer, so the test can look at them while
// the capture thread fills them.
ConsumidorVoz consumidor_voz() { return {std::make_shared<CeldaNivel>(0), std::make_shared<Grabacion>()}; }

enum class Abrir { Microfono, SonidoDelEquipo, Altavoz };

// Gives the error text, or nothing if the device opened. A handle that did open dies with its if
// statement, which closes the stream again.
std::optional<std::string> error_al_abrir(Abrir que, std::chrono::milliseconds plazo = PLAZO_DE_ARRANQUE) {
    switch (que) {
        case Abrir::Microfono:
            if (auto r = abrir_microfono(consumidor_voz(), plazo); !r) return r.error().mensaje;
            return std::nullopt;
        case Abrir::SonidoDelEquipo:
            if (auto r = abrir_sonido_del_equipo(consumidor_voz(), plazo); !r) return r.error().mensaje;
            return std::nullopt;
        case Abrir::Altavoz:
            if (auto r = abrir_altavoz(plazo); !r) return r.error().mensaje;
            return std::nullopt;
    }
    return std::nullopt;
}

TEST_F(AudioConFalso, ErroresDeArranque) {
    // Starts from a device that works, stereo at 48 kHz, and spoils one thing, so each case fails
    // for a single reason.
    auto con = [](auto cambiar) {
        auto g = guion("dispositivo", 2, 48000, Formato::F32);
        cambiar(g);
        return std::optional<GuionDispositivo>(g);
    };
    auto formato = [&](Formato f) { return con([f](GuionDispositivo& g) { g.configuracion.formato = f; }); };
    // The thread ends without giving an answer, and whoever opens must be told so rather than wait
    // for the deadline.
    auto romper = con([](GuionDispositivo& g) { g.romper = true; });
    const std::optional<GuionDispositivo> ninguno;
    struct Caso {
        Abrir abrir;
        std::optional<GuionDispositivo> entrada, salida;
        std::string esperado;
    };
    // The computer's sound depends on the output device: its cases put the fault in the second
    // slot and leave the microphone working or absent. Each kind of opening has its own wording
    // for a missing device, an unsupported format and a dead thread, while errors from the device
    // pass through unchanged.
    const Caso casos[] = {
        {Abrir::Microfono, ninguno, formato(Formato::F32), "no hay micrófono"},
        {Abrir::SonidoDelEquipo, formato(Formato::F32), ninguno, "no hay salida de sonido"},
        {Abrir::Altavoz, formato(Formato::F32), ninguno, "no hay altavoz"},
        {Abrir::Microfono, formato(Formato::I24), ninguno, "formato de micrófono no soportado: I24"},
        {Abrir::SonidoDelEquipo, ninguno, formato(Formato::F64), "formato de sonido del equipo no soportado: F64"},
        {Abrir::Altavoz, ninguno, formato(Formato::U8), "formato de altavoz no soportado: U8"},
        {Abrir::Microfono, con([](auto& g) { g.error_de_configuracion = "dispositivo desconectado"; }), ninguno,
         "dispositivo desconectado"},
        {Abrir::SonidoDelEquipo, ninguno, con([](auto& g) { g.error_al_construir = "formato rechazado"; }),
         "formato rechazado"},
        {Abrir::Microfono, con([](auto& g) { g.error_al_iniciar = "no arranca"; }), ninguno, "no arranca"},
        {Abrir::Altavoz, ninguno, con([](auto& g) { g.error_al_iniciar = "no arranca"; }), "no arranca"},
        {Abrir::Microfono, romper, ninguno, "el hilo del micrófono terminó"},
        {Abrir::SonidoDelEquipo, ninguno, romper, "el hilo del sonido del equipo terminó"},
        {Abrir::Altavoz, ninguno, romper, "el hilo del altavoz terminó"},
    };
    // Keeps what the failing threads print out of the test's own output; the text is thrown away.
    testing::internal::CaptureStderr();
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.esperado);
        falso->poner_entrada(caso.entrada);
        falso->poner_salida(caso.salida);
        EXPECT_EQ(error_al_abrir(caso.abrir), caso.esperado);
    }
    testing::internal::GetCapturedStderr();
    // A failed start leaves no stream open: the one that would not start was destroyed.
    EXPECT_EQ(falso->flujos().size(), 2u);
    // Of the thirteen cases, the two refused at start-up are those that got as far as having a
    // stream. The others failed before one was built.
    EXPECT_TRUE(todo_cerrado());
}

// The message alone is what the user sees, "no hay micrófono"; cadena adds the cause behind it.
TEST_F(AudioConFalso, SinMicrofonoLaCausaQuedaDetras) {
    falso->poner_entrada(std::nullopt);
    auto r = abrir_microfono(consumidor_voz());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().cadena(), "no hay micrófono: no hay dispositivo");
}

// A sound server that does not answer must not hold up the caller: opening gives up after the 200
// ms it was allowed, and the test leaves room up to two seconds for a slow machine.
TEST_F(AudioConFalso, UnServidorColgadoNoBloqueaAlQueAbre) {
    for (auto que : {Abrir::Microfono, Abrir::Altavoz}) {
        std::promise<void> soltar;
        auto g = guion("colgado", 1, 16000, Formato::I16);
        // The device stays blocked until the promise is fulfilled. The future is shared because
        // the script is copied to both the input and the output.
        g.retener = soltar.get_future().share();
        falso->poner_entrada(g);
        falso->poner_salida(g);
        // The fake keeps its earlier streams in the list, so the late one is recognised by the
        // count going up by one.
        const auto antes = falso->flujos().size();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(error_al_abrir(que, 200ms), que == Abrir::Microfono ? "el hilo del micrófono no respondió a tiempo"
                                                                      : "el hilo del altavoz no respondió a tiempo");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        // When the server answers late, the thread finds nobody waiting and lets the stream go.
        soltar.set_value();
        // The released thread builds its stream in its own time, so this polls for up to two
        // seconds, 200 turns of 10 ms.
        for (int i = 0; i < 200 && falso->flujos().size() == antes; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(falso->flujos().size(), antes + 1);
        EXPECT_TRUE(falso->flujos().back()->esperar_cierre(2s));
    }
}

TEST_F(AudioConFalso, MicrofonoEntregaTramasYSeParaAlSoltarlo) {
    // Stereo at 48 kHz in floats, so the capture has to mix channels, lower the rate and convert
    // to 16 bits.
    falso->poner_entrada(guion("micro", 2, 48000, Formato::F32));
    auto c = consumidor_voz();
    auto captura = abrir_microfono(c);
    ASSERT_TRUE(captura) << captura.error().cadena();
    ASSERT_EQ(falso->flujos().size(), 1u);
    auto flujo = falso->flujos()[0];
    EXPECT_EQ(flujo->dispositivo, "micro");
    EXPECT_TRUE(flujo->de_entrada);
    EXPECT_TRUE(flujo->iniciado());
    EXPECT_FALSE(captura->perdido->load());

    // 480 stereo frames, 10 ms at 48 kHz.
    const std::vector<float> diez_ms(960, 0.25f);
    // Sound is handed on in pieces of 40 ms, so three deliveries of 10 ms leave the recording
    // empty and the fourth completes the first piece.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(flujo->entregar(std::span<const float>(diez_ms)));
    EXPECT_TRUE(c.grabacion->muestras.empty());
    ASSERT_TRUE(flujo->entregar(std::span<const float>(diez_ms)));
    {
        std::lock_guard cerrojo(c.grabacion->cerrojo);
        // 40 ms at 16 kHz mono are 640 samples. Each is 0.25 times 32767, which is 8191.75, cut
        // down to 8191.
        EXPECT_EQ(c.grabacion->muestras, std::vector<std::int16_t>(640, 8191));
    }
    EXPECT_FLOAT_EQ(leer_nivel(*c.nivel), 0.25f);

    captura = fallo("soltada");  // dropping the handle is the stop signal
    EXPECT_TRUE(flujo->esperar_cierre(2s));
    // Delivering to a closed stream reports false instead of reaching the consumer.
    EXPECT_FALSE(flujo->entregar(std::span<const float>(diez_ms)));
}

TEST_F(AudioConFalso, LlamadaPorPistasYElEmisorSeVaConElFlujo) {
    falso->poner_entrada(guion("micro", 1, 16000, Formato::I16));
    falso->poner_salida(guion("altavoces", 2, 16000, Formato::I16));
    // The pointer's use count doubles as a measure of how many copies of the sending function are
    // still alive.
    auto recibidas = std::make_shared<std::vector<TramaLlamada>>();
    auto mutex = std::make_shared<std::mutex>();
    ConsumidorLlamada c;
    c.enviar = [recibidas, mutex](TramaLlamada t) {
        std::lock_guard cerrojo(*mutex);
        recibidas->push_back(std::move(t));
        return true;
    };
    // Both captures get the same starting instant, so the seconds in their pieces are on one time
    // line.
    c.inicio = std::chrono::steady_clock::now();
    auto tu = abrir_microfono(c);
    auto otros = abrir_sonido_del_equipo(c);
    // Drops the test's own copy of the function. From here on the two captures are what keeps it
    // alive.
    c.enviar = nullptr;
    ASSERT_TRUE(tu && otros);
    auto flujos = falso->flujos();
    ASSERT_EQ(flujos.size(), 2u);
    // The computer's sound is an input stream on the output device.
    EXPECT_EQ(flujos[1]->dispositivo, "altavoces");
    EXPECT_EQ(flujos[1]->direccion_del_dispositivo, pa::Direccion::Salida);
    EXPECT_TRUE(flujos[1]->de_entrada);
    // A call keeps what its devices hand over from their start; only push-to-talk leaves it out.
    EXPECT_FALSE(flujos[0]->desde || flujos[1]->desde);

    // Both are 40 ms at 16 kHz. The stereo one holds 1280 values for 640 frames and must come out
    // as 640 mixed samples.
    const std::vector<std::int16_t> mono(640, 1000), estereo(1280, -1000);
    ASSERT_TRUE(flujos[0]->entregar(mono));
    ASSERT_TRUE(flujos[1]->entregar(estereo));
    {
        std::lock_guard cerrojo(*mutex);
        ASSERT_EQ(recibidas->size(), 2u);
        // The track tells the speakers apart: 0 is the microphone and 1 the computer's sound.
        EXPECT_EQ((*recibidas)[0].pista, 0);
        EXPECT_EQ((*recibidas)[1].pista, 1);
        EXPECT_EQ((*recibidas)[1].muestras.size(), 640u);
        EXPECT_GE((*recibidas)[1].segundos, 0.0);
    }
    // Once both captures are gone, so are their sending ends: the receiver would see the channel close.
    EXPECT_EQ(recibidas.use_count(), 3);
    // Assigning an error destroys the handle. After both, the use count falls from three to one,
    // the test's own pointer.
    tu = fallo("soltada");
    otros = fallo("soltada");
    EXPECT_TRUE(todo_cerrado());
    EXPECT_EQ(recibidas.use_count(), 1);
}

// Every stream error is written to the log, but it marks the device as lost only if sound will not
// come back by itself. A changed route, a refused real-time priority and an overrun leave the flag
// down.
TEST_F(AudioConFalso, ErroresDelFlujoYElIndicadorDePerdida) {
    struct Caso {
        pa::TipoDeFallo tipo;
        bool pierde;
    };
    const Caso casos[] = {
        {pa::TipoDeFallo::RutaCambiada, false},       {pa::TipoDeFallo::TiempoRealRechazado, false},
        {pa::TipoDeFallo::Desbordamiento, false},     {pa::TipoDeFallo::DispositivoOcupado, true},
        {pa::TipoDeFallo::DispositivoNoDisponible, true}, {pa::TipoDeFallo::AnfitrionNoDisponible, true},
        {pa::TipoDeFallo::PermisoDenegado, true},     {pa::TipoDeFallo::Otro, true},
    };
    falso->poner_entrada(guion("micro", 1, 16000, Formato::F32));
    falso->poner_salida(guion("altavoces", 2, 48000, Formato::I16));
    for (const auto& caso : casos) {
        SCOPED_TRACE(static_cast<int>(caso.tipo));
        auto captura = abrir_sonido_del_equipo(consumidor_voz());
        auto altavoz = abrir_altavoz();
        ASSERT_TRUE(captura && altavoz);
        auto flujos = falso->flujos();
        testing::internal::CaptureStderr();
        // The capture was opened before the speaker, so its stream is the last but one. Counting
        // from the end is needed because earlier rounds stay in the list.
        ASSERT_TRUE(flujos[flujos.size() - 2]->fallar(caso.tipo, "se fue el dispositivo"));
        ASSERT_TRUE(flujos.back()->fallar(caso.tipo, "se fue el dispositivo"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "sonido del equipo: se fue el dispositivo\naltavoz: se fue el dispositivo\n");
        EXPECT_EQ(captura->perdido->load(), caso.pierde);
        EXPECT_EQ((*altavoz)->perdido->load(), caso.pierde);
        // A lost stream stays open, delivering nothing, until its owner drops it.
        EXPECT_FALSE(flujos.back()->cerrado());
    }
    // Once lost, the flag never turns back.
    auto captura = abrir_microfono(consumidor_voz());
    ASSERT_TRUE(captura);
    auto flujo = falso->flujos().back();
    testing::internal::CaptureStderr();
    flujo->fallar(pa::TipoDeFallo::Otro, "uno");
    // This kind does not set the flag, and it must not clear the one set by the error before it.
    flujo->fallar(pa::TipoDeFallo::RutaCambiada, "dos");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "micrófono: uno\nmicrófono: dos\n");
    EXPECT_TRUE(captura->perdido->load());
}

TEST_F(AudioConFalso, AltavozReproduceLaColaACadaCanal) {
    falso->poner_salida(guion("altavoces", 2, 48000, Formato::F32));
    auto abierto = abrir_altavoz();
    ASSERT_TRUE(abierto) << abierto.error().cadena();
    auto altavoz = *abierto;
    // Speech comes in at 24 kHz and the device runs at 48 kHz, so each output sample advances half
    // an input sample.
    EXPECT_DOUBLE_EQ(altavoz->remuestreo.paso, 0.5);
    auto flujo = falso->flujos().back();
    EXPECT_FALSE(flujo->de_entrada);
    EXPECT_EQ(flujo->dispositivo, "altavoces");

    // 960 samples at 24 kHz are 40 ms, which become 1920 in the queue. Resampling happens on the
    // way in, not when the device asks.
    std::vector<std::int16_t> cuarenta_ms(960, 16384);
    encolar_para_altavoz(*altavoz, cuarenta_ms);
    EXPECT_EQ(altavoz->cola->muestras.size(), 1920u);

    // The first sound of a new speaker goes in place of the filler it started with.
    std::vector<float> bufer(2 * 480);
    EXPECT_EQ(flujo->pedir(std::span<float>(bufer)), pa::Entrega::EnSuLugar);
    // 16384 out of 32768 is 0.5, and both channels get it.
    EXPECT_EQ(bufer, std::vector<float>(960, 0.5f));
    EXPECT_FLOAT_EQ(altavoz->nivel->valor, 0.5f);
    // One queued sample feeds every channel of a frame, so 480 frames take 480 samples and leave
    // 1440, not 960.
    EXPECT_EQ(altavoz->cola->muestras.size(), 1440u);
    EXPECT_EQ(flujo->pedir(std::span<float>(bufer)), pa::Entrega::Detras);

    // Silencing empties the queue at once; the stream goes on with silence, and later speech plays
    // behind the little silence there is.
    {
        // The device's requests take samples from this same queue, so it is cleared under its
        // lock.
        std::lock_guard cerrojo(altavoz->cola->cerrojo);
        altavoz->cola->muestras.clear();
    }
    EXPECT_EQ(flujo->pedir(std::span<float>(bufer)), pa::Entrega::Detras);
    // An empty queue must overwrite the buffer with zeros; otherwise the previous sound would be
    // heard again.
    EXPECT_EQ(bufer, std::vector<float>(960, 0.0f));
    EXPECT_FLOAT_EQ(altavoz->nivel->valor, 0.0f);
    // 240 samples double to 480, exactly one request. The last value of the buffer is therefore
    // still speech and not filler.
    encolar_para_altavoz(*altavoz, std::vector<std::int16_t>(240, -8192));
    EXPECT_EQ(flujo->pedir(std::span<float>(bufer)), pa::Entrega::Detras);
    EXPECT_FLOAT_EQ(bufer[0], -0.25f);
    EXPECT_FLOAT_EQ(bufer[959], -0.25f);
    // The level measures loudness without sign: samples of -0.25 give 0.25.
    EXPECT_FLOAT_EQ(altavoz->nivel->valor, 0.25f);

    // The last reference stops the speaker thread, which destroys the stream.
    altavoz.reset();
    // The result of opening holds a reference of its own, so both must go before the speaker
    // stops.
    abierto = fallo("soltado");
    EXPECT_TRUE(flujo->esperar_cierre(2s));
}

// At the speech's own rate the step is 1.0, so the samples go through one for one and show the
// conversion to 16 bits alone.
TEST_F(AudioConFalso, AltavozDe16BitsA24kHz) {
    falso->poner_salida(guion("altavoces", 1, 24000, Formato::I16));
    auto altavoz = abrir_altavoz();
    ASSERT_TRUE(altavoz);
    EXPECT_DOUBLE_EQ((*altavoz)->remuestreo.paso, 1.0);
    encolar_para_altavoz(**altavoz, std::vector<std::int16_t>{-32768, 16384, 0});
    // Filled with 7 so that a slot left unwritten would show.
    std::vector<std::int16_t> bufer(4, 7);
    ASSERT_TRUE(falso->flujos().back()->pedir(std::span<std::int16_t>(bufer)));
    // Samples pass through floats, dividing by 32768 and multiplying by 32767: -32768 comes out as
    // -32767, and 16384 as 16383.5, cut to 16383. The third value is the queued zero and the
    // fourth is silence, because the queue had run out.
    EXPECT_EQ(bufer, (std::vector<std::int16_t>{-32767, 16383, 0, 0}));
}

}  // namespace
}  // namespace kuvo::audio
