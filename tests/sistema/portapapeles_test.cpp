#include "sistema/portapapeles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <cstdlib>
#include <thread>

#include "plataforma/portapapeles_falso.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/historial.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "tests/sistema/datos/temporal.hpp"
#include "tests/sistema/portapapeles_prueba.hpp"

namespace kuvo::portapapeles {
namespace {

namespace fs = std::filesystem;
using plataforma::portapapeles::PortapapelesFalso;
using namespace std::chrono_literals;

TEST(Contenido, ElTextoSeEscribeTalCual) {
    PortapapelesFalso falso;
    ASSERT_TRUE((Contenido{Texto{"línea 1\nlínea 2"}}.copiar(falso)));
    ASSERT_TRUE((Contenido{Texto{""}}.copiar(falso)));
    EXPECT_EQ(falso.escritos(), (std::vector<std::string>{"línea 1\nlínea 2", ""}));
}

TEST(PortapapelesReglas, QueParecenCredenciales) {
    struct Caso {
        std::string texto;
        bool secreto;
    };
    const std::string token40 = "aB3dE5gH7jK9mN1pQ3sT5vW7yZ9bC1dE3fG5hJ7k";
    const Caso casos[] = {
        {"sk-proj-abc", true},
        {"  SK_live_123  ", true},
        {"xoxb-1234", true},
        {"eyJhbGciOi", true},
        {"AIzaSyD", true},
        {"ghp_abcdef", true},
        {"github_pat_11ABC", true},
        {"tvly-abc", true},
        {"Bearer abc.def", true},
        {"akiaIOSFODNN7", true},
        {"hola -----BEGIN PRIVATE KEY----- x", true},
        {"-----begin no es pem", false},
        {token40, true},
        {token40.substr(0, 20) + " " + token40.substr(20), false},
        {"https://example.com/a?token=abc123", true},
        {"https://example.com/a?page=2", false},
        {"C:\\Users\\Ana\\Documents\\Informe2024.docx", false},
        {"abcdefghijk", false},                         // 11 bytes
        {"abcdefghijklmnopqrstuvwxyz0123", true},      // two classes, 30 bytes, 4 digits
        {"abcdefghijklmnopqrstuvwx12", false},         // two classes, only 2 digits
        {"hola-que-tal-como-estas", false},            // two classes, no digits
        {"Pa55word!", false},                          // short
        {"", false},
        {"   ", false},
    };
    for (const auto& c : casos) EXPECT_EQ(parece_secreto(c.texto), c.secreto) << c.texto;
}

TEST(PortapapelesReglas, ClasesDeTexto) {
    struct Caso {
        std::string texto;
        std::string_view tipo;
    };
    const Caso casos[] = {
        {"https://kuvo.dev/x", "link"},
        {"  WWW.Ejemplo.com  ", "link"},
        {"http://a b", "text"},
        {"import os\nx = 1;", "code"},
        {"import os;", "text"},  // one line is never code
        {"hola\nque tal", "text"},
        {"fn main() {\n    println!(\"x\");\n}", "code"},
        {"a => b\nc :: d", "code"},
        {"solo una cosa;\nnada más", "text"},
    };
    for (const auto& c : casos) EXPECT_EQ(clasificar(c.texto), c.tipo) << c.texto;
}

TEST(PortapapelesReglas, AjustesEnJson) {
    EXPECT_EQ(json::escribir(a_json(Ajustes{true, 30, 300})), R"({"historial":true,"dias":30,"maximo":300})");
    struct Caso {
        std::string texto;
        std::optional<Ajustes> esperado;
    };
    const Caso casos[] = {
        {R"({"historial":false,"dias":7,"maximo":50})", Ajustes{false, 7, 50}},
        {R"({"maximo":50,"otro":1,"dias":7,"historial":true})", Ajustes{true, 7, 50}},
        {R"([true,14,20])", Ajustes{true, 14, 20}},
        {R"([true,14])", std::nullopt},
        {R"({"historial":true,"dias":7})", std::nullopt},
        {R"({"historial":true,"dias":7,"dias":8,"maximo":1})", std::nullopt},
        {R"({"historial":1,"dias":7,"maximo":1})", std::nullopt},
        {R"({"historial":true,"dias":-1,"maximo":1})", std::nullopt},
        {R"({"historial":true,"dias":4294967296,"maximo":1})", std::nullopt},
        {R"({"historial":true,"dias":7.5,"maximo":1})", std::nullopt},
        {R"({"historial":true,"dias":7,"maximo":1} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(ajustes_de_texto(c.texto), c.esperado) << c.texto;
}

TEST(PortapapelesReglas, TalloDeImagenEsSipHashDeLongitudYBytes) {
    // Python's bytes hash under PYTHONHASHSEED=0 is the same SipHash-1-3: an independent oracle.
    const std::vector<std::uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(tallo_de_imagen(px), "img-435ba8fed90845c7");
}

// A teclado that records instead of pressing, and never sleeps.
struct TecladoFalso {
    std::vector<std::string> eventos;
    PortapapelesFalso* visto = nullptr;
    Teclado teclado() {
        return {[this] {
                    std::string ahora;
                    auto c = visto->contenido();
                    if (auto* t = std::get_if<std::string>(&c)) ahora = *t;
                    eventos.push_back("ctrl+v con «" + ahora + "»");
                },
                [this](std::chrono::milliseconds ms) { eventos.push_back("espera " + std::to_string(ms.count())); },
                {}};
    }
};

std::string describir(const std::variant<std::monostate, std::string, Imagen>& c) {
    if (auto* t = std::get_if<std::string>(&c)) return "texto " + *t;
    if (auto* i = std::get_if<Imagen>(&c))
        return "imagen " + std::to_string(i->ancho) + "x" + std::to_string(i->alto) + " " +
               std::to_string(i->rgba.size());
    return "nada";
}

TEST(PortapapelesReglas, PegarTextoDevuelveLoQueHabia) {
    const Imagen foto{2, 1, std::vector<std::uint8_t>(8, 9)};
    struct Caso {
        std::variant<std::monostate, std::string, Imagen> antes;
        std::vector<std::string> escrituras;
    };
    const Caso casos[] = {
        {std::string("previo"), {"secreto hola", "secreto previo"}},
        {foto, {"secreto hola", "imagen 2x1"}},
        {std::monostate{}, {"secreto hola", "vaciar"}},
    };
    for (const auto& c : casos) {
        PortapapelesFalso falso;
        falso.poner(c.antes);
        TecladoFalso t{{}, &falso};
        ASSERT_TRUE(pegar_texto("hola", falso, t.teclado()));
        EXPECT_EQ(falso.llamadas(), c.escrituras);
        EXPECT_EQ(t.eventos, (std::vector<std::string>{"espera 80", "ctrl+v con «hola»", "espera 500"}));
        EXPECT_EQ(describir(falso.contenido()), describir(c.antes));
    }
}

TEST(PortapapelesReglas, PegarTextoConElPortapapelesOcupadoNoPulsaNada) {
    PortapapelesFalso falso;
    falso.poner(std::string("previo"));
    falso.fallar_al_leer("el portapapeles está ocupado");
    TecladoFalso t{{}, &falso};
    auto r = pegar_texto("hola", falso, t.teclado());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el portapapeles está ocupado");
    EXPECT_TRUE(t.eventos.empty());
    EXPECT_TRUE(falso.llamadas().empty());
}

TEST(PortapapelesReglas, PegarTextoNoFallaPorUnaDevolucionFallida) {
    // Pasted already: reporting the failed restore would make the model type it twice.
    PortapapelesFalso falso;
    falso.poner(std::string("previo"));
    TecladoFalso t{{}, &falso};
    Teclado teclado = t.teclado();
    auto pulsar = teclado.pulsar_pegar;
    teclado.pulsar_pegar = [&] {
        pulsar();
        falso.fallar_con("el portapapeles está ocupado");
    };
    EXPECT_TRUE(pegar_texto("hola", falso, teclado));
    EXPECT_EQ(t.eventos.size(), 3u);
}

TEST(PortapapelesReglas, PegarContenidoSoloDevuelveTextos) {
    {
        PortapapelesFalso falso;
        falso.poner(std::string("previo"));
        TecladoFalso t{{}, &falso};
        ASSERT_TRUE((Contenido{Texto{"de la lista"}}.pegar(falso, t.teclado())));
        EXPECT_EQ(falso.llamadas(), (std::vector<std::string>{"texto de la lista", "texto previo"}));
        EXPECT_EQ(t.eventos, (std::vector<std::string>{"espera 80", "ctrl+v con «de la lista»", "espera 300"}));
    }
    {
        // A history text pasted over a picture stays; a pasted picture stays.
        PortapapelesFalso falso;
        falso.poner(Imagen{1, 1, {1, 2, 3, 4}});
        TecladoFalso t{{}, &falso};
        ASSERT_TRUE((Contenido{Texto{"texto"}}.pegar(falso, t.teclado())));
        ASSERT_TRUE((Contenido{Imagen{1, 1, {5, 6, 7, 8}}}.pegar(falso, t.teclado())));
        EXPECT_EQ(falso.llamadas(), (std::vector<std::string>{"texto texto", "imagen 1x1"}));
    }
}

TEST(PortapapelesReglas, UnaImagenLlegaComoPngConSusPixeles) {
    const Imagen foto{2, 1, {255, 0, 0, 255, 1, 2, 3, 4}};
    PortapapelesFalso falso;
    ASSERT_TRUE(Contenido{foto}.copiar(falso));
    EXPECT_EQ(falso.llamadas(), (std::vector<std::string>{"imagen 2x1"}));
    auto c = falso.contenido();
    ASSERT_TRUE(std::holds_alternative<Imagen>(c));
    EXPECT_EQ(std::get<Imagen>(c).rgba, foto.rgba);
    // A picture without its pixels reaches no clipboard.
    for (const auto& mala : {Imagen{2, 1, std::vector<std::uint8_t>(7)}, Imagen{0, 1, {}}}) {
        auto r = Contenido{mala}.copiar(falso);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "imagen inválida");
    }
    EXPECT_EQ(falso.llamadas().size(), 1u);
}

// The history over a database and a data folder of the test's own.
class Historial : public prueba::ConHistorial {
protected:
    void fijar(const std::string& contenido) {
        for (auto& e : datos::listar_portapapeles(*d, -1).value_or(std::vector<datos::EntradaPortapapeles>{}))
            if (e.contenido == contenido) {
                ASSERT_TRUE(datos::fijar_portapapeles(*d, e.id, true));
            }
    }

    PortapapelesFalso falso;
    Vigia vigia;
};

TEST_F(Historial, ElVigilanteGuardaLoQueSeCopiaSegunLasReglas) {
    const std::string grande(100'000, 'a');
    const std::string justo(99'999, 'b');
    struct Paso {
        std::string copiado;
        bool pista;
        bool guardado;
    };
    const Paso pasos[] = {
        {"  hola  ", false, true},
        {" \n\t ", false, false},
        {"aB3dE5gH7jK9mN1pQ3sT5vW7yZ9bC1dE3fG5hJ7k", false, false},
        {"aB3dE5gH7jK9mN1pQ3sT5 vW7yZ9bC1dE3fG5hJ7k", false, true},
        {"clave de sitio", true, false},
        {grande, false, false},
        {justo, false, true},
        {"https://kuvo.dev/?token=abc", false, false},
        {"https://kuvo.dev/?page=2", false, true},
        {"  hola  ", false, true},  // copied again: stays one entry
    };
    for (const auto& p : pasos) {
        falso.poner(p.copiado, p.pista);
        ciclo(*d, vigia, &falso);
        auto hay = contenidos();
        EXPECT_EQ(std::find(hay.begin(), hay.end(), p.copiado) != hay.end(), p.guardado) << p.copiado.substr(0, 40);
    }
    auto lista = datos::listar_portapapeles(*d, -1).value();
    ASSERT_EQ(lista.size(), 4u);
    for (const auto& e : lista)
        if (e.contenido.starts_with("https")) {
            EXPECT_EQ(e.tipo, "link");
        }
}

TEST_F(Historial, UnaCopiaQueLlegaEntreLaPistaYLaLecturaNoSeGuarda) {
    const Imagen foto{4, 2, std::vector<std::uint8_t>(32, 7)};
    const std::variant<std::monostate, std::string, Imagen> copias[] = {std::string("la frase del gestor"), foto};
    for (const auto& copia : copias) {
        falso.poner(std::monostate{});
        ciclo(*d, vigia, &falso);
        // The hint is asked of the old owner; a password manager's copy lands right after.
        falso.poner_tras_la_pista(copia, true);
        ciclo(*d, vigia, &falso);
        EXPECT_TRUE(contenidos().empty());
        // The next cycle reads the new owner whole, hint included.
        ciclo(*d, vigia, &falso);
        EXPECT_TRUE(contenidos().empty());
    }
    // A plain copy landing there waits for the next cycle.
    falso.poner(std::monostate{});
    falso.poner_tras_la_pista(std::string("una frase"), false);
    ciclo(*d, vigia, &falso);
    EXPECT_TRUE(contenidos().empty());
    ciclo(*d, vigia, &falso);
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"una frase"}));
}

TEST_F(Historial, SinCambioDeSecuenciaNoLeeYConHistorialApagadoNoGuarda) {
    falso.poner(std::string("uno"));
    ciclo(*d, vigia, &falso);
    falso.fallar_al_leer("no debería leer");
    ciclo(*d, vigia, &falso);  // same sequence number: the clipboard is not read
    falso.fallar_al_leer(std::nullopt);
    ajustes(R"({"historial":false,"dias":30,"maximo":300})");
    falso.poner(std::string("dos"));
    ciclo(*d, vigia, &falso, std::chrono::steady_clock::now() + 2h);
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"uno"}));
    // History on again: the content then on the clipboard is recorded.
    ajustes(R"({"historial":true,"dias":30,"maximo":300})");
    ciclo(*d, vigia, &falso);
    auto hay = contenidos();
    EXPECT_EQ(std::set<std::string>(hay.begin(), hay.end()), (std::set<std::string>{"dos", "uno"}));
}

