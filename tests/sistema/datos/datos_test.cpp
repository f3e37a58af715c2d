#include "sistema/datos/datos.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "sistema/datos/agenda.hpp"
#include "sistema/datos/notas.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/datos/valores.hpp"
#include "temporal.hpp"

namespace kuvo::datos {
namespace {

using prueba::CarpetaTemporal;
using prueba::ConBase;

// Runs one query and gives its first column of every row as text.
std::vector<std::string> columna(Datos& d, std::string_view sql) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, sql);
    EXPECT_TRUE(st) << sql;
    std::vector<std::string> filas;
    if (!st) return filas;
    while (true) {
        auto fila = st->paso();
        if (!fila || !*fila) break;
        auto t = st->texto_o_nulo(0);
        filas.push_back(t && *t ? **t : std::string("?"));
    }
    return filas;
}

std::int64_t contar(Datos& d, std::string_view tabla) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, "SELECT count(*) FROM " + std::string(tabla));
    EXPECT_TRUE(st && *st->paso());
    return *st->entero(0);
}

unsigned modo(const std::filesystem::path& p) {
    struct stat s {};
    if (::stat(p.c_str(), &s) != 0) return 0;
    return s.st_mode & 0777;
}

std::string contenido_de(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Abrir, CreaElArchivoEnLaCarpetaDeDatosConEsquemaYSoloParaElUsuario) {
    CarpetaTemporal carpeta;
    const auto casa = carpeta.ruta / "sin" / "crear";
    const char* antes = std::getenv("KUVO_HOME");
    const std::string guardado = antes ? antes : "";
    ::setenv("KUVO_HOME", casa.c_str(), 1);
    const mode_t mascara = ::umask(022);  // the usual default, which would leave files world-readable
    auto d = abrir();
    ::umask(mascara);
    if (antes)
        ::setenv("KUVO_HOME", guardado.c_str(), 1);
    else
        ::unsetenv("KUVO_HOME");
    ASSERT_TRUE(d) << d.error().mensaje;

    ASSERT_TRUE(guardar_valor(**d, "ajustes", Json::object()));
    ASSERT_TRUE(crear_nota(**d, "voz", "lista", "t", "x"));
    for (const char* nombre : {"kuvo.db", "kuvo.db-wal", "kuvo.db-shm"}) {
        ASSERT_TRUE(std::filesystem::exists(casa / nombre)) << nombre;
        EXPECT_EQ(modo(casa / nombre), 0600u) << nombre;
    }
    EXPECT_EQ(columna(**d, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(columna(**d,
                      "SELECT name FROM sqlite_master WHERE type IN ('table','index','trigger') AND name NOT LIKE "
                      "'notas_fts_%' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"agenda", "agenda_momento", "notas", "notas_ad", "notas_ai", "notas_au",
                                        "notas_fts", "portapapeles", "tareas", "valores"}));
    // The migrated column is always the last one.
    EXPECT_EQ(columna(**d, "SELECT name FROM pragma_table_info('agenda') ORDER BY cid DESC LIMIT 1"),
              std::vector<std::string>{"hecha"});
}

TEST(Abrir, CierraUnArchivoQueYaExistiaAbiertoATodos) {
    CarpetaTemporal carpeta;
    const auto ruta = carpeta.ruta / "kuvo.db";
    std::ofstream(ruta).close();
    ::chmod(ruta.c_str(), 0644);
    auto d = abrir_archivo(ruta);
    ASSERT_TRUE(d) << d.error().mensaje;
    EXPECT_EQ(modo(ruta), 0600u);
}

TEST(Abrir, FallaSinTocarNadaConRutaNoUnicodeOArchivoQueNoEsBase) {
    CarpetaTemporal carpeta;
    const auto mala = carpeta.ruta / "kuvo\xff.db";
    auto d = abrir_archivo(mala);
    ASSERT_FALSE(d);
    EXPECT_FALSE(std::filesystem::exists(mala));

    const auto basura = carpeta.ruta / "basura.db";
    std::ofstream(basura) << std::string(4096, 'x');
    auto e = abrir_archivo(basura);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().mensaje, "file is not a database");

    EXPECT_FALSE(abrir_archivo(carpeta.ruta / "no" / "existe" / "kuvo.db"));
}

