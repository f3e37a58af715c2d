// The launcher: last use from every source, the three home lists, the ranking and its bonus,
// file items, favourites, the games cache, icon maps and what opening each kind does.

#include "app/paneles/lanzador.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../plataforma/dbusmock.hpp"
#include "app/estado/estado.hpp"
#include "sistema/datos/datos.hpp"

namespace kuvo::paneles {
namespace {

using namespace std::chrono_literals;

constexpr double DIA = 86400;
constexpr double AHORA = 1'800'000'000;

AppLanzador app(std::string id, std::string nombre, double uso = 0, bool juego = false, bool favorita = false) {
    return {std::move(id), std::move(nombre), uso, juego, favorita};
}

std::vector<std::string> ids(const Json& items) {
    std::vector<std::string> r;
    for (const auto& i : items) r.push_back(i.at("id").get<std::string>());
    return r;
}

TEST(LanzadorLista, UltimoUsoDeCadaFuente) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FuentesDelLanzador f;
    f.instaladas = {
        {"Terminal", "org.gnome.Terminal.desktop"},  // in front, stamped under its lower-case id
        {"Editor", "editor.desktop"},                // the shell's own record
        {"Google Chrome", "chrome-beta.desktop"},    // a record whose file name stands for the name
        {"Mapas", "Mapas.desktop"},                  // opened here, id kept with its case
        {"Notas", "notas.desktop"},                  // a NaN in front never wins
        {"Nunca", "nunca.desktop"},
        {"Steam", "steam.desktop"},
        {"Tux", "tux.desktop"},
        {"Cámara Web", "snapshot.desktop"},  // the same, with letters beyond ASCII
        {"···", "puntos.desktop"},           // a name of no letters is no file's name
    };
    f.usadas = {{"org.gnome.terminal.desktop", AHORA - 10}, {"notas.desktop", nan}, {"editor.desktop", AHORA - 500}};
    f.uso = {{"Editor.desktop", {AHORA - 100, 3}},
             {"/opt/google/googlechrome.exe", {AHORA - 50, 1}},
             {"/opt/CÁMARA-web.bin", {AHORA - 30, 1}},
             {"/home/ana/.oculto", {AHORA - 20, 1}}};
    f.abiertas = {{"Mapas.desktop", AHORA - 7}, {"mapas.desktop", AHORA}, {"notas.desktop", AHORA - 60}};
    f.favoritas = {"tux.desktop"};
    f.juegos = {"tux.desktop"};

