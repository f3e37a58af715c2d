/*
 * Runs the app watcher against a scripted desktop and clock, then checks the store functions
 * behind the last-used and opened maps. In the first part a test names the window in front and
 * moves the clock, and the watcher calls back into the scene, which collects the stamps and counts
 * the saves. The second part works directly on an in-memory store, and its steps build on one
 * another, so their order matters to the counts.
 */
#include "app/paneles/hilos.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/paneles/usadas.hpp"
#include "sistema/datos/valores.hpp"

namespace kuvo::paneles {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

// The watcher over a scripted desktop and clock.
struct Escena {
    unsigned long delante = 0;
    std::optional<unsigned long> isla = 99;
    std::map<unsigned long, std::vector<std::string>> ids;
    std::vector<std::vector<std::string>> selladas;
    int guardadas = 0;
    Reloj::time_point ahora = Reloj::time_point{} + 1000s;
    main::VigilanteDeApps v;

    // The callbacks capture this, so a scene must stay where it was built: a copy would still
    // report to the first one.
    Escena() {
        v.ventana_delante = [this] { return delante; };
        v.ventana_isla = [this] { return isla; };
        // An id no test described gets an empty list here, which is how window 3 comes to have no
        // identity.
        v.identidades = [this](unsigned long w) { return ids[w]; };
        v.sellar = [this](const std::vector<std::string>& i) {
            if (i.empty()) return false;
            selladas.push_back(i);
            return true;
        };
        v.guardar = [this] { ++guardadas; };
        v.ahora = [this] { return ahora; };
        // The wait before the first save is counted from the start of the scene.
        v.ultima_escritura = ahora;
    }
    void paso(unsigned long w, std::chrono::seconds despues = 3s) {
        delante = w;
        ahora += despues;
        v.paso();
    }
};

TEST(VigilanteDeApps, SellaAlCambiarYEscribeCada20Segundos) {
    Escena e;
    e.ids[1] = {"firefox-esr.desktop", "/usr/lib/firefox-esr/firefox-esr"};
    e.ids[2] = {"/usr/bin/gedit"};
    e.paso(1);
    EXPECT_EQ(e.selladas.size(), 1u);
    EXPECT_EQ(e.guardadas, 0) << "never written sooner than 20 s after start";
    e.paso(1);
    EXPECT_EQ(e.selladas.size(), 1u) << "the same window is not stamped again";
    e.paso(99);
    e.paso(1);
    EXPECT_EQ(e.selladas.size(), 1u) << "the island and the return from it record nothing";
    e.paso(3);  // a window without identity
    EXPECT_EQ(e.selladas.size(), 1u);
    // The clock now stands 35 s after the start (five steps of 3 s, then 20 s), so this stamp is
    // written at once.
    e.paso(2, 20s);
    EXPECT_EQ(e.selladas.size(), 2u);
    EXPECT_EQ(e.guardadas, 1);
    e.paso(1);
    EXPECT_EQ(e.guardadas, 1) << "the next change waits for its 20 s";
    // The window is the same, so the save comes from the stamp left waiting one step earlier, now
    // 24 s after the last write.
    e.paso(1, 21s);
    EXPECT_EQ(e.guardadas, 2);
    e.paso(1, 60s);
    EXPECT_EQ(e.guardadas, 2) << "nothing new, nothing written";
}

TEST(AppsUsadas, SelladoRecorteYAperturas) {
    auto d = datos::abrir_en_memoria();
    ASSERT_TRUE(d);
    ASSERT_TRUE(datos::guardar_valor(**d, "lanzador.usadas", Json{{"vieja", 5.0}}));
    ASSERT_TRUE(sellar_usadas(**d, {"Firefox-ESR.desktop", "/Usr/Bin/Firefox"}, 100.0));
    auto copia = usos_recientes(**d);
    const std::map<std::string, double> esperada = {
        {"vieja", 5.0}, {"firefox-esr.desktop", 100.0}, {"/usr/bin/firefox", 100.0}};
    EXPECT_EQ(copia, esperada);
    // With the three entries above this makes exactly 300, the largest size left uncut; the next
    // one triggers the cut to 200.
    for (int i = 0; i < 297; ++i) sellar_usadas(**d, {"app" + std::to_string(i)}, 200.0 + i);
    EXPECT_EQ(usos_recientes(**d).size(), 300u) << "300 entries are kept as they are";
    sellar_usadas(**d, {"una-mas"}, 1000.0);
    auto recortada = usos_recientes(**d);
    EXPECT_EQ(recortada.size(), 200u);
    EXPECT_TRUE(recortada.contains("una-mas"));
    EXPECT_FALSE(recortada.contains("vieja"));
    EXPECT_FALSE(sellar_usadas(**d, {}, 1.0));

    for (int i = 0; i < 201; ++i) anotar_abierta(**d, "App" + std::to_string(i) + ".desktop");
    auto abiertas = datos::leer_valor_como<std::map<std::string, double>>(**d, "lanzador.abiertas");
    ASSERT_TRUE(abiertas);
    EXPECT_EQ(abiertas->size(), 150u) << "over 200: the newest 150";
    EXPECT_TRUE(abiertas->contains("App200.desktop")) << "ids keep their case";
    ASSERT_TRUE(datos::guardar_valor(**d, "lanzador.abiertas", Json("roto")));
    anotar_abierta(**d, "x.desktop");
    using Mapa = std::map<std::string, double>;
    EXPECT_EQ(datos::leer_valor_como<Mapa>(**d, "lanzador.abiertas")->size(), 1u) << "another shape counts as empty";
}

}  // namespace
}  // namespace kuvo::paneles