TEST_F(Historial, LasImagenesSeGuardanConSusArchivos) {
    Imagen foto{4, 2, std::vector<std::uint8_t>(32, 200)};
    falso.poner(foto);
    ciclo(*d, vigia, &falso);
    const std::string tallo = tallo_de_imagen(foto.rgba);
    EXPECT_EQ(contenidos(), (std::vector<std::string>{tallo}));
    EXPECT_EQ(archivos(), (std::set<std::string>{tallo + ".png", tallo + ".jpg"}));
    auto miniatura = imagen::leer_archivo(carpeta_imagenes() / (tallo + ".jpg"));
    ASSERT_TRUE(miniatura);
    EXPECT_EQ(std::pair(miniatura->ancho, miniatura->alto), std::pair(480u, 240u));
    // The same pixels with another size reuse the entry and its files.
    ASSERT_TRUE(guardar_imagen(*d, Imagen{2, 4, foto.rgba}, 300));
    EXPECT_EQ(contenidos().size(), 1u);
    EXPECT_EQ(archivos().size(), 2u);
}

TEST_F(Historial, UnaImagenFallidaSoloDeshaceLoQueEscribioEstaVez) {
    const Imagen vieja{4, 2, std::vector<std::uint8_t>(32, 90)};
    const Imagen nueva{4, 2, std::vector<std::uint8_t>(32, 91)};
    const std::string tallo_viejo = tallo_de_imagen(vieja.rgba), tallo_nuevo = tallo_de_imagen(nueva.rgba);
    // An older pinned entry of the first picture, whose files are gone.
    ASSERT_TRUE(datos::guardar_en_portapapeles(*d, tallo_viejo, "image", 4, 2, 300));
    fijar(tallo_viejo);
    for (const auto& tallo : {tallo_viejo, tallo_nuevo}) {
        SCOPED_TRACE(tallo);
        // The thumbnail cannot be written: a folder holds its name.
        fs::create_directories(carpeta_imagenes() / (tallo + ".jpg"));
        EXPECT_FALSE(guardar_imagen(*d, tallo == tallo_viejo ? vieja : nueva, 300));
        EXPECT_FALSE(fs::exists(carpeta_imagenes() / (tallo + ".png")));
    }
    auto lista = datos::listar_portapapeles(*d, -1).value();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].contenido, tallo_viejo);
    EXPECT_TRUE(lista[0].fijado);
}

