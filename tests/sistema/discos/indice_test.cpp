/*
 * These tests build small file trees in the temporary folder and check which entries the walk
 * keeps, how a Parte shares its texts, how durations read, and when the index is rebuilt. The
 * first three call the functions directly. The fixture tests go through indice() and buscar(),
 * with the roots and the clock replaced through ajustar(). Those replacements are plain functions
 * without captures, so they reach the test's state through the globals RAIZ and ADELANTO. Builds
 * are counted from what they print to stderr, so capture has to begin before the first request for
 * the index.
 */
#include "sistema/discos/indice.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "sistema/discos/busqueda.hpp"

namespace kuvo::discos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp replaces the X's inside the string's own buffer, so p holds the real name afterwards.
// Removing the folder is left to the caller.
fs::path carpeta_temporal() {
    std::string p = (fs::temp_directory_path() / "kuvo-discos-XXXXXX").string();
    EXPECT_NE(::mkdtemp(p.data()), nullptr);
    return p;
}

void archivo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Paths come back relative to raiz, so they compare without the random folder name. A set ignores
// the walk's order and would also hide an entry listed twice.
std::set<std::string> rutas(const Parte& parte, const fs::path& raiz) {
    std::set<std::string> r;
    for (std::size_t i = 0; i < parte.size(); ++i) r.insert(fs::path(parte.ruta(i)).lexically_relative(raiz).string());
    return r;
}

TEST(IndiceDeArchivos, ReglasDelRecorrido) {
    const fs::path raiz = carpeta_temporal();
    for (auto p : {"Windows/a.txt", "Program Files/b.txt", "Users/ana/Documents/Windows/x.txt",
                   "Backup/Program Files/y.txt", "Users/ana/AppData/z.txt", "proj/node_modules/m.js",
                   "rust/Cargo.toml", "rust/bin/b.txt", "rust/target/CACHEDIR.TAG", "rust/target/t.txt",
                   "suelto/bin/c.txt", "suelto/target/d.txt", "net/App.sln", "net/build/e.txt", ".oculto/f.txt",
                   ".hidden.txt", "$Recycle.Bin/g.txt", "___.txt", "___/h.txt", "informe.tar.gz"})
        archivo(raiz / p);
    fs::create_directory_symlink("/etc", raiz / "enlace");
    // A fifo is neither file nor folder. It has to be missing from the expected set, and opening
    // it to read would block with no writer.
    ASSERT_EQ(::mkfifo((raiz / "tubo").c_str(), 0600), 0);

    // Context decides: Windows is dropped at the root but kept under Documents, and bin or target
    // are dropped beside Cargo.toml but kept in suelto. Skipped folders such as node_modules leave
    // neither themselves nor their contents. A name made only of underscores gives no entry, yet
    // its folder is still walked: ___/h.txt is expected, ___ is not.
    const std::set<std::string> esperadas = {
        "Users", "Users/ana", "Users/ana/Documents", "Users/ana/Documents/Windows",
        "Users/ana/Documents/Windows/x.txt", "Backup", "Backup/Program Files", "Backup/Program Files/y.txt",
        "proj", "rust", "rust/Cargo.toml", "suelto", "suelto/bin", "suelto/bin/c.txt", "suelto/target",
        "suelto/target/d.txt", "net", "net/App.sln", "___/h.txt", "informe.tar.gz", "enlace",
    };
    Parte unidad = recorrer_unidad({raiz.string(), false});
    EXPECT_EQ(rutas(unidad, raiz), esperadas);
    for (std::size_t i = 0; i < unidad.size(); ++i) {
        if (unidad.ruta(i).ends_with("enlace")) {
            EXPECT_FALSE(unidad.entrada(i).carpeta) << "a link is never entered";
        }
        if (unidad.ruta(i).ends_with("/suelto")) {
            EXPECT_TRUE(unidad.entrada(i).carpeta);
        }
        EXPECT_TRUE(unidad.entrada(i).modificado);
    }

    // In home the top-level names of a drive's root are ordinary folders.
    auto casa = rutas(recorrer_unidad({raiz.string(), true}), raiz);
    EXPECT_TRUE(casa.contains("Windows/a.txt"));
    EXPECT_TRUE(casa.contains("Program Files/b.txt"));

    // The cap keeps the first entries of the walk.
    EXPECT_EQ(recorrer_unidad({raiz.string(), false}, 3).size(), 3u);
    EXPECT_EQ(recorrer_unidad({(raiz / "no-existe").string(), false}).size(), 0u);
    fs::remove_all(raiz);
}

