/*
 * Tests creating, describing, finding and opening files, inside a temporary home that GLib is made
 * to see as the user's. The Archivos fixture prepares that home and empties its folders before
 * each test, so file names and numbering start afresh. Openers, searches and the clock are
 * replaced by lambdas that record their calls, while created files are real and read back from
 * disk. The last two tests need no home: one checks text encoding and mail addresses, the other a
 * mock file manager on the session bus.
 */
#include "app/acciones/archivos.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../plataforma/dbusmock.hpp"

namespace kuvo::acciones {
namespace {

namespace fs = std::filesystem;

// One private home for the whole process, with its user folders: GLib reads them once.
const fs::path& casa() {
    static const fs::path c = [] {
        std::string p = (fs::temp_directory_path() / "kuvo-archivos-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own writable
        // buffer.
        if (!::mkdtemp(p.data())) std::abort();
        fs::path h = p;
        for (auto d : {"Escritorio", "Documentos/Trabajo", "Descargas", "Música", ".config"}) fs::create_directories(h / d);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before GLib is told to read it.
        std::ofstream(h / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                                                        "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n"
                                                        "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n"
                                                        "XDG_MUSIC_DIR=\"$HOME/Música\"\n"
                                                        "XDG_PICTURES_DIR=\"$HOME\"\n";
        ::setenv("HOME", h.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
        // Has to come after both variables and the file: it makes GLib read the user folders again
        // from there.
        g_reload_user_special_dirs_cache();
        return h;
    }();
    return c;
}

class Archivos : public ::testing::Test {
protected:
    // Clears what earlier tests left, or a default document name could be taken already and come
    // out numbered. Trabajo stays because casa creates it only once.
    void SetUp() override {
        casa();
        // GLib keeps the home it read first. If that is another one, the skip leaves SetUp and the
        // test body does not run, so nothing is created in that home.
        if (fs::path(g_get_home_dir()) != casa()) GTEST_SKIP() << "GLib read another home earlier in this process";
        for (auto d : {"Escritorio", "Documentos", "Descargas"})
            for (auto& e : fs::directory_iterator(casa() / d))
                if (e.path().filename() != "Trabajo") fs::remove_all(e.path());
    }
    // Binary mode keeps "\r\n" as two bytes for the exact comparisons. A file that is not there
    // reads as "".
    static std::string leer(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

// Moves Unix seconds to the scale of the index: shifts the start by 11,644,473,600 seconds and
// counts ten million per second, so t = 1 becomes 116,444,736,010,000,000.
std::int64_t tiempo_del_indice(std::time_t t) { return (static_cast<std::int64_t>(t) + 11'644'473'600LL) * 10'000'000; }

TEST_F(Archivos, DondeEstaYDescripciones) {
    EXPECT_EQ(carpetas_conocidas().size(), 3u) << "Pictures is home itself: left out";
    // None of these paths exists on disk: the description comes from the text of the path alone.
    // Inside a known folder the home part is left out; elsewhere the whole parent is shown.
    EXPECT_EQ(donde_esta((casa() / "Escritorio/nota.txt").string()), "«nota.txt» en el Escritorio");
    EXPECT_EQ(donde_esta((casa() / "Documentos/Trabajo/plan.odt").string()), "«plan.odt» en Documentos/Trabajo");
    EXPECT_EQ(donde_esta("/srv/datos/x.csv"), "«x.csv» en /srv/datos");
    EXPECT_EQ(donde_esta((casa() / "Escritorio2/a.txt").string()), "«a.txt» en " + (casa() / "Escritorio2").string())
        << "whole components";

    const std::time_t ahora = std::time(nullptr);
    const std::string doc = (casa() / "Documentos/plan.odt").string();
    EXPECT_EQ(describir_archivo({doc, tiempo_del_indice(ahora - 60), false, {}}, ahora),
              "«plan.odt» en Documentos, cambiado hoy");
    std::tm hoy{};
    localtime_r(&ahora, &hoy);
    // Yesterday at ten, local time. On the first of a month this gives day 0, which mktime turns
    // into the last day of the month before.
    hoy.tm_mday -= 1;
    hoy.tm_hour = 10;
    // Lets mktime work out whether daylight saving applied that day instead of keeping today's
    // answer.
    hoy.tm_isdst = -1;
    EXPECT_EQ(describir_archivo({doc, tiempo_del_indice(std::mktime(&hoy)), false, {}}, ahora),
              "«plan.odt» en Documentos, cambiado ayer");
    const std::time_t antiguo = 1'700'000'000;  // 14 Nov 2023, a Tuesday
    EXPECT_EQ(describir_archivo({doc, tiempo_del_indice(antiguo), false, {}}, ahora),
              "«plan.odt» en Documentos, cambiado martes 14 de noviembre de 2023");
    // A folder is described without a date even though a time is passed.
    EXPECT_EQ(describir_archivo({(casa() / "Documentos/Trabajo").string(), tiempo_del_indice(ahora), true, {}}, ahora),
              "la carpeta «Trabajo» en Documentos");
    // Without a time the phrase simply ends after the place.
    EXPECT_EQ(describir_archivo({doc, std::nullopt, false, {}}, ahora), "«plan.odt» en Documentos");
}

TEST_F(Archivos, DocumentosNuevos) {
    std::vector<std::string> abiertos;
    auto abrir = [&](std::string_view r) -> Resultado<void> {
        abiertos.emplace_back(r);
        return {};
    };
    // Lowered first, so that the check after the call proves crear_documento raised it.
    discos::INDICE_CAMBIADO = false;
    // An empty name and an empty folder fall back to the default name on the desktop. In the text
    // a lone "\n" becomes "\r\n" and an existing "\r\n" is not doubled, as the read below shows.
    EXPECT_EQ(*crear_documento("", "uno\ndos\r\ntres", "", abrir), "Creé «Nuevo documento de texto.txt» en el Escritorio y lo abrí");
    EXPECT_TRUE(discos::INDICE_CAMBIADO);
    const fs::path primero = casa() / "Escritorio/Nuevo documento de texto.txt";
    EXPECT_EQ(leer(primero), "uno\r\ndos\r\ntres");
    // Mode 0600: the owner reads and writes, nobody else has access.
    EXPECT_EQ(fs::status(primero).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A name of blanks counts as none and the folder is matched whatever its case. The default
    // name is taken by now, so this one gets " (2)".
    EXPECT_EQ(*crear_documento("  ", "otro", "ESCRITORIO", abrir),
              "Creé «Nuevo documento de texto (2).txt» en el Escritorio y lo abrí");
    EXPECT_EQ(leer(primero), "uno\r\ndos\r\ntres") << "an existing file is never replaced";
    EXPECT_EQ(abiertos.back(), (casa() / "Escritorio/Nuevo documento de texto (2).txt").string());
    {
        // The record is a global with its own lock. The inner block releases it before
        // crear_documento is called again.
        std::lock_guard g(DOCUMENTO_NUEVO.cerrojo);
        ASSERT_TRUE(DOCUMENTO_NUEVO.documento);
        // Stored in lower case and without the extension.
        EXPECT_EQ(DOCUMENTO_NUEVO.documento->nombre, "nuevo documento de texto (2)");
    }
    // An extension already typed is put in lower case, not added twice.
    EXPECT_EQ(*crear_documento("Informe.TXT", "", "Mis Documentos", abrir), "Creé «Informe.txt» en Documentos y lo abrí");
    // Dots and spaces alone leave nothing usable, so the default name returns. It carries no
    // number because Descargas is still empty.
    EXPECT_EQ(*crear_documento(" . . ", "", "descargas", abrir), "Creé «Nuevo documento de texto.txt» en Descargas y lo abrí");
    // The slashes are removed and the dots kept, so "../../etc/passwd" becomes one plain name that
    // stays on the desktop.
    EXPECT_EQ(*crear_documento("../../etc/passwd", "", "", abrir), "Creé «....etcpasswd.txt» en el Escritorio y lo abrí");
    EXPECT_TRUE(fs::exists(casa() / "Escritorio/....etcpasswd.txt"));

    // Música exists in this home and is still refused: only the three folders named in the message
    // are accepted. The error quotes the name in its cleaned form, without capital or accent.
    EXPECT_EQ(crear_documento("x", "", "Música", abrir).error().mensaje,
              "no sé crearlo en «musica»: puede ir al Escritorio, a Documentos o a Descargas");
    EXPECT_EQ(crear_documento("x", "", "../Documentos", abrir).error().mensaje,
              "no sé crearlo en «../documentos»: puede ir al Escritorio, a Documentos o a Descargas");

    // Two at once with one name: two files, neither over the other.
    std::jthread a([&] { (void)crear_documento("Carrera", "a", "documentos", [](std::string_view) -> Resultado<void> { return {}; }); });
    std::jthread b([&] { (void)crear_documento("Carrera", "b", "documentos", [](std::string_view) -> Resultado<void> { return {}; }); });
    // Both threads must finish before the files are read.
    a.join();
    b.join();
    // Each text is one byte, so two separate files add up to 2. Had one replaced the other, the
    // absent file would read as empty and the sum would be 1.
    EXPECT_EQ(leer(casa() / "Documentos/Carrera.txt").size() + leer(casa() / "Documentos/Carrera (2).txt").size(), 2u);

    // The opener's error is returned, yet the document already written is not taken back.
    auto falla = crear_documento("Se queda", "", "", [](std::string_view d) -> Resultado<void> {
        return fallo("el sistema no pudo abrir " + std::string(d));
    });
    ASSERT_FALSE(falla);
    EXPECT_TRUE(fs::exists(casa() / "Escritorio/Se queda.txt")) << "the file stays when it cannot be opened";
}

struct Registro {
    std::vector<std::string> abiertos, senalados;
    std::vector<ArchivoEncontrado> hits;
    int busquedas = 0;
    AbridorDeArchivos abridor() {
        AbridorDeArchivos a;
        a.buscar = [this](std::string_view, std::size_t limite) {
            ++busquedas;
            // Fixes the number of results that abrir_archivo asks the search for.
            EXPECT_EQ(limite, 4u);
            return hits;
        };
        a.abrir = [this](std::string_view r) -> Resultado<void> {
            abiertos.emplace_back(r);
            return {};
        };
        a.mostrar_en_carpeta = [this](std::string_view r) -> Resultado<void> {
            senalados.emplace_back(r);
            return {};
        };
        // A fixed clock keeps the replies independent of the day the test runs.
        a.ahora = [] { return std::time_t{1'700'000'000}; };
        return a;
    }
};

TEST_F(Archivos, AbrirArchivoPorNombre) {
    using Tipo = ResultadoAbrirArchivo::Tipo;
    using discos::Coincidencia;
    const std::string docs = (casa() / "Documentos").string();
    Registro r;
    // Quotes and blanks are stripped first; nothing is left here, so the error differs from that
    // of a name that was searched for and not found.
    EXPECT_EQ(abrir_archivo(r.abridor(), " «\"  ").error().mensaje, "no sé qué archivo abrir");
    EXPECT_EQ(abrir_archivo(r.abridor(), "«informe»").error().mensaje,
              "no encontré nada que se llame ni se parezca a «informe» en sus discos");

    // Three exact matches and a strong one. The first in the search's order is opened, the reply
    // mentions the other two exact ones, and the strong one is left out.
    r.hits = {{docs + "/informe.pdf", std::nullopt, false, Coincidencia::Exacta},
              {docs + "/Trabajo/informe.odt", std::nullopt, false, Coincidencia::Exacta},
              {"/srv/informe.txt", std::nullopt, false, Coincidencia::Exacta},
              {docs + "/informe viejo.txt", std::nullopt, false, Coincidencia::Fuerte}};
    auto tres = abrir_archivo(r.abridor(), "'informe'");
    ASSERT_TRUE(tres);
    EXPECT_EQ(tres->tipo, Tipo::Abierto);
    EXPECT_EQ(tres->texto,
              "Abrí «informe.pdf» en Documentos (el más reciente; con el mismo nombre también está «informe.odt» en "
              "Documentos/Trabajo y «informe.txt» en /srv)");
    EXPECT_EQ(r.abiertos.back(), docs + "/informe.pdf");

    // The file is not on disk, so its extension alone marks it as a program. It is shown in its
    // folder and not run.
    r.hits = {{docs + "/instalar.exe", std::nullopt, false, Coincidencia::Exacta}};
    auto exe = abrir_archivo(r.abridor(), "instalar");
    EXPECT_EQ(exe->tipo, Tipo::ConMatiz);
    EXPECT_EQ(exe->texto,
              "«instalar.exe» en Documentos es un programa o un acceso directo, así que no lo ejecuté: lo dejé "
              "señalado en su carpeta para que lo abra él si quiere.");
    EXPECT_EQ(r.senalados.back(), docs + "/instalar.exe");

    // The third field marks a folder, which is tested before the name can count as a program's.
    r.hits = {{docs + "/juegos.exe", std::nullopt, true, Coincidencia::Exacta}};
    EXPECT_EQ(abrir_archivo(r.abridor(), "juegos.exe")->tipo, Tipo::Abierto) << "a folder is opened whatever its name";
    EXPECT_EQ(r.abiertos.back(), docs + "/juegos.exe");

    // Without an exact match the strong one is opened, but the result is ConMatiz and the reply
    // says the name differs and lists the partial one.
    r.hits = {{docs + "/ventas 2024.ods", std::nullopt, false, Coincidencia::Fuerte},
              {docs + "/ventas.odt", std::nullopt, false, Coincidencia::Parcial}};
    auto fuerte = abrir_archivo(r.abridor(), "ventas");
    EXPECT_EQ(fuerte->tipo, Tipo::ConMatiz);
    EXPECT_EQ(fuerte->texto,
              "No hay ninguno que se llame exactamente «ventas». Abrí el más parecido: «ventas 2024.ods» en "
              "Documentos. Otros parecidos: «ventas.odt» en Documentos.");

    // Partial matches alone are not enough to open anything. The reply numbers them and adds full
    // paths, so that a later request can name one.
    r.hits = {{docs + "/vents.odt", std::nullopt, false, Coincidencia::Parcial},
              {"/srv/v.odt", std::nullopt, false, Coincidencia::Parcial}};
    // Kept to prove that no opening was added, since the list already holds those of the cases
    // above.
    const auto antes = r.abiertos.size();
    auto sin = abrir_archivo(r.abridor(), "ventas anuales");
    EXPECT_EQ(sin->tipo, Tipo::SinAbrir);
    EXPECT_EQ(sin->texto,
              "No hay nada que se llame «ventas anuales» ni que tenga todas esas palabras. Lo más parecido: 1) "
              "«vents.odt» en Documentos (ruta: " + docs + "/vents.odt); 2) «v.odt» en /srv (ruta: /srv/v.odt).");
    EXPECT_EQ(r.abiertos.size(), antes);

    // An existing absolute path is opened without searching.
    const int busquedas = r.busquedas;
    const fs::path plan = casa() / "Documentos/plan.odt";
    std::ofstream(plan) << "x";
    auto ruta = abrir_archivo(r.abridor(), plan.string());
    EXPECT_EQ(ruta->texto, "Abrí «plan.odt» en Documentos");
    // An unchanged count shows the search was skipped, not merely that its result was ignored.
    EXPECT_EQ(r.busquedas, busquedas);
}

TEST_F(Archivos, ProgramasPorSuContenido) {
    const fs::path d = casa() / "Descargas";
    // A real executable under a name without extension, so only its first bytes can give it away.
    fs::copy_file("/bin/true", d / "herramienta");
    std::ofstream(d / "arranque") << "#!/bin/sh\necho hola\n";
    std::ofstream(d / "notas") << "una lista de la compra\n";
    // The opposite case: the content is a single letter, so only the extension can mark it as a
    // program.
    std::ofstream(d / "instalar.AppImage") << "x";
    EXPECT_TRUE(es_programa((d / "herramienta").string())) << "an ELF file without extension";
    EXPECT_TRUE(es_programa((d / "arranque").string())) << "a script without extension";
    EXPECT_TRUE(es_programa((d / "instalar.AppImage").string()));
    // Has no extension either, but holds plain text: a missing extension alone does not make a
    // program.
    EXPECT_FALSE(es_programa((d / "notas").string()));
}

TEST(TextosDeDirecciones, CodificarYCorreo) {
    // For a search the outer spaces are trimmed and the inner ones become "+". The function below
    // keeps the outer space and writes it as %20. Both encode "é" or "ñ" as two UTF-8 bytes.
    EXPECT_EQ(codificar_busqueda(" café con leche "), "caf%C3%A9+con+leche");
    EXPECT_EQ(codificar_url(" a&b=ñ~"), "%20a%26b%3D%C3%B1~");
    // The display name is dropped and only the part in angle brackets stays. Both ";" and ","
    // separate, and the empty pieces after ",," are ignored.
    auto dos = direcciones_de_correo("Ana Pérez <ana@correo.es>; bob@ejemplo.com,, ");
    ASSERT_TRUE(dos);
    EXPECT_EQ(*dos, (std::vector<std::string>{"ana@correo.es", "bob@ejemplo.com"}));
    // One bad address rejects the whole list, and the error quotes it. This one has no dot after
    // the @.
    EXPECT_EQ(direcciones_de_correo("ana@correo.es, bob@ejemplo").error().mensaje,
              "«bob@ejemplo» no es una dirección de correo");
    // Nothing before the @, and in the next line a space inside the name: neither is an address.
    EXPECT_FALSE(direcciones_de_correo("@x.com"));
    EXPECT_FALSE(direcciones_de_correo("a b@x.com"));
}

// The file manager on the session bus selects the item; without it the folder opens.
TEST(ArchivosEscritorio, SenalarEnSuCarpeta) {
    namespace dbus = plataforma::dbus;
    // Takes the file manager's well-known name on the session bus, so the call made below reaches
    // this mock.
    pruebas::Simulacro fm(dbus::Bus::sesion, "org.freedesktop.FileManager1",
                          {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"});
    ASSERT_TRUE(fm.listo());
    // "ass" is the argument signature: an array of strings, the URIs, and one string, the startup
    // id. The method returns nothing.
    fm.metodo("/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", "ass", "", "");
    ASSERT_TRUE(mostrar_en_carpeta("/tmp/una carpeta/instalar.sh"));
    auto llamadas = fm.mock("/org/freedesktop/FileManager1", "GetCalls", nullptr);
    ASSERT_TRUE(llamadas);
    // The caller owns the printed text, so it is copied into a std::string and freed before the
    // checks can use it.
    gchar* texto = g_variant_print(llamadas->get(), FALSE);
    std::string s = texto;
    g_free(texto);
    EXPECT_NE(s.find("'ShowItems'"), std::string::npos) << s;
    // The path must arrive as a file URI, with its space written as %20.
    EXPECT_NE(s.find("file:///tmp/una%20carpeta/instalar.sh"), std::string::npos) << s;
}

}  // namespace
}  // namespace kuvo::acciones