    const auto lista = apps_del_lanzador(f);
    ASSERT_EQ(lista.size(), f.instaladas.size());
    const std::vector<double> usos = {AHORA - 10, AHORA - 100, AHORA - 50, AHORA - 7, AHORA - 60, 0, 0, 0, AHORA - 30, 0};
    for (std::size_t i = 0; i < lista.size(); ++i) {
        EXPECT_EQ(lista[i].id, f.instaladas[i].id);
        EXPECT_EQ(lista[i].ultimo_uso, usos[i]) << lista[i].id;
    }
    EXPECT_TRUE(lista[6].juego);  // a launcher by its name
    EXPECT_TRUE(lista[7].juego);  // a known game
    EXPECT_TRUE(lista[7].favorita);
    EXPECT_FALSE(lista[0].juego || lista[0].favorita);
}

TEST(LanzadorInicio, FavoritasRecientesYTodas) {
    std::vector<AppLanzador> lista = {
        app("zoom.desktop", "Zoom", AHORA - 5),
        app("abaco.desktop", "Ábaco"),
        app("fav.desktop", "Favorita", AHORA, false, true),
        app("juego.desktop", "Zzz juego", 0, true),
        app("b.desktop", "Bb", AHORA - 5),
        app("solo-abierta.desktop", "Abierta", AHORA - 1),
        app("c.desktop", "Cc", AHORA - 9),
        app("d.desktop", "Dd", AHORA - 8),
        app("e.desktop", "Ee", AHORA - 7),
        app("f.desktop", "Ff", AHORA - 6),
        app("juego2.desktop", "Aaa juego", 0, true),
    };
    const Json r = inicio_apps(lista, {"fav.desktop", "desinstalada.desktop", "zoom.desktop"});
    EXPECT_EQ(r.begin().key(), "starred");
    // Stored order; an uninstalled favourite is left out.
    EXPECT_EQ(ids(r["starred"]), (std::vector<std::string>{"fav.desktop", "zoom.desktop"}));
    // No favourite (even one of the list's own flag), newest first, ties in list order, six at most.
    EXPECT_EQ(ids(r["recent"]), (std::vector<std::string>{"solo-abierta.desktop", "zoom.desktop", "b.desktop",
                                                          "f.desktop", "e.desktop", "d.desktop"}));
    // Games first, then by lower-case name byte by byte: Zoom before Ábaco.
    EXPECT_EQ(ids(r["all"]),
              (std::vector<std::string>{"juego2.desktop", "juego.desktop", "solo-abierta.desktop", "b.desktop",
                                        "c.desktop", "d.desktop", "e.desktop", "fav.desktop", "f.desktop",
                                        "zoom.desktop", "abaco.desktop"}));
    EXPECT_EQ(r["all"][0].dump(), R"({"kind":"app","id":"juego2.desktop","title":"Aaa juego","game":true,"starred":false})");
}

TEST(LanzadorInicio, ListasVacias) {
    EXPECT_EQ(inicio_apps({}, {"x"}).dump(), R"({"starred":[],"recent":[],"all":[]})");
}

TEST(LanzadorBusqueda, BonoDeUso) {
    struct Caso {
        double hace;  // days before now
        std::int32_t bono;
    };
    for (auto [hace, bono] : {Caso{0, 30}, Caso{-3, 30}, Caso{0.5, 29}, Caso{2.5, 27}, Caso{29.99, 0}, Caso{30, 0},
                              Caso{400, 0}})
        EXPECT_EQ(bono_de_uso(AHORA - hace * DIA, AHORA), bono) << hace;
    EXPECT_EQ(bono_de_uso(0, AHORA), 0);
    EXPECT_EQ(bono_de_uso(-5, AHORA), 0);
    EXPECT_EQ(bono_de_uso(std::numeric_limits<double>::quiet_NaN(), AHORA), 0);
    // Only a use at the very moment of the search, or later, gains the whole 30.
    EXPECT_EQ(bono_de_uso(AHORA - 1, AHORA), 29);
}

TEST(LanzadorBusqueda, PuntuacionDeEjemplo) {
    // "chro" against Google Chrome (13 bytes): 110 − 13 by its second word, 27 for 2.5 days, 60 starred.
    std::vector<AppLanzador> lista = {app("chrome.desktop", "Google Chrome", AHORA - 2.5 * DIA, false, true)};
    auto p = puntuar_apps(lista, "  Chro ", AHORA);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].first, 184);
    lista[0].favorita = false;
    EXPECT_EQ(puntuar_apps(lista, "chro", AHORA)[0].first, 124);
}

TEST(LanzadorBusqueda, OrdenEmpatesYLimites) {
    const std::string larga151 = "chat" + std::string(147, 'x');
    const std::string larga150 = "chat" + std::string(146, 'y');
    std::vector<AppLanzador> lista = {
        app("c.desktop", "Mi chat"),  // 110 − 7, by its second word
        app("a.desktop", "Chat A"),   // 150 − 6
        app("b.desktop", "Chat B"),   // the same score: keeps its place after A
        app("largo151.desktop", larga151),
        app("largo150.desktop", larga150),
        app("nada.desktop", "Calculadora"),
    };
    const Json r = buscar_apps(lista, "chat", AHORA);
    // A 151-byte name scores −1 and still matches; one of 150 scores 0 and is left out.
    EXPECT_EQ(ids(r["items"]), (std::vector<std::string>{"a.desktop", "b.desktop", "c.desktop", "largo151.desktop"}));
    EXPECT_EQ(buscar_apps(lista, "zzz", AHORA).dump(), R"({"items":[]})");

    std::vector<AppLanzador> muchas;
    for (int i = 0; i < 40; ++i) muchas.push_back(app(std::to_string(i) + ".desktop", "App " + std::to_string(i)));
    const Json treinta = buscar_apps(muchas, "app", AHORA)["items"];
    ASSERT_EQ(treinta.size(), 30u);
    EXPECT_EQ(treinta[29]["id"], "29.desktop");
}