// Entries share the texts of their words and extensions; cutting the list keeps the rest whole.
TEST(IndiceDeArchivos, PalabrasYExtensionesCompartidas) {
    Parte p("/d");
    // The names vary in case, hold a double space and put a space inside an extension. Each must
    // yield a value, since the result is dereferenced unchecked.
    for (auto [crudo, carpeta] : {std::pair{"Informe Ventas.PDF", false}, {"ventas", true}, {"informe  final.pdf", false},
                                  {"ventas.mi ext", false}})
        p.anadir(0, crudo, *nombre_de_entrada(crudo, carpeta), std::nullopt, carpeta);
    auto palabras = [&](std::size_t i) {
        std::vector<std::string_view> r;
        for (auto id : p.palabras_de_entrada(i)) r.push_back(p.palabra(id));
        return r;
    };
    EXPECT_EQ(palabras(0), (std::vector<std::string_view>{"informe", "ventas"}));
    EXPECT_EQ(palabras(2), (std::vector<std::string_view>{"informe", "final"}));
    // Ids are compared rather than texts: "ventas" is the second word of entry 0 and the first of
    // entry 1, and must be stored once.
    EXPECT_EQ(p.palabras_de_entrada(0)[1], p.palabras_de_entrada(1)[0]);
    EXPECT_EQ(p.extension_de_entrada(0), p.extension_de_entrada(2));
    EXPECT_FALSE(p.extension_de_entrada(1));
    EXPECT_EQ(p.entrada(0).extension, "pdf");
    EXPECT_EQ(p.entrada(3).extension, "mi ext");
    EXPECT_EQ(p.entrada(2).compacto, "informefinal");
    // Drops entry 3, the only one with the extension "mi ext". The ids held by entries 0 to 2 must
    // still lead to their texts after compacting.
    p.recortar(3);
    p.compactar();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(palabras(2), (std::vector<std::string_view>{"informe", "final"}));
    EXPECT_EQ(p.entrada(2).extension, "pdf");
}

