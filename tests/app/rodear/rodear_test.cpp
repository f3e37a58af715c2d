// Region capture: the circled box, the cut-out, and one whole capture against a fake shell,
// pointer, screen and voice.

#include "app/rodear/rodear.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/isla.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/imagen.hpp"

namespace kuvo::rodear {
namespace {

using namespace std::chrono_literals;
using plataforma::shell::AplicacionFalsa;
using plataforma::shell::Monitor;

// The box is the extent of the points with 10 added on each side, cut at the edges of the monitor.
// Fewer than three points, or a scribble small both ways, means the whole monitor; one long side
// is enough to keep it, so the 24 × 2 stroke runs from 90 to 134 across and 90 to 112 down.
TEST(RodearCaja, Tabla) {
    struct Caso {
        const char* que;
        std::vector<Punto> puntos;
        Caja esperada;
    };
    // At the right edge 1915 + 10 is cut to 1920, which leaves a width of 130. Left of the monitor
    // the start is held at 0 while the end is -190, so the width comes out negative, and region_de
    // has to cope with it. A NaN drops only its own coordinate: the 200 beside one still widens
    // the box.
    const double W = 1920, H = 1080;
    const Caso casos[] = {
        {"un punto: todo el monitor", {{500, 500}}, {0, 0, W, H}},
        {"dos puntos: todo el monitor", {{500, 500}, {900, 900}}, {0, 0, W, H}},
        {"garabato de 20 × 20", {{100, 100}, {120, 110}, {110, 120}}, {0, 0, W, H}},
        {"trazo de 24 × 2", {{100, 100}, {112, 102}, {124, 101}}, {90, 90, 44, 22}},
        {"esquina superior izquierda", {{2, 3}, {60, 5}, {40, 50}}, {0, 0, 70, 60}},
        {"toca el borde derecho", {{1800, 500}, {1915, 520}, {1850, 560}}, {1790, 490, W - 1790, 80}},
        {"a la izquierda del monitor", {{-300, 100}, {-200, 180}, {-250, 140}}, {0, 90, -190, 100}},
        {"NaN se pasa por alto", {{NAN, 100}, {100, 100}, {200, NAN}, {150, 150}}, {90, 90, 120, 70}},
    };
    for (const auto& c : casos) EXPECT_EQ(caja_de(c.puntos, W, H), c.esperada) << c.que;
}

TEST(RodearCaja, JsonConNoFinitosComoNull) {
    // JSON has no infinity or NaN, so they are written as null, and whole numbers keep their
    // \".0\".
    EXPECT_EQ(json::escribir(caja_a_json({1.5, 2, INFINITY, NAN})), R"({"x":1.5,"y":2.0,"w":null,"h":null})");
}

// The box is scaled to image pixels, raised to at least 8 × 8 and then cut to the image; if fewer
// than 8 pixels remain there is no region. At scale 1.5 the box 100, 100, 200, 100 becomes 150,
// 150, 300, 150. Starting at 95 of 100 leaves 5 pixels, hence none, and the negative width of a
// stroke on the left becomes 0 and then 8.
TEST(RodearRegion, Tabla) {
    struct Caso {
        const char* que;
        Caja caja;
        double escala;
        std::uint32_t W, H;
        std::optional<Region> esperada;
    };
    const Caso casos[] = {
        {"escala 1.5", {100, 100, 200, 100}, 1.5, 2880, 1620, Region{150, 150, 300, 150}},
        {"al menos 8 × 8", {10, 10, 0, 2}, 1, 100, 100, Region{10, 10, 8, 8}},
        {"recortada a la imagen", {90, 90, 50, 50}, 1, 100, 100, Region{90, 90, 10, 10}},
        {"trazo a la izquierda", {0, 90, -190, 100}, 1, 1920, 1080, Region{0, 90, 8, 100}},
        {"menos de 8 a la derecha", {95, 10, 50, 50}, 1, 100, 100, std::nullopt},
        {"fuera del todo", {5000, 10, 50, 50}, 1, 100, 100, std::nullopt},
        {"NaN es 0", {NAN, NAN, NAN, NAN}, 1, 100, 100, Region{0, 0, 8, 8}},
        {"enorme se satura", {1e30, 0, 1e30, 1e30}, 1, 100, 100, std::nullopt},
        {"negativo es 0", {-50, -50, 1e30, 1e30}, 1, 100, 100, Region{0, 0, 100, 100}},
        {"imagen vacía", {0, 0, 10, 10}, 1, 0, 0, std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(region_de(c.caja, c.escala, c.W, c.H), c.esperada) << c.que;
    // Values too big stop at the largest 32-bit number. The limit has to be applied before the
    // conversion, which is undefined in C++ for a double out of range. Fractions are cut, not
    // rounded.
    EXPECT_EQ(entero(4294967296.0), 4294967295u);
    EXPECT_EQ(entero(7.99), 7u);
}

// White except for the red channel, which runs through 0 to 250 along the pixels, so the picture
// is not one flat colour. The width is widened before multiplying so that the size is not computed
// in 32 bits.
imagen::Imagen pantalla(std::uint32_t w, std::uint32_t h) {
    imagen::Imagen im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
    for (std::size_t i = 0; i < im.rgba.size(); i += 4) im.rgba[i] = static_cast<std::uint8_t>(i / 4 % 251);
    return im;
}

TEST(RodearRegion, RecorteEnJpegDelTamanoDeLaRegion) {
    auto jpeg = capturar_region(pantalla(2880, 1620), 1.5, {100, 100, 200, 100});
    ASSERT_TRUE(jpeg) << jpeg.error().mensaje;
    auto im = imagen::decodificar(*jpeg);
    ASSERT_TRUE(im);
    // 200 × 100 logical pixels at scale 1.5: the cut-out keeps the full resolution of the screen.
    EXPECT_EQ(im->ancho, 300u);
    EXPECT_EQ(im->alto, 150u);
    // Only 5 pixels are left to the right of 95, so there is no region and the capture is an
    // error.
    EXPECT_FALSE(capturar_region(pantalla(100, 100), 1, {95, 0, 50, 50}));
}

TEST(RodearMonitor, ElQueTieneElPunteroOElPrincipal) {
    std::vector<Monitor> ms{{0, 0, 1920, 1080, 1}, {1920, 0, 2560, 1440, 2}};
    // The right and bottom edges belong to the next monitor: 1919 is still the first and 1920
    // already the second. A pointer outside them all gets the first of the list, and an empty list
    // gives nothing.
    EXPECT_EQ(monitor_bajo(ms, 1919, 1079)->x, 0);
    EXPECT_EQ(monitor_bajo(ms, 1920, 0)->x, 1920);
    EXPECT_EQ(monitor_bajo(ms, -5, 0)->x, 0);
    EXPECT_EQ(monitor_bajo({}, 0, 0), std::nullopt);
}

// ---- A whole capture ----

struct Escena {
    std::shared_ptr<AplicacionFalsa> app = std::make_shared<AplicacionFalsa>();
    // Guards the pointer and the records below, because the hands are called from other threads
    // too. The fake shell has a lock of its own for its windows and events.
    std::mutex cerrojo;
    std::condition_variable cambio;
    // On the second monitor, so the whole capture has to deal with an offset and a scale of 2.
    plataforma::escritorio::Puntero puntero{2100, 300};
    std::vector<std::string> actividad;
    std::vector<std::string> turnos;
    int calladas = 0, rodeos = 0;
    bool pantalla_falla = false;
    std::vector<std::string> capturas;

    // The functions hold a pointer to this scene, so it must outlive whatever still uses them. The
    // tests that start a capture wait for its outcome before the scene goes away.
    ManosPtr manos() {
        auto m = std::make_shared<Manos>();
        m->app = app;
        m->puntero = [this] {
            std::lock_guard g(cerrojo);
            return std::optional(puntero);
        };
        m->capturar = [this](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) -> Resultado<imagen::Imagen> {
            std::lock_guard g(cerrojo);
            // Noted before the failure below, so a refused attempt is recorded as well.
            capturas.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                               std::to_string(h));
            if (pantalla_falla) return fallo("sin acceso a la pantalla");
            // Exactly the size asked for, so the size of the final cut-out depends only on the
            // numbers the code under test worked out.
            return pantalla(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        };
        m->callar = [this] {
            std::lock_guard g(cerrojo);
            ++calladas;
        };
        m->actividad = [this](std::optional<std::string_view> p) {
            std::lock_guard g(cerrojo);
            // A dash stands for no activity, which keeps clearing it visible in the list.
            actividad.push_back(p ? std::string(*p) : "-");
            cambio.notify_all();
        };
        m->marcar_rodeo = [this] {
            std::lock_guard g(cerrojo);
            ++rodeos;
        };
        m->enviar_turno = [this](std::string b64, std::function<void()> listo) {
            {
                std::lock_guard g(cerrojo);
                turnos.push_back(std::move(b64));
                cambio.notify_all();
            }
            // Called with the lock released: if it led back to one of these functions, taking the
            // same lock twice in one thread would hang.
            listo();
        };
        return m;
    }

    Escena() {
        app->monitor = Monitor{0, 0, 1920, 1080, 1};
        // Sizes are in physical pixels: 1280 × 720 at scale 2 is 640 × 360 logical.
        app->otros_monitores = {Monitor{1920, 0, 1280, 720, 2}};
        app->ventanas["rodear"] = {};
        app->ventanas["isla"] = {};
    }

    void mover(double x, double y) {
        {
            std::lock_guard g(cerrojo);
            puntero.x = x;
            puntero.y = y;
        }
        // The pointer is polled, not announced, so each position must last long enough to be seen.
        // The sleep comes after the lock is released, or the poll could not read it.
        std::this_thread::sleep_for(30ms);
    }

    template <class P>
    bool esperar(P p) {
        std::unique_lock g(cerrojo);
        // The condition runs with the lock held, so it must not take it again. Only an activity or
        // a turn wakes the wait early; after three seconds it gives up with false.
        return cambio.wait_for(g, 3s, [&] { return p(); });
    }

    // An empty window name finds events sent to no window in particular.
    bool hay(std::string_view ventana, std::string_view evento) {
        std::lock_guard g(app->cerrojo);
        for (const auto& e : app->eventos)
            if (e.ventana == ventana && e.nombre == evento) return true;
        return false;
    }
};

std::vector<std::uint8_t> de_base64(const std::string& b64) {
    std::vector<std::uint8_t> v(b64.size());
    // Decoding gives three bytes for every four characters and counts the padding as zero bytes,
    // so the signs at the end are taken off: \"QQ==\" gives 3, less 2, which is 1. It needs at
    // least two characters; on a failure the result is empty.
    int n = EVP_DecodeBlock(v.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    v.resize(n < 0 ? 0 : std::size_t(n) - std::count(b64.end() - 2, b64.end(), '='));
    return v;
}

class RodearCaptura : public ::testing::Test {
protected:
    void TearDown() override {
        // These are globals. A test that stops halfway would leave them raised, and the next
        // empezar would take itself for a second press and do nothing.
        RODEANDO.store(false);
        isla::RODEANDO.store(false);
        std::lock_guard g(CERROJO_TRAZO);
        TRAZO.reset();
    }
};

TEST_F(RodearCaptura, CapturaEntera) {
    Escena e;
    auto m = e.manos();
    empezar(m);
    ASSERT_TRUE(RODEANDO.load());
    EXPECT_TRUE(isla::RODEANDO.load());
    empezar(m);  // a second press changes nothing
    {
        std::lock_guard g(e.cerrojo);
        // One capture only, of the monitor under the pointer and in physical pixels. Together with
        // the single call to callar it proves that the second press was ignored.
        EXPECT_EQ(e.capturas, std::vector<std::string>{"1920,0 1280x720"});
        EXPECT_EQ(e.actividad, std::vector<std::string>{"rodeando"});
        EXPECT_EQ(e.calladas, 1);
    }
    {
        std::lock_guard g(e.app->cerrojo);
        const auto& ops = e.app->operaciones;
        // The layer is placed in logical pixels, so 1920 becomes 960 and 1280 × 720 becomes 640 ×
        // 360.
        EXPECT_NE(std::find(ops.begin(), ops.end(), "posicion rodear 960,0"), ops.end());
        EXPECT_NE(std::find(ops.begin(), ops.end(), "tamano rodear 640x360"), ops.end());
        EXPECT_NE(std::find(ops.begin(), ops.end(), "mostrar rodear"), ops.end());
        EXPECT_TRUE(e.app->ventanas["rodear"].visible);
    }
    EXPECT_TRUE(e.hay("rodear", "rodear-empieza"));
    // Circling on the right monitor (scale 2): logical points from its corner.
    for (auto [x, y] : {std::pair{2100, 300}, {2300, 300}, {2300, 500}, {2100, 500}}) e.mover(x, y);
    EXPECT_TRUE(e.hay("rodear", "rodear-punto"));
    terminar(m);
    terminar(m);  // a second release does nothing
    EXPECT_FALSE(RODEANDO.load());
    EXPECT_FALSE(isla::RODEANDO.load());
    // The turn is sent from another thread, after terminar has returned.
    ASSERT_TRUE(e.esperar([&] { return !e.turnos.empty(); }));
    {
        std::lock_guard g(e.app->cerrojo);
        for (const auto& ev : e.app->eventos) {
            if (ev.nombre == "rodear-fin") {
                EXPECT_EQ(ev.ventana, "rodear");
                // Points are taken from the monitor's corner and divided by 2: 2100 gives 90, 2300
                // gives 190, and the heights 300 and 500 give 150 and 250. With the margin of 10
                // the box starts at 80, 140 and measures 120 each way.
                EXPECT_EQ(ev.carga, R"({"x":80.0,"y":140.0,"w":120.0,"h":120.0})");
            }
            if (ev.nombre == "isla-esperar") {
                // Joined so that one comparison checks both: the event goes to no window and
                // carries 40000.
                EXPECT_EQ(ev.ventana + ev.carga, "40000");
            }
            if (ev.nombre == "rodear-punto") {
                EXPECT_EQ(ev.ventana, "rodear");
            }
        }
        EXPECT_FALSE(e.app->ventanas["rodear"].visible);
    }
    std::lock_guard g(e.cerrojo);
    EXPECT_EQ(e.actividad, (std::vector<std::string>{"rodeando", "pensando"}));
    // Once at the press and once at the release; the repeated calls add nothing.
    EXPECT_EQ(e.calladas, 2);
    EXPECT_EQ(e.rodeos, 1);
    ASSERT_EQ(e.turnos.size(), 1u);
    auto im = imagen::decodificar(de_base64(e.turnos[0]));
    ASSERT_TRUE(im);
    EXPECT_EQ(im->ancho, 240u);  // 120 logical pixels at scale 2
    EXPECT_EQ(im->alto, 240u);
}

TEST_F(RodearCaptura, EnWaylandLaCapaTomaElPunteroMientrasSeRodea) {
    Escena e;
    // The scene hands out a pointer to const, but the object was made non-const, so changing it is
    // allowed. It is done before empezar, while no other thread can be reading it.
    auto m = std::const_pointer_cast<Manos>(e.manos());
    m->tomar_puntero = true;
    empezar(m);
    terminar(m);
    ASSERT_TRUE(e.esperar([&] { return !e.turnos.empty(); }));
    std::lock_guard g(e.app->cerrojo);
    std::vector<std::string> raton;
    for (const auto& op : e.app->operaciones)
        if (op.starts_with("raton ") || op == "mostrar rodear") raton.push_back(op);
    // The order matters: the layer takes the pointer only once it is shown, and lets it go at the
    // end so that clicks reach the windows beneath again.
    EXPECT_EQ(raton, (std::vector<std::string>{"mostrar rodear", "raton rodear acepta", "raton rodear ignora"}));
}

TEST_F(RodearCaptura, SinPantallaMuestraLaCajaYLuegoUps) {
    Escena e;
    e.pantalla_falla = true;
    auto m = e.manos();
    empezar(m);
    ASSERT_TRUE(RODEANDO.load());
    terminar(m);
    EXPECT_TRUE(e.hay("rodear", "rodear-fin"));
    // The third activity is the clearing, noted as a dash, so its arrival means the failure has
    // been handled.
    ASSERT_TRUE(e.esperar([&] { return e.actividad.size() == 3; }));
    // The gesture is an event of the fake shell, which wakes nobody waiting on the scene, so it is
    // simply given a moment to arrive.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(e.actividad.back(), "-");
    EXPECT_TRUE(e.hay("", "isla-gesto"));
    // No turn goes out without a picture, so the island is not told to wait for an answer.
    EXPECT_FALSE(e.hay("", "isla-esperar"));
    std::lock_guard g(e.cerrojo);
    EXPECT_TRUE(e.turnos.empty());
}

TEST_F(RodearCaptura, SinVentanaNoEmpiezaYLaSiguientePuede) {
    Escena e;
    e.app->ventanas.erase("rodear");
    auto m = e.manos();
    empezar(m);
    // The flag is lowered again on this way out; left up, every later press would be ignored.
    EXPECT_FALSE(RODEANDO.load());
    std::lock_guard g(e.cerrojo);
    EXPECT_TRUE(e.capturas.empty());
}

TEST_F(RodearCaptura, PruebaFueraDeModoPruebaYPuntosRepetidos) {
    Escena e;
    // The result comes through a callback, possibly on another thread, and the promise carries it
    // back here.
    std::promise<Resultado<void>> p;
    rodear_prueba(e.manos(), "/no/importa.png", {}, false, [&](Resultado<void> r) { p.set_value(r); });
    auto r = p.get_future().get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "solo en pruebas");
    // The refusal happens without leaving a capture marked as running.
    EXPECT_FALSE(RODEANDO.load());

    std::promise<Resultado<void>> q;
    // Allowed this time, but the picture does not exist. The flag is checked right after the
    // answer, so it must already be down when the callback runs.
    rodear_prueba(e.manos(), "/no/existe.png", {}, true, [&](Resultado<void> r) { q.set_value(r); });
    EXPECT_FALSE(q.get_future().get());
    EXPECT_FALSE(RODEANDO.load());
}

}  // namespace
}  // namespace kuvo::rodear