TEST(LanzadorArchivos, ElementosDeArchivos) {
    using discos::ArchivoEncontrado;
    std::vector<ArchivoEncontrado> hits = {
        {"/home/ana/Documentos/informe.pdf", std::nullopt, false},
        {"/home/ana/Informes", std::nullopt, true},
        {"/raiz.txt", std::nullopt, false},
        {"/", std::nullopt, true},
        {"/home/ana/mal\xff.txt", std::nullopt, false},  // could not come back from the page
        {"suelto", std::nullopt, false},
    };
    EXPECT_EQ(elementos_de_archivos(hits).dump(),
              R"([{"kind":"file","title":"informe.pdf","id":"/home/ana/Documentos/informe.pdf","sub":"/home/ana/Documentos"},)"
              R"({"kind":"folder","title":"Informes","id":"/home/ana/Informes","sub":"/home/ana"},)"
              R"({"kind":"file","title":"raiz.txt","id":"/raiz.txt","sub":"/"},)"
              R"({"kind":"folder","title":"","id":"/","sub":""},)"
              R"({"kind":"file","title":"suelto","id":"suelto","sub":""}])");

    SistemaDelLanzador s;
    std::vector<std::pair<std::string, std::size_t>> pedidos;
    s.archivos = [&](std::string_view q, std::size_t n) {
        pedidos.emplace_back(q, n);
        return hits;
    };
    EXPECT_EQ(buscar_en_archivos(" In ", s)["items"].size(), 5u);
    EXPECT_EQ(pedidos, (std::vector<std::pair<std::string, std::size_t>>{{" In ", 8}}));
    // The file index answers nothing under two characters, without being built for it.
    EXPECT_EQ(buscar_en_archivos("a", sistema_del_programa()).dump(), R"({"items":[]})");
}

TEST(LanzadorFavoritas, AlternarEnLaLista) {
    std::vector<std::string> f;
    for (int i = 12; i >= 1; --i) EXPECT_TRUE(alternar_en(f, "app" + std::to_string(i)));
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f.front(), "app1");
    EXPECT_TRUE(alternar_en(f, "app13"));  // the oldest, app12, goes
    EXPECT_EQ(f.size(), 12u);
    EXPECT_EQ(f.front(), "app13");
    EXPECT_EQ(f.back(), "app11");
    EXPECT_FALSE(alternar_en(f, "app5"));
    EXPECT_EQ(std::ranges::count(f, "app5"), 0);
    EXPECT_TRUE(alternar_en(f, "App5"));  // ids are exact
}