TEST_F(Historial, UnaImagenCortaNoEscribeNada) {
    auto r = guardar_imagen(*d, Imagen{10, 10, std::vector<std::uint8_t>(399)}, 300);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "imagen inválida");
    EXPECT_TRUE(contenidos().empty());
    EXPECT_TRUE(archivos().empty());
    // Nothing to store is not an error.
    EXPECT_TRUE(guardar_imagen(*d, Imagen{0, 10, {}}, 300));
}

TEST_F(Historial, LaLimpiezaBorraHuerfanosYFilasViejas) {
    ASSERT_TRUE(guardar_imagen(*d, Imagen{1, 1, {1, 2, 3, 4}}, 300));
    const std::string tallo = tallo_de_imagen(std::vector<std::uint8_t>{1, 2, 3, 4});
    std::ofstream(carpeta_imagenes() / "img-0000000000000001.png") << "x";
    std::ofstream(carpeta_imagenes() / "otra cosa.txt") << "x";
    std::ofstream(carpeta_imagenes() / ".png") << "x";
    ASSERT_TRUE(datos::guardar_en_portapapeles(*d, "fijado", "text", 0, 0, 300));
    fijar("fijado");
    ASSERT_TRUE(datos::guardar_en_portapapeles(*d, "suelto", "text", 0, 0, 300));
    purgar(*d);
    EXPECT_EQ(archivos(), (std::set<std::string>{tallo + ".png", tallo + ".jpg"}));
    EXPECT_EQ(contenidos().size(), 3u);
    // With 0 days every unpinned entry goes, pictures too, and then their files.
    ajustes(R"({"historial":true,"dias":0,"maximo":300})");
    purgar(*d);
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"fijado"}));
    EXPECT_TRUE(archivos().empty());
}