TEST(Abrir, MigraUnaAgendaAntiguaUnaSolaVez) {
    CarpetaTemporal carpeta;
    const auto ruta = carpeta.ruta / "kuvo.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(ruta.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE agenda (id INTEGER PRIMARY KEY, tipo TEXT NOT NULL, titulo TEXT NOT NULL,"
                               " inicio TEXT NOT NULL, momento INTEGER NOT NULL, fin TEXT, aviso_min INTEGER,"
                               " avisada INTEGER NOT NULL DEFAULT 0, creada TEXT NOT NULL);"
                               "INSERT INTO agenda(tipo, titulo, inicio, momento, creada) VALUES"
                               " ('evento', 'dentista', '2026-03-02T10:00:00+01:00', 1772442000, 'x'),"
                               " ('recordatorio', 'pan', '2026-03-03T10:00:00+01:00', 1772528400, 'x');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    for (int vez = 0; vez < 2; ++vez) {
        auto d = abrir_archivo(ruta);
        ASSERT_TRUE(d) << d.error().mensaje;
        EXPECT_EQ(columna(**d, "SELECT name FROM pragma_table_info('agenda') WHERE name='hecha'").size(), 1u);
        auto citas = consultar_agenda(**d, ConsultaAgenda::entre, {0, 2000000000});
        ASSERT_TRUE(citas) << citas.error().mensaje;
        ASSERT_EQ(citas->size(), 2u);
        // Old rows start open; the second opening keeps what was marked since.
        EXPECT_EQ((*citas)[0].hecha, vez == 1);
        EXPECT_FALSE((*citas)[1].hecha);
        EXPECT_EQ((*citas)[1].titulo, "pan");
        ASSERT_TRUE(marcar_cita(**d, (*citas)[0].id, true));
    }
}

TEST_F(ConBase, DosConexionesSobreElMismoArchivoEscribenALaVez) {
    auto otra = abrir_archivo(archivo());
    ASSERT_TRUE(otra) << otra.error().mensaje;
    constexpr int kPorHilo = 150;
    auto escribir = [&](Datos& base, std::string prefijo, bool* ok) {
        for (int i = 0; i < kPorHilo; ++i)
            if (!guardar_en_portapapeles(base, prefijo + std::to_string(i), "text", 0, 0, -1)) *ok = false;
    };
    bool ok1 = true, ok2 = true;
    std::thread a(escribir, std::ref(*d), "a", &ok1);
    std::thread b(escribir, std::ref(**otra), "b", &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1 && ok2);
    EXPECT_EQ(contar(*d, "portapapeles"), 2 * kPorHilo);
    EXPECT_EQ(contar(**otra, "portapapeles"), 2 * kPorHilo);
}

TEST(AbrirEnMemoria, TieneElEsquemaYNoComparteNada) {
    auto a = abrir_en_memoria();
    auto b = abrir_en_memoria();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(columna(**a, "PRAGMA journal_mode"), std::vector<std::string>{"memory"});
    ASSERT_TRUE(crear_nota(**a, "kuvo", "lista", "Reunión", "presupuesto"));
    auto hallada = buscar_notas(**a, "reunion", std::nullopt, std::nullopt, 10);
    ASSERT_TRUE(hallada);
    EXPECT_EQ(hallada->size(), 1u);
    EXPECT_EQ(contar(**b, "notas"), 0);
}

TEST(Cerrojo, SigueUtilizableCuandoQuienLoTeniaFalla) {
    auto d = abrir_en_memoria();
    ASSERT_TRUE(d);
    EXPECT_THROW(
        (void)cambiar_valor(**d, "k", [](std::optional<Json>) -> Resultado<Json> { throw std::runtime_error("x"); }),
        std::runtime_error);
    EXPECT_TRUE(guardar_valor(**d, "k", 1));
    EXPECT_EQ(leer_valor(**d, "k"), Json(1));
}