TEST(LanzadorFavoritas, EnElAlmacen) {
    auto d = datos::abrir_en_memoria();
    ASSERT_TRUE(d);
    // A stored value of another shape counts as empty.
    for (const Json& raro : {Json("x"), Json::array({1, 2}), Json::object({{"a", 1}})}) {
        ASSERT_TRUE(datos::guardar_valor(**d, "lanzador.favoritas", raro));
        auto r = alternar_favorita(**d, "gimp.desktop");
        ASSERT_TRUE(r);
        EXPECT_TRUE(*r);
        EXPECT_EQ(datos::leer_valor(**d, "lanzador.favoritas")->dump(), R"(["gimp.desktop"])");
    }
    EXPECT_EQ(alternar_favorita(**d, "firefox.desktop"), true);
    EXPECT_EQ(alternar_favorita(**d, "gimp.desktop"), false);
    EXPECT_EQ(datos::leer_valor(**d, "lanzador.favoritas")->dump(), R"(["firefox.desktop"])");

    // The lists read through the store: favourites flagged, openings as recent use.
    ASSERT_TRUE(datos::guardar_valor(**d, "lanzador.abiertas", Json{{"gimp.desktop", AHORA - 60}}));
    SistemaDelLanzador s;
    s.instaladas = [] { return std::vector<apps::AppInstalada>{{"Firefox", "firefox.desktop"}, {"GIMP", "gimp.desktop"}}; };
    s.uso = [] { return std::map<std::string, apps::UsoDeApp>{}; };
    s.juegos = [] { return std::set<std::string>{}; };
    s.reloj = {[] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); }, {}};
    const Json inicio = inicio_apps(**d, s);
    EXPECT_EQ(ids(inicio["starred"]), std::vector<std::string>{"firefox.desktop"});
    EXPECT_EQ(ids(inicio["recent"]), std::vector<std::string>{"gimp.desktop"});
    // GIMP: 200 as the whole name, 29 for a minute ago.
    const Json busqueda = buscar_apps(**d, "gimp", s);
    EXPECT_EQ(ids(busqueda["items"]), std::vector<std::string>{"gimp.desktop"});
    // A map with anything but numbers counts as empty.
    ASSERT_TRUE(datos::guardar_valor(**d, "lanzador.abiertas", Json{{"gimp.desktop", "ayer"}}));
    EXPECT_EQ(inicio_apps(**d, s)["recent"].size(), 0u);
}

TEST(LanzadorJuegos, SeRellenaAlCaboDeDiezMinutos) {
    CacheDeJuegos cache;
    int lecturas = 0;
    auto leer = [&] {
        ++lecturas;
        return std::set<std::string>{"juego" + std::to_string(lecturas)};
    };
    const auto t0 = std::chrono::steady_clock::time_point(1000s);
    EXPECT_EQ(juegos_conocidos(cache, t0, leer), std::set<std::string>{"juego1"});
    EXPECT_EQ(juegos_conocidos(cache, t0 + 599s, leer), std::set<std::string>{"juego1"});
    EXPECT_EQ(juegos_conocidos(cache, t0 + 600s, leer), std::set<std::string>{"juego2"});
    EXPECT_EQ(lecturas, 2);
}

TEST(LanzadorIconos, MapaDeIconos) {
    std::vector<std::string> pedidos;
    IconoDe icono = [&](std::string_view tipo, std::string_view id) -> std::optional<std::string> {
        pedidos.push_back(std::string(tipo) + ":" + std::string(id));
        if (id == "sin-icono") return std::nullopt;
        return "data:image/png;base64," + std::string(id);
    };
    const Json m = iconos_de({{"app", "x.desktop"}, {"file", "sin-icono"}, {"app", "x.desktop"}, {"folder", "/a:b"}}, icono);
    EXPECT_EQ(m.dump(), R"({"app:x.desktop":"data:image/png;base64,x.desktop","file:sin-icono":null,"folder:/a:b":"data:image/png;base64,/a:b"})");
    EXPECT_EQ(pedidos.size(), 4u);
    EXPECT_EQ(iconos_de({}, icono).dump(), "{}");
    // A job that throws on its thread comes back as the thread's failure.
    try {
        iconos_de({{"app", "x"}}, [](std::string_view, std::string_view) -> std::optional<std::string> {
            throw std::runtime_error("roto");
        });
        FAIL() << "sin excepción";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "hilo STA");
    }
}

// Opening through fakes that record what the desktop was asked.
struct Abridor {
    std::vector<std::string> hechos;
    std::optional<std::string> falla;
    ManosDelLanzador manos() {
        ManosDelLanzador m;
        m.devolver_foco = [this] { hechos.push_back("foco"); };
        m.aviso = [this](std::string nombre, std::string id) { hechos.push_back("aviso " + nombre + " " + id); };
        m.anotar = [this](std::string_view id) { hechos.push_back("anotar " + std::string(id)); };
        m.abrir = [this](std::string_view d) -> Resultado<void> {
            hechos.push_back("abrir " + std::string(d));
            if (falla) return kuvo::fallo(*falla + std::string(d));
            return {};
        };
        m.mostrar_en_carpeta = [this](std::string_view r) -> Resultado<void> {
            hechos.push_back("mostrar " + std::string(r));
            return {};
        };
        return m;
    }
};