TEST_F(Historial, AlIniciarSeVanLosTextosQueParecenCredenciales) {
    ASSERT_TRUE(datos::guardar_en_portapapeles(*d, "ghp_secreto", "text", 0, 0, 300));
    fijar("ghp_secreto");
    ASSERT_TRUE(datos::guardar_en_portapapeles(*d, "nota normal", "text", 0, 0, 300));
    limpiar_al_iniciar(*d);
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"nota normal"}));
}

TEST_F(Historial, UnaLimpiezaALaVezQueSeGuardaUnaImagenNoBorraSusArchivos) {
    std::atomic<bool> fin = false;
    std::thread limpiador([&] {
        while (!fin) purgar(*d);
    });
    for (std::uint8_t i = 0; i < 40; ++i) {
        std::vector<std::uint8_t> px(64 * 64 * 4, i);
        ASSERT_TRUE(guardar_imagen(*d, Imagen{64, 64, px}, 300));
    }
    fin = true;
    limpiador.join();
    const auto hay = archivos();
    for (const auto& c : contenidos()) {
        EXPECT_TRUE(hay.count(c + ".png")) << c;
        EXPECT_TRUE(hay.count(c + ".jpg")) << c;
    }
    EXPECT_EQ(contenidos().size(), 40u);
}

}  // namespace
}  // namespace kuvo::portapapeles
