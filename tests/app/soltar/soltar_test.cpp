// Files dropped on the island: what the drag notices say, when they are sent, and the test command.

#include "app/soltar/soltar.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/isla.hpp"
#include "plataforma/escritorio_falso.hpp"

namespace kuvo::soltar {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder holding a subfolder, a file, a link to the subfolder and a broken
// link, plus hands that record what the code under test asks of them.
class Soltar : public ::testing::Test {
protected:
    void SetUp() override {
        std::string plantilla = (fs::temp_directory_path() / "kuvo-soltar-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so `plantilla` holds the real path
        // afterwards.
        ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
        tmp_ = plantilla;
        fs::create_directories(tmp_ / "Fotos");
        std::ofstream(tmp_ / "nota.txt") << "hola";
        fs::create_directory_symlink(tmp_ / "Fotos", tmp_ / "enlace");
        fs::create_symlink(tmp_ / "no-existe", tmp_ / "roto");
        // The flag is global to the process, so it is cleared before and after each test to keep
        // one from leaking into the next.
        isla::ARRASTRANDO.store(false);
    }
    void TearDown() override {
        fs::remove_all(tmp_);
        isla::ARRASTRANDO.store(false);
    }

    // The lambdas hold `this`, so the hands must not outlive the test. Calls are recorded in the
    // order they come.
    Manos manos() {
        Manos m;
        m.emitir = [this](const Json& c) { eventos_.push_back(json::escribir(c)); };
        // An icon comes back for folders alone, so the tests see both forms of the notice: a data
        // URL and `null`.
        m.icono = [this](std::string_view tipo, std::string_view ruta) -> std::optional<std::string> {
            iconos_.push_back(std::string(tipo) + " " + std::string(ruta));
            if (tipo == "folder") return "data:image/png;base64,QQ==";
            return std::nullopt;
        };
        m.entregar = [this](Rutas r) { entregadas_.push_back(std::move(r)); };
        m.ocultar = [this] { ++ocultadas_; };
        return m;
    }

    fs::path tmp_;
    std::vector<std::string> eventos_;
    std::vector<std::string> iconos_;
    std::vector<Rutas> entregadas_;
    int ocultadas_ = 0;
};

TEST_F(Soltar, TipoYNombre) {
    struct Caso {
        fs::path ruta;
        std::string tipo, nombre;
    };
    // The last row holds a byte that is not valid UTF-8: 0xFF in the path must come out as U+FFFD,
    // the bytes EF BF BD. A path that does not exist counts as a file, and one ending in `..` is
    // named by its whole text.
    const Caso casos[] = {
        {tmp_ / "Fotos", "folder", "Fotos"},
        {tmp_ / "Fotos/", "folder", "Fotos"},
        {tmp_ / "enlace", "folder", "enlace"},  // a link to a folder is a folder
        {tmp_ / "roto", "file", "roto"},        // a broken link is a file
        {tmp_ / "nota.txt", "file", "nota.txt"},
        {tmp_ / "desaparecido.pdf", "file", "desaparecido.pdf"},
        {"/", "folder", "/"},  // a root is its own name
        {"/tmp/..", "folder", "/tmp/.."},
        {fs::path(std::string("/x/a\xff.txt")), "file", "a\xef\xbf\xbd.txt"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(tipo_de(c.ruta), c.tipo) << c.ruta;
        EXPECT_EQ(nombre_de(c.ruta), c.nombre) << c.ruta;
    }
}

// With three paths, the name and icon come from the first while `cuantos` counts them all.
// `iconos_` proves the icon was asked for once, not once per path.
TEST_F(Soltar, DescribirUsaLaPrimeraRuta) {
    auto c = describir({tmp_ / "Fotos", tmp_ / "nota.txt", tmp_ / "roto"}, manos().icono);
    EXPECT_EQ(json::escribir(c), R"({"nombre":"Fotos","icono":"data:image/png;base64,QQ==","cuantos":3})");
    EXPECT_EQ(iconos_, std::vector<std::string>{"folder " + (tmp_ / "Fotos").string()});
    EXPECT_EQ(json::escribir(describir({tmp_ / "nota.txt"}, manos().icono)),
              R"({"nombre":"nota.txt","icono":null,"cuantos":1})");
}

TEST_F(Soltar, EntraSaleYSuelta) {
    auto m = manos();
    // Three files come over the island, then leave.
    EXPECT_TRUE(al_entrar(m, {tmp_ / "nota.txt", tmp_ / "Fotos", tmp_ / "roto"}));
    EXPECT_TRUE(isla::ARRASTRANDO.load());
    al_salir(m);
    EXPECT_FALSE(isla::ARRASTRANDO.load());
    // `cuantos` is 3 though just the first file is named; the leaving notice carries the phase
    // alone.
    EXPECT_EQ(eventos_, (std::vector<std::string>{R"({"nombre":"nota.txt","icono":null,"cuantos":3,"fase":"entra"})",
                                                  R"({"fase":"sale"})"}));
    EXPECT_EQ(ocultadas_, 1);

    // Something without files: no event, but the window still hides on leaving.
    eventos_.clear();
    // Returns false because there is nothing to take, and the leave that follows must stay silent
    // too.
    EXPECT_FALSE(al_entrar(m, {}));
    al_salir(m);
    EXPECT_TRUE(eventos_.empty());
    EXPECT_EQ(ocultadas_, 2);

    // A folder is dropped.
    al_entrar(m, {tmp_ / "Fotos"});
    al_soltar(m, {tmp_ / "Fotos"});
    EXPECT_FALSE(isla::ARRASTRANDO.load());
    // The events were cleared above, so index 0 is the entry and index 1 the drop. No leaving
    // notice comes between them.
    ASSERT_EQ(eventos_.size(), 2u);
    EXPECT_EQ(eventos_[1], R"({"nombre":"Fotos","icono":"data:image/png;base64,QQ==","cuantos":1,"fase":"suelta"})");
    ASSERT_EQ(entregadas_.size(), 1u);
    EXPECT_EQ(entregadas_[0], Rutas{tmp_ / "Fotos"});

    // A drop that brings no path only says the drag is gone.
    eventos_.clear();
    al_soltar(m, {});
    EXPECT_EQ(eventos_, std::vector<std::string>{R"({"fase":"sale"})"});
    // Still 1 from the drop before: an empty drop delivers nothing.
    EXPECT_EQ(entregadas_.size(), 1u);
}

// A null `emitir` stands for having no application. Entering still returns true and the window is
// still hidden once, but the paths are not delivered.
TEST_F(Soltar, SinAplicacionNoEmiteNiEntrega) {
    auto m = manos();
    m.emitir = nullptr;
    EXPECT_TRUE(al_entrar(m, {tmp_ / "nota.txt"}));
    al_soltar(m, {tmp_ / "nota.txt"});
    EXPECT_TRUE(entregadas_.empty());
    EXPECT_EQ(ocultadas_, 1);
}

TEST_F(Soltar, PruebaSinDrag) {
    auto m = manos();
    // The last argument says whether test mode is on. The path is valid here, so that flag alone
    // causes the refusal.
    auto fuera = soltar_prueba(m, {(tmp_ / "nota.txt").string()}, false);
    ASSERT_FALSE(fuera);
    EXPECT_EQ(fuera.error().mensaje, "solo en pruebas");
    auto vacia = soltar_prueba(m, {}, true);
    ASSERT_FALSE(vacia);
    EXPECT_EQ(vacia.error().mensaje, "sin archivos");
    EXPECT_TRUE(eventos_.empty());

    ASSERT_TRUE(soltar_prueba(m, {(tmp_ / "nota.txt").string(), (tmp_ / "Fotos").string()}, true));
    // Two paths make one drop: a single notice with `cuantos` 2 and one delivery holding both. No
    // entry notice is sent first.
    EXPECT_EQ(eventos_, std::vector<std::string>{R"({"nombre":"nota.txt","icono":null,"cuantos":2,"fase":"suelta"})"});
    ASSERT_EQ(entregadas_.size(), 1u);
    EXPECT_EQ(entregadas_[0].size(), 2u);
}

TEST_F(Soltar, OcultarSoloLaVentanaMostrada) {
    plataforma::escritorio::EscritorioFalso e;
    isla::VENTANA_SOLTAR.store(0);
    ocultar_ventana(e);  // no window yet: nothing
    isla::VENTANA_SOLTAR.store(77);
    {
        // The lock ends with this block, before ocultar_ventana runs, which leaves that call free
        // to take it.
        std::lock_guard g(isla::CERROJO_SOLTAR);
        isla::SOLTAR_MOSTRADA = {true, {1, 2, 3, 4}};
    }
    ocultar_ventana(e);
    // The second call finds the window already marked as hidden, so the desktop must have recorded
    // "ocultar 77" just once.
    ocultar_ventana(e);
    EXPECT_FALSE(isla::SOLTAR_MOSTRADA.mostrada);
    isla::VENTANA_SOLTAR.store(0);
    auto hechas = e.llamadas();
    EXPECT_EQ(std::count(hechas.begin(), hechas.end(), "ocultar 77"), 1);
}

}  // namespace
}  // namespace kuvo::soltar