TEST(IndiceDeArchivos, TiemposLegibles) {
    // The largest unit that gives at least one is used and trailing zeros go: 12,405,100,000 ns is
    // 12.4051 s.
    EXPECT_EQ(duracion_legible(12'405'100'000ns), "12.4051s");
    EXPECT_EQ(duracion_legible(850'250'000ns), "850.25ms");
    EXPECT_EQ(duracion_legible(3'000ns), "3µs");
    EXPECT_EQ(duracion_legible(120ns), "120ns");
    EXPECT_EQ(duracion_legible(1s), "1s");
}

// The index over a temporary tree, with a clock the test moves.
fs::path RAIZ;
// Seconds added to the real steady clock, which cannot be set. Atomic because indice() runs on
// several threads.
std::atomic<std::int64_t> ADELANTO{0};
std::vector<Raiz> raices_de_prueba() { return {{RAIZ.string(), true}}; }
std::chrono::steady_clock::time_point reloj_de_prueba() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(ADELANTO.load());
}

class IndiceCompartido : public ::testing::Test {
protected:
    // The tree and RAIZ must exist before the index can ask for its roots. Forgetting the index
    // drops whatever an earlier test left in the process.
    void SetUp() override {
        RAIZ = carpeta_temporal();
        archivo(RAIZ / "Documentos/informe de ventas.odt");
        ADELANTO = 0;
        Ajustes a;
        a.raices = raices_de_prueba;
        a.ahora = reloj_de_prueba;
        ajustar(a);
        olvidar_indice();
        INDICE_CAMBIADO = false;
    }
    void TearDown() override {
        // The default settings return before the folder goes, so no later test inherits these
        // roots or this clock.
        ajustar({});
        olvidar_indice();
        fs::remove_all(RAIZ);
    }
    static int construcciones(const std::string& salida) {
        int n = 0;
        for (std::size_t i = 0; (i = salida.find("discos: ", i)) != std::string::npos; ++i) ++n;
        return n;
    }
    // Waits until the current index is younger than `edad` (a background build ended).
    static bool fresco_antes_de(std::chrono::seconds edad) {
        // Gives up after 500 waits of 10 ms, about five seconds.
        for (int i = 0; i < 500; ++i) {
            if (indice().second < edad) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(IndiceCompartido, UnaConstruccionParaVariosYUnaReconstruccionEnSegundoPlano) {
    testing::internal::CaptureStderr();
    std::jthread a([] { indice(); });
    std::jthread b([] { indice(); });
    a.join();
    b.join();
    auto [actual, edad] = indice();
    // The folder Documentos and the file in it; the root itself is not an entry.
    EXPECT_EQ(actual->size(), 2u);
    EXPECT_LT(edad, 60s);

    ADELANTO = 601;
    auto viejo = indice();
    EXPECT_GE(viejo.second, 601s) << "the stale index is answered at once";
    EXPECT_EQ(viejo.first, actual);
    // Another request while the index is stale must not add a build: the total expected below is
    // two, the first one and one refresh.
    indice();
    // The wait comes before the capture ends, or the background build's line could be missed.
    ASSERT_TRUE(fresco_antes_de(600s));
    std::string salida = testing::internal::GetCapturedStderr();
    EXPECT_EQ(construcciones(salida), 2) << salida;
    EXPECT_NE(salida.find("discos: 2 entradas en "), std::string::npos) << salida;
}

TEST_F(IndiceCompartido, BuscarReconstruyeSoloCuandoHaceFalta) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(buscar("informe de ventas", 4, {}).size(), 1u);
    archivo(RAIZ / "Escritorio/presupuesto anual.ods");
    EXPECT_TRUE(buscar("presupuesto anual", 4, {}).empty()) << "a fresh index is trusted";
    INDICE_CAMBIADO = true;
    auto r = buscar("presupuesto anual", 4, {});
    ASSERT_EQ(r.size(), 1u) << "a file the program made is searched for in a new index";
    EXPECT_EQ(r[0].coincidencia, Coincidencia::Exacta);
    // The search that rebuilt also cleared the flag; otherwise later searches would rebuild again.
    EXPECT_FALSE(INDICE_CAMBIADO);

    archivo(RAIZ / "Escritorio/notas de la reunion.txt");
    ADELANTO = 400;  // older than 60 s, not stale
    EXPECT_EQ(buscar("notas reunion", 4, {}).size(), 1u);
    // An exact hit in a stale index answers at once; a background build refreshes it.
    ADELANTO = 1000;
    // The last build was made at 400, so at 1000 its age has reached 600 s.
    EXPECT_EQ(buscar("informe de ventas", 4, {}).size(), 1u);
    ASSERT_TRUE(fresco_antes_de(600s));
    EXPECT_EQ(buscar_rapido("i", 8).size(), 0u) << "one character is too short";
    EXPECT_EQ(recientes(8, {(RAIZ / "Escritorio").string()}).size(), 2u);
    EXPECT_TRUE(recientes(8, {}).empty());
    std::string salida = testing::internal::GetCapturedStderr();
    // The four builds are the first search, the changed flag, the miss at 400 s and the background
    // refresh.
    EXPECT_EQ(construcciones(salida), 4) << salida;
}

}  // namespace
}  // namespace kuvo::discos
