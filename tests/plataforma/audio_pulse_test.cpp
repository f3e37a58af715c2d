// The PulseAudio implementation against a real daemon: the private one that scripts/con-pulseaudio
// starts (null sink "kuvo_nulo" as the output, a 440 Hz sine source "kuvo_seno" as the microphone).
// Those tests skip themselves when another server, or none, answers. The tests without a server, or
// with one that never answers, run everywhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <thread>

#include "app/audio/audio.hpp"
#include "comun/json.hpp"
#include "tests/plataforma/microfono.hpp"
#include "tests/plataforma/pactl.hpp"

namespace kuvo::audio {
namespace {

using namespace std::chrono_literals;
namespace pa = plataforma::audio;
using prueba::ejecutar;
using prueba::pactl_lista;

constexpr const char* SIN_SERVIDOR = "sin el servidor de sonido de pruebas (scripts/con-pulseaudio)";

bool servidor_de_pruebas() {
    auto salida = pa::pulseaudio()->salida_predeterminada();
    return salida && (*salida)->nombre() == "kuvo_nulo";
}

// Index of this process's own stream among "source-outputs" or "sink-inputs".
std::optional<int> mi_flujo(const std::string& lista) {
    for (const auto& f : pactl_lista(lista))
        if (json::texto(json::campo(f, "properties"), "application.process.id") == std::to_string(getpid()))
            return f.value("index", -1);
    return std::nullopt;
}

template <class F>
bool esperar_a(F condicion, std::chrono::milliseconds plazo) {
    const auto limite = std::chrono::steady_clock::now() + plazo;
    while (!condicion()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Zero crossings per second of a stretch of 16 kHz samples: twice the tone's frequency.
double cruces_por_segundo(std::span<const std::int16_t> muestras) {
    int cruces = 0;
    for (std::size_t i = 1; i < muestras.size(); ++i)
        if ((muestras[i - 1] < 0) != (muestras[i] < 0)) ++cruces;
    return cruces * 16000.0 / static_cast<double>(muestras.size());
}

float pico(std::span<const std::int16_t> muestras) {
    int mayor = 0;
    for (auto m : muestras) mayor = std::max(mayor, std::abs(static_cast<int>(m)));
    return static_cast<float>(mayor) / 32767.0f;
}

double mediana(std::vector<double> valores) {
    std::sort(valores.begin(), valores.end());
    return valores[valores.size() / 2];
}

class PulseAudioReal : public ::testing::Test {
protected:
    void SetUp() override {
        pa::usar_anfitrion(nullptr);
        if (!servidor_de_pruebas()) GTEST_SKIP() << SIN_SERVIDOR;
    }
};

TEST_F(PulseAudioReal, DispositivosYSusFormatos) {
    auto anfitrion = pa::pulseaudio();
    auto entrada = anfitrion->entrada_predeterminada();
    auto salida = anfitrion->salida_predeterminada();
    ASSERT_TRUE(entrada && salida);
    EXPECT_EQ((*entrada)->nombre(), "kuvo_seno");
    auto de_entrada = (*entrada)->configuracion_de_entrada();
    ASSERT_TRUE(de_entrada);
    EXPECT_EQ(de_entrada->formato, pa::Formato::F32);
    EXPECT_EQ(de_entrada->canales, 1);
    EXPECT_EQ(de_entrada->frecuencia, 48000u);
    auto de_salida = (*salida)->configuracion_de_salida();
    ASSERT_TRUE(de_salida);
    EXPECT_EQ(de_salida->formato, pa::Formato::I16);
    EXPECT_EQ(de_salida->canales, 2);
    EXPECT_EQ(de_salida->frecuencia, 48000u);
    // A device of the other direction is refused.
    EXPECT_EQ((*salida)->configuracion_de_entrada().error().mensaje, "el dispositivo no es de entrada");
    EXPECT_EQ((*entrada)->configuracion_de_salida().error().mensaje, "el dispositivo no es de salida");
}

struct Recibido {
    std::mutex mutex;
    std::vector<TramaLlamada> tramas;
};

// A call's consumer that keeps every frame. The capture thread is detached and may still deliver a
// frame after the handle is dropped, so what it writes to is shared with it rather than living on
// the test's stack.
ConsumidorLlamada guardar_en(const std::shared_ptr<Recibido>& recibido) {
    ConsumidorLlamada c;
    c.enviar = [recibido](TramaLlamada t) {
        std::lock_guard cerrojo(recibido->mutex);
        recibido->tramas.push_back(std::move(t));
        return true;
    };
    c.inicio = std::chrono::steady_clock::now();
    return c;
}

TEST_F(PulseAudioReal, ElMicrofonoDaTramasDelSenoA16kHz) {
    auto recibido = std::make_shared<Recibido>();
    auto& mutex = recibido->mutex;
    auto& tramas = recibido->tramas;
    auto captura = abrir_microfono(guardar_en(recibido));
    ASSERT_TRUE(captura) << captura.error().cadena();
    const bool llegaron = esperar_a(
        [&] {
            std::lock_guard cerrojo(mutex);
            return tramas.size() >= 30;
        },
        5s);
    captura = fallo("soltada");
    ASSERT_TRUE(llegaron);
    std::lock_guard cerrojo(mutex);
    std::vector<std::int16_t> todo;
    for (std::size_t i = 0; i < tramas.size(); ++i) {
        EXPECT_EQ(tramas[i].pista, 0);
        ASSERT_EQ(tramas[i].muestras.size(), 640u);
        if (i > 0) {
            EXPECT_GE(tramas[i].segundos, tramas[i - 1].segundos);
        }
        todo.insert(todo.end(), tramas[i].muestras.begin(), tramas[i].muestras.end());
    }
    // 440 Hz after going from 48 kHz to 16 kHz.
    EXPECT_NEAR(cruces_por_segundo(todo), 880.0, 10.0);
    EXPECT_GT(pico(todo), 0.1f);
}

// The microphone keeps what it captured while nobody recorded and hands it to the next stream, as
// a device's buffer does. A capture asked for nothing from before an instant leaves that out.
TEST_F(PulseAudioReal, UnaCapturaDesdeUnInstanteNoTraeLoAnterior) {
    if (!std::getenv("KUVO_MICROFONO")) GTEST_SKIP() << "sin el micrófono de pruebas (scripts/con-pulseaudio)";
    struct Devolver {
        ~Devolver() { prueba::tono_de_siempre(); }
    } devolver;
    struct Ensayo {
        std::vector<int> tonos;  // of each 10 ms
        std::chrono::steady_clock::time_point instante, primeras;
    };
    // 440 Hz for a while, then 1000 Hz from the instant the capture opens: what it brings at 440 Hz
    // was captured before it.
    auto ensayar = [](bool solo_desde_ahora) {
        prueba::tono_de_siempre();
        std::this_thread::sleep_for(400ms);  // the microphone's buffer fills with 440 Hz
        const auto ahora = std::chrono::steady_clock::now();
        EXPECT_TRUE(prueba::cambiar_tono(ahora, "1000"));
        auto voz = ConsumidorVoz{std::make_shared<CeldaNivel>(0), std::make_shared<Grabacion>()};
        if (solo_desde_ahora) voz.desde = ahora;
        auto captura = abrir_microfono(voz);
        EXPECT_TRUE(captura) << captura.error().cadena();
        auto grabado = [&] {
            std::lock_guard c(voz.grabacion->cerrojo);
            return voz.grabacion->muestras;
        };
        // The capture has dated what it keeps by the time its first samples come.
        EXPECT_TRUE(esperar_a([&] { return !grabado().empty(); }, 5s));
        const auto primeras = std::chrono::steady_clock::now();
        EXPECT_TRUE(esperar_a([&] { return grabado().size() >= 8000; }, 5s));
        captura = fallo("soltada");
        return Ensayo{prueba::tono_cada_10ms(grabado(), {440, 1000}), ahora, primeras};
    };
    const auto todo = ensayar(false).tonos;
    EXPECT_GE(std::count(todo.begin(), todo.end(), 440), 10) << testing::PrintToString(todo);
    // The capture follows the server's clock, which dates the microphone's samples as they come: it
    // may start as far before the instant as the microphone was late with them (a write interval of
    // 10 ms, more when it is not scheduled in time), and the 440 Hz goes on past the instant when the
    // order came after the microphone had written past it. Both are asked of it, not guessed: what
    // the capture brings from before reaches that far into it, over so many 10 ms blocks at most.
    const auto ensayo = ensayar(true);
    const auto puntualidad = prueba::puntualidad_del_microfono(ensayo.instante, ensayo.primeras);
    ASSERT_TRUE(puntualidad) << puntualidad.error().cadena();
    const auto tarde = prueba::tarde(*puntualidad, ensayo.instante);
    const long permitidos = prueba::bloques_de_antes(tarde);
    const auto& desde = ensayo.tonos;
    const auto antes = std::count(desde.begin(), desde.end(), 440);
    EXPECT_LE(antes, permitidos) << "el micrófono iba " << tarde / 1us << " µs tarde: "
                                 << testing::PrintToString(desde);
    EXPECT_EQ(std::count(desde.begin() + antes, desde.end(), 1000), static_cast<long>(desde.size()) - antes)
        << testing::PrintToString(desde);
}

TEST_F(PulseAudioReal, UnTonoQueSuenaVuelvePorElMonitorConSuNivel) {
    auto recibido = std::make_shared<Recibido>();
    auto& mutex = recibido->mutex;
    auto& tramas = recibido->tramas;
    auto captura = abrir_sonido_del_equipo(guardar_en(recibido));
    ASSERT_TRUE(captura) << captura.error().cadena();
    auto altavoz = abrir_altavoz();
    ASSERT_TRUE(altavoz) << altavoz.error().cadena();
    EXPECT_DOUBLE_EQ((*altavoz)->remuestreo.paso, 0.5);

    // One second of a 1 kHz tone at half scale, in 40 ms chunks as the model sends them.
    std::vector<std::int16_t> tono(24000);
    for (std::size_t i = 0; i < tono.size(); ++i)
        tono[i] = static_cast<std::int16_t>(16384.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 24000.0));
    for (std::size_t i = 0; i < tono.size(); i += 960)
        encolar_para_altavoz(**altavoz, std::span<const std::int16_t>(tono).subspan(i, 960));

    float nivel_en_marcha = 0;
    ASSERT_TRUE(esperar_a(
        [&] {
            std::lock_guard c((*altavoz)->nivel->cerrojo);
            nivel_en_marcha = std::max(nivel_en_marcha, (*altavoz)->nivel->valor);
            return nivel_en_marcha > 0.4f;
        },
        2s));
    EXPECT_NEAR(nivel_en_marcha, 0.5f, 0.01f);
    // The queue plays out in about a second, and the level falls back to silence.
    ASSERT_TRUE(esperar_a(
        [&] {
            std::lock_guard c((*altavoz)->cola->cerrojo);
            return (*altavoz)->cola->muestras.empty();
        },
        3s));
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard c((*altavoz)->nivel->cerrojo);
        EXPECT_EQ((*altavoz)->nivel->valor, 0.0f);
    }
    EXPECT_FALSE((*altavoz)->perdido->load());
    captura = fallo("soltada");

    std::lock_guard cerrojo(mutex);
    ASSERT_FALSE(tramas.empty());
    // A frame is cut when its 40 ms are in, counted from the call's start. The null sink renders up
    // to its latency (about the capture's 10 ms fragment) ahead of the clock, and its monitor hands
    // that audio over at once, so the first cut may come that much early: never near zero.
    EXPECT_GE(tramas[0].segundos, 0.02);
    // The frames where the tone sounds; a busy machine may leave a gap in a few of them, so each
    // measure is the median over the frames.
    std::vector<double> picos, cruces;
    for (const auto& trama : tramas) {
        EXPECT_EQ(trama.pista, 1);
        if (pico(trama.muestras) < 0.25f) continue;
        picos.push_back(pico(trama.muestras));
        cruces.push_back(cruces_por_segundo(trama.muestras));
    }
    ASSERT_GE(picos.size(), 20u) << "heard " << tramas.size() << " frames";
    EXPECT_NEAR(mediana(picos), 0.5, 0.02);
    EXPECT_NEAR(mediana(cruces), 2000.0, 30.0);
}

TEST_F(PulseAudioReal, UnFlujoMatadoSePierdeYSeAbreOtro) {
    auto voz = ConsumidorVoz{std::make_shared<CeldaNivel>(0), std::make_shared<Grabacion>()};
    auto captura = abrir_microfono(voz);
    auto altavoz = abrir_altavoz();
    ASSERT_TRUE(captura && altavoz);
    auto grabado = [&] {
        std::lock_guard c(voz.grabacion->cerrojo);
        return voz.grabacion->muestras.size();
    };
    ASSERT_TRUE(esperar_a([&] { return grabado() > 0; }, 2s));

    const auto de_captura = mi_flujo("source-outputs");
    const auto de_salida = mi_flujo("sink-inputs");
    ASSERT_TRUE(de_captura && de_salida);
    testing::internal::CaptureStderr();
    ejecutar("pacmd kill-source-output " + std::to_string(*de_captura));
    ejecutar("pacmd kill-sink-input " + std::to_string(*de_salida));
    const bool perdidos =
        esperar_a([&] { return captura->perdido->load() && (*altavoz)->perdido->load(); }, 3s);
    const auto lineas = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(perdidos) << lineas;
    EXPECT_NE(lineas.find("micrófono: "), std::string::npos) << lineas;
    EXPECT_NE(lineas.find("altavoz: "), std::string::npos) << lineas;

    // The dead capture delivers nothing more; the next one works.
    std::this_thread::sleep_for(100ms);
    const auto antes = grabado();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(grabado(), antes);
    captura = abrir_microfono(voz);
    ASSERT_TRUE(captura) << captura.error().cadena();
    EXPECT_TRUE(esperar_a([&] { return grabado() > antes + 640; }, 2s));
    altavoz = abrir_altavoz();
    ASSERT_TRUE(altavoz) << altavoz.error().cadena();
    EXPECT_FALSE((*altavoz)->perdido->load());
}

TEST_F(PulseAudioReal, MoverElFlujoAOtraSalidaNoLoPierde) {
    auto altavoz = abrir_altavoz();
    ASSERT_TRUE(altavoz);
    const auto otra = "kuvo_otro_" + std::to_string(getpid());
    const auto modulo = ejecutar("pactl load-module module-null-sink sink_name=" + otra);
    ASSERT_FALSE(modulo.empty());
    const auto mio = mi_flujo("sink-inputs");
    ASSERT_TRUE(mio);
    const auto esperada = "altavoz: el flujo pasó al dispositivo " + otra;
    std::string lineas;
    testing::internal::CaptureStderr();
    ejecutar("pactl move-sink-input " + std::to_string(*mio) + " " + otra);
    for (int i = 0; i < 20 && lineas.find(esperada) == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        lineas += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
    }
    lineas += testing::internal::GetCapturedStderr();
    ejecutar("pactl unload-module " + modulo);
    EXPECT_NE(lineas.find(esperada), std::string::npos) << lineas;
    EXPECT_FALSE((*altavoz)->perdido->load());
}

// Runs a check with PULSE_SERVER pointing elsewhere and puts it back.
template <class F>
void con_servidor(const std::string& direccion, F&& f) {
    const char* antes = std::getenv("PULSE_SERVER");
    const std::string guardada = antes ? antes : "";
    setenv("PULSE_SERVER", direccion.c_str(), 1);
    pa::usar_anfitrion(nullptr);
    f();
    if (antes)
        setenv("PULSE_SERVER", guardada.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST(PulseAudioSinServidor, NoHayDispositivos) {
    const auto carpeta = std::filesystem::temp_directory_path() / ("kuvo-sin-pulse-" + std::to_string(getpid()));
    con_servidor("unix:" + (carpeta / "nadie").string(), [] {
        const auto t0 = std::chrono::steady_clock::now();
        auto microfono = abrir_microfono(ConsumidorVoz{});
        auto equipo = abrir_sonido_del_equipo(ConsumidorVoz{});
        auto altavoz = abrir_altavoz();
        ASSERT_FALSE(microfono);
        ASSERT_FALSE(equipo);
        ASSERT_FALSE(altavoz);
        EXPECT_EQ(microfono.error().mensaje, "no hay micrófono");
        EXPECT_EQ(equipo.error().mensaje, "no hay salida de sonido");
        EXPECT_EQ(altavoz.error().mensaje, "no hay altavoz");
        EXPECT_NE(microfono.error().cadena().find("no se pudo conectar con el servidor de sonido"), std::string::npos)
            << microfono.error().cadena();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    });
}

TEST(PulseAudioSinServidor, UnServidorQueNoRespondeNoCuelga) {
    // A socket that takes connections and never answers.
    const auto ruta = std::filesystem::temp_directory_path() / ("kuvo-mudo-" + std::to_string(getpid()));
    const int oyente = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(oyente, 0);
    sockaddr_un direccion{};
    direccion.sun_family = AF_UNIX;
    std::snprintf(direccion.sun_path, sizeof direccion.sun_path, "%s", ruta.c_str());
    unlink(ruta.c_str());
    ASSERT_EQ(bind(oyente, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion), 0);
    ASSERT_EQ(listen(oyente, 8), 0);
    con_servidor("unix:" + ruta.string(), [] {
        const auto t0 = std::chrono::steady_clock::now();
        auto microfono = abrir_microfono(ConsumidorVoz{});
        ASSERT_FALSE(microfono);
        EXPECT_EQ(microfono.error().cadena(), "no hay micrófono: el servidor de sonido no respondió a tiempo");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, PLAZO_DE_ARRANQUE);
    });
    close(oyente);
    unlink(ruta.c_str());
}

}  // namespace
}  // namespace kuvo::audio