TEST_F(ConBase, BorrarTodoNoDejaRastroYReiniciaLosIds) {
    const std::string largo(2000, 'z');
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(crear_nota(*d, "voz", "lista", "Zarzaparrilla", "palabraunica " + largo));
        ASSERT_TRUE(guardar_en_portapapeles(*d, "copia " + std::to_string(i) + largo, "text", 0, 0, 1000));
    }
    ASSERT_TRUE(crear_tarea(*d, "comprar pan"));
    ASSERT_TRUE(crear_cita(*d, "evento", "médico", std::chrono::system_clock::now(), std::nullopt, 10));
    ASSERT_TRUE(guardar_valor(*d, "preferencias", Json::array({"una regla"})));
    {
        Conexion c(*d);
        ASSERT_TRUE(ejecutar_lote(c, "PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    const auto antes = std::filesystem::file_size(archivo());

    ASSERT_TRUE(borrar_todo(*d));

    for (const char* tabla : {"notas", "tareas", "agenda", "portapapeles", "valores"})
        EXPECT_EQ(contar(*d, tabla), 0) << tabla;
    auto hallado = buscar_notas(*d, "palabraunica", std::nullopt, std::nullopt, -1);
    ASSERT_TRUE(hallado);
    EXPECT_TRUE(hallado->empty());
    EXPECT_FALSE(leer_valor(*d, "preferencias"));
    EXPECT_LT(std::filesystem::file_size(archivo()), antes);
    EXPECT_EQ(std::filesystem::file_size(archivo().string() + "-wal"), 0u);
    // Neither the text nor the index's copy of its words survives anywhere in the files.
    for (const auto& p : {archivo(), std::filesystem::path(archivo().string() + "-wal")}) {
        const std::string bytes = contenido_de(p);
        EXPECT_EQ(bytes.find("palabraunica"), std::string::npos) << p;
        EXPECT_EQ(bytes.find("zarzaparrilla"), std::string::npos) << p;
    }
    EXPECT_EQ(crear_nota(*d, "voz", "lista", "", ""), 1);
    EXPECT_EQ(crear_tarea(*d, "otra"), 1);
}

// --- Settings --------------------------------------------------------------------------------

Resultado<void> guardar_texto(Datos& d, std::string_view clave, std::string_view texto) {
    Conexion c(d);
    auto r = escribir_valor(c, clave, texto);
    if (!r) return std::unexpected(r.error());
    return {};
}

TEST(Valores, LecturaDeTextosGuardados) {
    auto d = abrir_en_memoria();
    ASSERT_TRUE(d);
    struct Caso {
        const char* guardado;
        std::optional<Json> esperado;
    };
    const Caso casos[] = {
        {R"(["a","b"])", Json::array({"a", "b"})},
        {"[\"a\",\"b\"]\n", Json::array({"a", "b"})},
        {" \t[\"a\"]\r\n ", Json::array({"a"})},
        {R"(["a","b")", std::nullopt},
        {R"(["a","b"] otra)", std::nullopt},
        {R"({"a":1,"a":2})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : casos) {
        ASSERT_TRUE(guardar_texto(**d, "k", c.guardado));
        EXPECT_EQ(leer_valor(**d, "k"), c.esperado) << c.guardado;
    }
    EXPECT_FALSE(leer_valor(**d, "nunca"));
    // A value that is not text is foreign too.
    {
        Conexion c(**d);
        ASSERT_TRUE(ejecutar_lote(c, "INSERT INTO valores(clave, valor) VALUES ('bytes', x'5B5D')"));
    }
    EXPECT_FALSE(leer_valor(**d, "bytes"));
}

TEST(Valores, LecturaTipadaYEscrituraCompacta) {
    auto d = abrir_en_memoria();
    ASSERT_TRUE(d);
    ASSERT_TRUE(guardar_valor(**d, "lanzador.favoritas", Json{{"no", "lista"}}));
    EXPECT_FALSE(leer_valor_como<std::vector<std::string>>(**d, "lanzador.favoritas"));
    EXPECT_TRUE(leer_valor_como<Json>(**d, "lanzador.favoritas"));

    ASSERT_TRUE(guardar_valor(**d, "lanzador.favoritas", Json::array({"uno", "dós"})));
    ASSERT_TRUE(guardar_valor(**d, "lanzador.favoritas", Json::array({"dos", "tres"})));
    EXPECT_EQ(columna(**d, "SELECT valor FROM valores"), std::vector<std::string>{R"(["dos","tres"])"});
    EXPECT_EQ(leer_valor_como<std::vector<std::string>>(**d, "lanzador.favoritas"),
              (std::vector<std::string>{"dos", "tres"}));

    ASSERT_TRUE(guardar_valor(**d, "lanzador.usadas", Json{{"firefox", 1700000000.5}, {"code", 3}}));
    auto usadas = leer_valor_como<std::map<std::string, double>>(**d, "lanzador.usadas");
    ASSERT_TRUE(usadas);
    EXPECT_EQ(usadas->at("code"), 3.0);
}

TEST(Valores, CambiarValorNoPierdeCambiosSimultaneos) {
    auto d = abrir_en_memoria();
    ASSERT_TRUE(d);
    constexpr int kHilos = 8, kVeces = 40;
    std::vector<std::thread> hilos;
    for (int h = 0; h < kHilos; ++h)
        hilos.emplace_back([&, h] {
            for (int i = 0; i < kVeces; ++i)
                (void)cambiar_valor(**d, "lista", [&](std::optional<Json> v) -> Resultado<Json> {
                    Json lista = v && v->is_array() ? *v : Json::array();
                    std::this_thread::yield();
                    lista.push_back(h * 1000 + i);
                    return lista;
                });
        });
    for (auto& t : hilos) t.join();
    auto lista = leer_valor(**d, "lista");
    ASSERT_TRUE(lista);
    EXPECT_EQ(lista->size(), static_cast<std::size_t>(kHilos * kVeces));

    // A refused change writes nothing.
    auto r = cambiar_valor(**d, "lista", [](std::optional<Json>) -> Resultado<Json> { return fallo("no"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no");
    EXPECT_EQ(leer_valor(**d, "lista")->size(), static_cast<std::size_t>(kHilos * kVeces));
}

}  // namespace
}  // namespace kuvo::datos