TEST(LanzadorAbrir, CadaTipo) {
    struct Caso {
        std::string tipo, id;
        std::optional<std::string> nombre;
        std::vector<std::string> hechos;
        std::string error;  // empty: it opened
    };
    const Caso casos[] = {
        {"app", "gimp.desktop", "GIMP",
         {"foco", "aviso GIMP gimp.desktop", "anotar gimp.desktop", "abrir shell:AppsFolder\\gimp.desktop"}, ""},
        {"app", "gimp.desktop", std::nullopt, {"foco", "anotar gimp.desktop", "abrir shell:AppsFolder\\gimp.desktop"}, ""},
        {"app", "gimp.desktop", "", {"foco", "anotar gimp.desktop", "abrir shell:AppsFolder\\gimp.desktop"}, ""},
        {"file", "/home/ana/a.pdf", "a.pdf", {"foco", "abrir /home/ana/a.pdf"}, ""},
        {"folder", "/home/ana/Fotos", "Fotos", {"foco", "abrir /home/ana/Fotos"}, ""},
        {"reveal", "/home/ana/Fotos", std::nullopt, {"foco", "mostrar /home/ana/Fotos"}, ""},
        {"ask", "x", "x", {"foco"}, "tipo desconocido: ask"},
        {"App", "x", std::nullopt, {"foco"}, "tipo desconocido: App"},
    };
    for (const auto& c : casos) {
        Abridor a;
        auto r = abrir_del_lanzador(a.manos(), c.tipo, c.id, c.nombre);
        EXPECT_EQ(a.hechos, c.hechos) << c.tipo;
        EXPECT_EQ(r ? std::string() : r.error().mensaje, c.error) << c.tipo;
    }
    // The desktop's refusal is the answer, worded as the opener words it.
    Abridor a;
    a.falla = "el sistema no pudo abrir ";
    auto r = abrir_del_lanzador(a.manos(), "app", "nada.desktop", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el sistema no pudo abrir shell:AppsFolder\\nada.desktop");
}

// The program's own hands: an unknown app id fails with the opener's text, and "reveal" asks the
// file manager on the session bus to select the folder.
TEST(LanzadorEscritorio, ManosDelPrograma) {
    auto d = datos::abrir_en_memoria();
    ASSERT_TRUE(d);
    auto estado = estado::AppState::nuevo(*d);
    ASSERT_TRUE(estado);
    const auto manos = manos_del_lanzador(nullptr, *estado);
    auto r = abrir_del_lanzador(manos, "app", "no-existe-en-ninguna-parte.desktop", "Nada");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el sistema no pudo abrir shell:AppsFolder\\no-existe-en-ninguna-parte.desktop");
    // Recorded all the same, as an opening asked by the user.
    auto abiertas = datos::leer_valor(**d, "lanzador.abiertas");
    ASSERT_TRUE(abiertas);
    EXPECT_TRUE(abiertas->contains("no-existe-en-ninguna-parte.desktop"));

    namespace dbus = plataforma::dbus;
    pruebas::Simulacro fm(dbus::Bus::sesion, "org.freedesktop.FileManager1",
                          {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"});
    ASSERT_TRUE(fm.listo());
    fm.metodo("/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", "ass", "", "");
    ASSERT_TRUE(abrir_del_lanzador(manos, "reveal", "/tmp/Mis fotos", std::nullopt));
    auto llamadas = fm.mock("/org/freedesktop/FileManager1", "GetCalls", nullptr);
    ASSERT_TRUE(llamadas);
    gchar* texto = g_variant_print(llamadas->get(), FALSE);
    const std::string s = texto;
    g_free(texto);
    EXPECT_NE(s.find("'ShowItems'"), std::string::npos) << s;
    EXPECT_NE(s.find("file:///tmp/Mis%20fotos"), std::string::npos) << s;
}

}  // namespace
}  // namespace kuvo::paneles
