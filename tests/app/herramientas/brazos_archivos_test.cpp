// The file, document and mail arms over fakes of the desktop, the index and the island; the
// deletion place check on real folders and links, and the real trash in a private desktop.

#include "app/herramientas/brazos_archivos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "../../sistema/datos/temporal.hpp"
#include "app/herramientas/confirmacion.hpp"
#include "app/herramientas/interno.hpp"
#include "app/main/despacho.hpp"
#include "tests/app/herramientas/salida_texto.hpp"

namespace kuvo::herramientas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using prueba::texto_de;

// Services that record every action as a line and answer what the test set.
struct Falsos {
    // Lines are kept in call order and most tests compare the whole list, so an extra, missing or
    // misplaced action fails them.
    std::vector<std::string> hechos;
    bool pruebas = true;
    // Each is returned after the action has been logged, so a refused attempt still shows in
    // hechos.
    std::optional<Error> error_abrir, error_pegar, error_papelera;
    std::optional<apps::ProgramaPredeterminado> navegador = apps::ProgramaPredeterminado{"/usr/bin/firefox", "firefox.desktop", "Firefox"};
    std::vector<win::VentanaVisible> ventanas;
    std::vector<win::VentanaVisible> ventanas_despues;  // listed after the paste, when set
    // Set by pegar even when it then fails; from there on the window listing may change to
    // ventanas_despues.
    bool pegado = false;
    // A Resultado, so that a test can also make the lookup itself fail. Window 9 is the one
    // ventanas_de_siempre titles «Navegador».
    Resultado<win::Ventana> delante = win::Ventana{9};
    win::Ventana activa = 9;
    // A window without an entry runs "gedit", so a test names a program only where it matters.
    std::map<win::Ventana, std::string> exes;
    std::vector<win::Ventana> terminales;
    // A fixed clock, 1000 s after its epoch, which leaves room to subtract the age of a document.
    // The fake dormir does not move it, so code that waits has to stop by counting tries.
    std::chrono::steady_clock::time_point ahora = std::chrono::steady_clock::time_point{} + 1000s;
    std::vector<acciones::ArchivoEncontrado> hits;
    std::vector<std::string> recientes;
    std::vector<acciones::CarpetaConocida> carpetas;
    // Counts calls to the window listing, which leaves no line in hechos.
    int listados = 0;

    // The lambdas hold a pointer to this object: it must outlive the services, and fields changed
    // after this call are still seen. A copied Falsos needs its own servicios(), or the actions
    // would be logged in the original.
    ServiciosArchivos servicios() {
        ServiciosArchivos s;
        s.en_pruebas = [this] { return pruebas; };
        s.abrir = [this](std::string_view d) -> Resultado<void> {
            hechos.push_back("abrir " + std::string(d));
            if (error_abrir) return fallo(*error_abrir);
            return {};
        };
        s.programa_predeterminado = [this](std::string_view t) {
            // Only "https" has a program; asking for any other type finds none.
            return t == "https" ? navegador : std::nullopt;
        };
        s.popup = [this](std::string t, std::string d, std::string tipo, std::string origen, std::uint64_t ms) {
            hechos.push_back("popup " + t + " | " + d + " | " + tipo + " " + origen + " " + std::to_string(ms));
        };
        s.ventanas = [this] {
            ++listados;
            // The second list is used only after a paste and only when a test filled it, so the
            // others keep seeing the same windows throughout.
            return pegado && !ventanas_despues.empty() ? ventanas_despues : ventanas;
        };
        s.ventana_delante = [this] { return delante; };
        s.activa = [this] { return activa; };
        s.exe = [this](win::Ventana v) { return exes.contains(v) ? exes[v] : std::string("gedit"); };
        s.terminal = [this](win::Ventana v) { return std::ranges::find(terminales, v) != terminales.end(); };
        s.traer_al_frente = [this](win::Ventana v) { hechos.push_back("frente " + std::to_string(v)); };
        // Modifiers come first and the key last: {17, 16} with 35 is logged as "teclas 17 16 35".
        s.teclas = [this](const std::vector<std::uint16_t>& m, std::uint16_t t) {
            std::string l = "teclas";
            for (auto c : m) l += " " + std::to_string(c);
            hechos.push_back(l + " " + std::to_string(t));
        };
        s.pegar = [this](std::string_view t) -> Resultado<void> {
            hechos.push_back("pegar " + std::string(t));
            pegado = true;
            if (error_pegar) return fallo(*error_pegar);
            return {};
        };
        // Pauses are only written down, so tests can check their length without waiting for them.
        s.dormir = [this](std::chrono::milliseconds d) { hechos.push_back("dormir " + std::to_string(d.count())); };
        s.ahora = [this] { return ahora; };
        // Logs the text, the result limit and how many folders came along: "buscar plan 12 en 3".
        // The hits are returned whole, whatever the limit.
        s.buscar = [this](std::string_view p, std::size_t n, const std::vector<std::string>& c) {
            hechos.push_back("buscar " + std::string(p) + " " + std::to_string(n) + " en " + std::to_string(c.size()));
            return hits;
        };
        s.recientes = [this](std::size_t n, const std::vector<std::string>& c) {
            hechos.push_back("recientes " + std::to_string(n) + " en " + std::to_string(c.size()));
            return recientes;
        };
        s.carpetas = [this] { return carpetas; };
        s.papelera = [this](std::string_view r) -> Resultado<void> {
            hechos.push_back("papelera " + std::string(r));
            if (error_papelera) return fallo(*error_papelera);
            return {};
        };
        return s;
    }
};

// ---- redactar_correo ----

TEST(BrazosArchivos, CorreoDireccionYRespuesta) {
    Falsos f;
    // In test mode the address is written to stderr instead of being opened, so capturing it is
    // the way to read it.
    testing::internal::CaptureStderr();
    auto r = redactar_correo(f.servicios(), "Ana <ana@x.com>; bob@y.es", "", "  Café y más ", "hola");
    const std::string log = testing::internal::GetCapturedStderr();
    // The display name is dropped, the semicolon becomes an encoded comma (%2C), and the subject
    // is trimmed before encoding, with its inner space as %20 and é as its two UTF-8 bytes. With
    // no copies there is no cc field at all.
    const std::string direccion =
        "https://mail.google.com/mail/?view=cm&fs=1&to=ana%40x.com%2Cbob%40y.es&su=Caf%C3%A9%20y%20m%C3%A1s&body=hola";
    EXPECT_EQ(log, "correo: se abriría " + direccion + "\n");
    // The answer repeats the recipients as they were given, display name included, though the
    // address carries only the bare mailboxes.
    EXPECT_EQ(texto_de(r), "texto: Abrí en Gmail un correo para Ana <ana@x.com>; bob@y.es con el asunto «Café y más», "
                           "listo para revisar y enviar (no se envió)");
    // Test mode opens nothing, the notice still shows with the browser's entry icon.
    EXPECT_EQ(f.hechos, (std::vector<std::string>{"popup Borrador en Gmail | Ana <ana@x.com>; bob@y.es | app firefox.desktop 3500"}));

    // Outside test mode the address opens; copies and the host setting go into it.
    f.hechos.clear();
    f.pruebas = false;
    // With no desktop entry to take an icon from, the notice falls back to the program's path,
    // marked "file" instead of "app".
    f.navegador = apps::ProgramaPredeterminado{"/usr/bin/navegador", std::nullopt, std::nullopt};
    // This setting is global to the process. It is put back before the assertions below, so a
    // failing ASSERT cannot leave the local host in place for later tests.
    poner_direcciones_correo({"http://127.0.0.1:9"});
    testing::internal::CaptureStderr();
    r = redactar_correo(f.servicios(), "ana@x.com", "c@d.org, e@f.net", "", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    poner_direcciones_correo({});
    ASSERT_TRUE(r);
    // An empty subject and body stay in the address as "su=&body=", unlike an empty cc, which is
    // left out.
    EXPECT_EQ(f.hechos, (std::vector<std::string>{
                            "abrir http://127.0.0.1:9/mail/?view=cm&fs=1&to=ana%40x.com&cc=c%40d.org%2Ce%40f.net&su=&body=",
                            "popup Borrador en Gmail | ana@x.com | file /usr/bin/navegador 3500"}));

    // No browser known: no icon. A browser that cannot open: its error, no notice.
    f.hechos.clear();
    f.navegador.reset();
    ASSERT_TRUE(redactar_correo(f.servicios(), "ana@x.com", "", "", ""));
    // The three spaces before 3500 are the separators around an empty icon type and an empty
    // origin.
    EXPECT_EQ(f.hechos.back(), "popup Borrador en Gmail | ana@x.com |   3500");
    f.hechos.clear();
    f.error_abrir = Error("el sistema no pudo abrir x");
    r = redactar_correo(f.servicios(), "ana@x.com", "", "", "");
    EXPECT_EQ(texto_de(r), "error: el sistema no pudo abrir x");
    // The one line is the attempt to open; a popup would have made it two.
    EXPECT_EQ(f.hechos.size(), 1u);
}

TEST(BrazosArchivos, CorreoQueNoSeAbre) {
    const std::string coda =
        ". Busca su correo en sus reglas o en sus notas (buscar_notas) y, si no está, pídeselo (y guárdalo con "
        "recordar).";
    // The fixed part of the address with an empty body, to reach exactly 7,000 and 7,001 bytes.
    const std::size_t fijo = direccion_de_borrador(direcciones_correo().gmail, {"a@b.co"}, {}, "", "").size();
    // The bodies are made only of 'x', which takes one byte in the address, so 7001 - fijo gives
    // an address of exactly 7001 bytes. That is one too many, while the 7000-byte one at the end
    // of the test opens.
    struct Caso {
        std::string para, cc, cuerpo, motivo;
    };
    // A recipient list holding nothing but separators counts as empty, and a bad address in the
    // copies stops the draft just as one among the recipients does.
    for (const auto& c : std::vector<Caso>{
             {"ana", "", "", "«ana» no es una dirección de correo"},
             {"", "", "", "falta para quién es el correo"},
             {" ; , ", "", "", "falta para quién es el correo"},
             {"a@b.co", "sin arroba", "", "«sin arroba» no es una dirección de correo"},
             {"a@b.co", "", std::string(7001 - fijo, 'x'), "el correo es demasiado largo para dejarlo listo así: acórtalo"},
         }) {
        Falsos f;
        // Outside test mode an opening would be logged, so an empty hechos really shows that
        // nothing was opened.
        f.pruebas = false;
        auto r = redactar_correo(f.servicios(), c.para, c.cc, "", c.cuerpo);
        EXPECT_EQ(texto_de(r), "instrucción: No se abrió nada: " + c.motivo + coda) << c.para;
        EXPECT_TRUE(f.hechos.empty()) << "nothing opened, no notice";
    }
    Falsos f;
    f.pruebas = false;
    ASSERT_TRUE(redactar_correo(f.servicios(), "a@b.co", "", "", std::string(7000 - fijo, 'x')));
    // The opening and the notice.
    EXPECT_EQ(f.hechos.size(), 2u);
}

// ---- escribir_en_documento ----

class BrazoDocumento : public ::testing::Test {
protected:
    // DOCUMENTO_NUEVO is shared by the whole process. Clearing it before and after keeps a
    // document noted by one test from steering the next.
    void SetUp() override { poner({}); }
    void TearDown() override { poner({}); }
    // Writes under the record's own lock; an empty optional means that no new document is known.
    static void poner(std::optional<acciones::DocumentoNuevo> d) {
        std::lock_guard g(acciones::DOCUMENTO_NUEVO.cerrojo);
        acciones::DOCUMENTO_NUEVO.documento = std::move(d);
    }
    Falsos f;
    // Window 9 is in front and window 7 is the editor behind it, with the document's name in its
    // title in different case and followed by an extension.
    void ventanas_de_siempre() {
        f.ventanas = {{"Navegador", 9, "firefox"}, {"Lista Compra.txt - Editor", 7, "gedit"}};
    }
};

TEST_F(BrazoDocumento, ElRecienCreadoAunqueHayaOtraDelante) {
    ventanas_de_siempre();
    // Five seconds old is recent enough. "lista compra" is matched inside the title whatever its
    // case, which picks window 7 although 9 is in front.
    poner(acciones::DocumentoNuevo{"lista compra", f.ahora - 5s});
    auto r = escribir_en_documento(f.servicios(), "uno\ndos\r\ntres", "");
    EXPECT_EQ(texto_de(r), "texto: Escrito al final en «Lista Compra.txt - Editor»");
    // The order matters: keys sent before window 7 has come forward would land in the browser,
    // hence the pause after "frente" and another between the keystroke and the paste. Lone "\n"
    // goes out as "\r\n".
    EXPECT_EQ(f.hechos, (std::vector<std::string>{"frente 7", "dormir 200", "teclas 17 35", "dormir 60",
                                                  "pegar uno\r\ndos\r\ntres"}));
}

TEST_F(BrazoDocumento, FinesDeLineaCrLf) {
    ventanas_de_siempre();
    // Only a "\n" without a "\r" before it gains one. Existing pairs are not doubled, and a "\r"
    // on its own stays as it was.
    for (auto [entra, sale] : {std::pair{"\nx\r\n\n", "\r\nx\r\n\r\n"}, std::pair{"a\r\r\nb\r", "a\r\r\nb\r"},
                               std::pair{"sin fin", "sin fin"}}) {
        // A fresh copy for each case, so the log and the pasted flag start clean.
        Falsos g = f;
        ASSERT_TRUE(escribir_en_documento(g.servicios(), entra, "cursor"));
        EXPECT_EQ(g.hechos.back(), std::string("pegar ") + sale);
    }
}

TEST_F(BrazoDocumento, SinDocumentoRecienteLaDeDelante) {
    ventanas_de_siempre();
    // Thirty seconds is too old for the record to count, so the text goes to the window in front
    // even though the editor's title would match.
    poner(acciones::DocumentoNuevo{"lista compra", f.ahora - 30s});
    EXPECT_EQ(texto_de(escribir_en_documento(f.servicios(), "x", "cursor")), "texto: Escrito donde estaba el cursor en «Navegador»");
    // Neither "frente" nor "teclas": the window is already in front, and writing at the cursor
    // must not move it.
    EXPECT_EQ(f.hechos, (std::vector<std::string>{"dormir 60", "pegar x"}));

    // A new document whose window never shows: 40 listings 100 ms apart, then the one in front.
    f.hechos.clear();
    f.listados = 0;
    poner(acciones::DocumentoNuevo{"otra cosa", f.ahora - 1s});
    ASSERT_TRUE(escribir_en_documento(f.servicios(), "x", "al_final"));
    // Forty listings look for the new window, with 39 pauses between them as none follows the
    // last; the forty-first is made after the paste to read the title for the answer.
    EXPECT_EQ(f.listados, 41);
    EXPECT_EQ(std::ranges::count(f.hechos, std::string("dormir 100")), 39);
}

TEST_F(BrazoDocumento, DondeYFallos) {
    ventanas_de_siempre();
    struct Caso {
        std::string donde;
        std::vector<std::string> teclas;
        std::string palabras;
    };
    // The place is compared without case or accents, and an unknown word such as "encima" means
    // the end. Replacing sends two keystrokes before the paste, the end sends one and the cursor
    // none.
    for (const auto& c : std::vector<Caso>{{"Reemplazar", {"teclas 17 36", "teclas 17 16 35"}, "en lugar de lo que había"},
                                           {"reemplazár", {"teclas 17 36", "teclas 17 16 35"}, "en lugar de lo que había"},
                                           {"CURSOR", {}, "donde estaba el cursor"},
                                           {"encima", {"teclas 17 35"}, "al final"}}) {
        Falsos g = f;
        g.hechos.clear();
        auto r = escribir_en_documento(g.servicios(), "x", c.donde);
        EXPECT_EQ(texto_de(r), "texto: Escrito " + c.palabras + " en «Navegador»") << c.donde;
        std::vector<std::string> esperado = c.teclas;
        esperado.push_back("dormir 60");
        esperado.push_back("pegar x");
        EXPECT_EQ(g.hechos, esperado) << c.donde;
    }

    EXPECT_EQ(texto_de(escribir_en_documento(f.servicios(), "", "")), "error: no hay nada que escribir");
    // Only the program of window 9 changes between these cases, so the refusal rests on its name
    // alone.
    for (auto exe : {"nautilus", "kuvo", "gnome-shell", "xscreensaver"}) {
        Falsos g = f;
        g.exes[9] = exe;
        EXPECT_EQ(texto_de(escribir_en_documento(g.servicios(), "x", "")),
                  "error: lo que tiene delante no es un documento; ábrelo o crea uno antes");
        EXPECT_TRUE(g.hechos.empty()) << exe << ": no key sent";
    }
    // A terminal would run the text as commands, or drop it while the answer says it was written:
    // in front or found by the new document's name, it is no document.
    {
        Falsos g = f;
        g.terminales = {9};
        EXPECT_EQ(texto_de(escribir_en_documento(g.servicios(), "x", "")),
                  "error: lo que tiene delante no es un documento; ábrelo o crea uno antes");
        EXPECT_TRUE(g.hechos.empty());
        // The terminal is listed before the editor and matches the name first. The call is refused
        // there: it goes neither on to window 8 nor back to window 9, which would have been
        // accepted.
        g.ventanas = {{"vim lista compra.txt", 7, "xterm"}, {"Lista Compra.txt - Editor", 8, "gedit"}};
        g.terminales = {7};
        poner(acciones::DocumentoNuevo{"lista compra", f.ahora - 5s});
        EXPECT_EQ(texto_de(escribir_en_documento(g.servicios(), "x", "")),
                  "error: lo que tiene delante no es un documento; ábrelo o crea uno antes");
        EXPECT_TRUE(g.hechos.empty());
        // Cleared so that the cases below act on the window in front again.
        poner({});
    }
    Falsos g = f;
    // When the front window cannot be found, that lookup's own error becomes the answer.
    g.delante = fallo("no hay ninguna ventana delante");
    EXPECT_EQ(texto_de(escribir_en_documento(g.servicios(), "x", "")), "error: no hay ninguna ventana delante");

    // The keys stay sent when the paste fails; a window gone afterwards leaves the title empty.
    g = f;
    g.error_pegar = Error("no se pudo pegar");
    EXPECT_EQ(texto_de(escribir_en_documento(g.servicios(), "x", "")), "error: no se pudo pegar");
    // The keystroke comes before the paste and is not undone, so a failed paste can still leave
    // the cursor moved.
    EXPECT_EQ(g.hechos.front(), "teclas 17 35");
    g = f;
    // The title is read from the listing made after the paste. Window 9 is no longer in it, yet
    // the text was pasted, so the answer remains a success with an empty name.
    g.ventanas_despues = {{"Otra", 3, "gedit"}};
    EXPECT_EQ(texto_de(escribir_en_documento(g.servicios(), "x", "")), "texto: Escrito al final en «»");
}

// ---- borrar_archivo ----

class BrazoBorrar : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before the fixture's checks, so a question left by an earlier test cannot count as
        // the one being confirmed here.
        limpiar();
        ASSERT_FALSE(t.ruta.empty());
        // Resolved once at the start. If the temporary folder were itself reached through a link,
        // the paths expected here and the resolved ones would be spelled differently.
        raiz = fs::canonical(t.ruta);
        for (auto d : {"Documentos/Trabajo", "Escritorio", "fuera"}) fs::create_directories(raiz / d);
        for (auto a : {"Documentos/informe.docx", "Escritorio/informe.docx", "Documentos/Trabajo/plan.txt", "fuera/secreto.txt"})
            std::ofstream(raiz / a) << "x";
        // Two ways out of the allowed folders: a link to an outside file and, next, a link to an
        // outside folder. The tests treat them differently, since the first may be deleted as a
        // link and the second leads elsewhere.
        fs::create_symlink(raiz / "fuera/secreto.txt", raiz / "Documentos/enlace.txt");
        fs::create_directory_symlink(raiz / "fuera", raiz / "Documentos/atajo");
        // The third folder does not exist on disk but is still passed along, which is why the
        // logged searches end in "en 3".
        f.carpetas = {{(raiz / "Escritorio").string(), "el Escritorio"}, {(raiz / "Documentos").string(), "Documentos"},
                      {(raiz / "no-existe").string(), "Descargas"}};
    }
    void TearDown() override { limpiar(); }
    // The two calls of a deletion share no argument that carries the question. It lives in these
    // process-wide records, each emptied under its own lock.
    static void limpiar() {
        for (auto* g : {&ACCION_PREGUNTADA(), &BORRADO_PREGUNTADO()}) {
            std::lock_guard l(g->cerrojo);
            g->valor.reset();
        }
    }
    std::string ruta(std::string_view r) const { return (raiz / r).string(); }
    // Builds an index hit for a file, an exact match unless told otherwise; the false in third
    // place is what marks it as not being a folder.
    acciones::ArchivoEncontrado hit(std::string_view r, discos::Coincidencia c = discos::Coincidencia::Exacta) const {
        return {ruta(r), std::nullopt, false, c};
    }
    // The held-back first call, then the confirmed one in the next turn.
    Resultado<Salida> confirmado(std::string_view que) {
        auto primera = borrar_archivo(f.servicios(), que, false, "borra eso", 1);
        EXPECT_TRUE(texto_de(primera).starts_with("instrucción: Aún no se borró nada.")) << texto_de(primera);
        return borrar_archivo(f.servicios(), que, true, "sí", 2);
    }

    datos::prueba::CarpetaTemporal t;
    fs::path raiz;
    Falsos f;
};

TEST_F(BrazoBorrar, UnoSoloPideConfirmacionYLuegoVaALaPapelera) {
    f.hits = {hit("Documentos/Trabajo/plan.txt")};
    const std::string plan = ruta("Documentos/Trabajo/plan.txt");
    // The confirmation flag is already true here, but no question has been asked, so the flag
    // alone must not delete.
    auto r = borrar_archivo(f.servicios(), "plan", true, "borra el plan", 4);
    EXPECT_EQ(texto_de(r), "instrucción: " + borrado_sin_confirmar(acciones::donde_esta(plan), plan))
        << "confirmado on the first call is still held back";
    EXPECT_EQ(turno_retenido(), 4u);
    // The search is the only action: nothing reached the bin.
    EXPECT_EQ(f.hechos, (std::vector<std::string>{"buscar plan 12 en 3"}));
    // The confirmation names the full path where the question came from "plan". Both lead to the
    // same file, and that is enough for the pending question to match.
    r = borrar_archivo(f.servicios(), plan, true, "sí", 5);
    EXPECT_EQ(texto_de(r), "texto: Mandé " + acciones::donde_esta(plan) + " a la papelera (se puede recuperar desde ahí)");
    EXPECT_EQ(f.hechos.back(), "papelera " + plan);

    // The bin's refusal is the call's error.
    f.error_papelera = Error("el sistema no pudo mandarlo a la papelera (código 15)");
    // The fake bin moves nothing, so the file is still there and can be asked about and confirmed
    // again.
    EXPECT_EQ(texto_de(confirmado(plan)), "error: el sistema no pudo mandarlo a la papelera (código 15)");
}

TEST_F(BrazoBorrar, ListasParaPreguntar) {
    const std::string cierre_varios = ". No se borró nada. Nómbrale los que hay (nombre y carpeta) y pregúntale cuál; nunca "
                                      "digas las rutas en voz alta. Cuando elija, vuelve a llamar con la ruta de ese "
                                      "archivo en que.";
    // Builds the line expected for each candidate, numbered from 1: a spoken form without the
    // path, then the path for the next call.
    auto linea = [&](int n, std::string_view r) {
        return std::to_string(n) + ". " + acciones::donde_esta(ruta(r)) + " (ruta: " + ruta(r) + ")";
    };
    // Two of the same name: both listed, nothing deleted.
    f.hits = {hit("Documentos/informe.docx"), hit("Escritorio/informe.docx"),
              hit("Documentos/Trabajo/plan.txt", discos::Coincidencia::Parcial)};
    // Confirmed or not, two exact matches always lead to a question. The partial match is left out
    // of the list because better ones exist.
    EXPECT_EQ(texto_de(borrar_archivo(f.servicios(), "informe.docx", true, "sí", 9)),
              "instrucción: Hay varios archivos que pueden ser «informe.docx»: " + linea(1, "Documentos/informe.docx") +
                  "; " + linea(2, "Escritorio/informe.docx") + cierre_varios);

    // In guillemets the search goes without them; the index's folding drops them too, so two files of
    // that name are still listed and one alone is taken.
    f.hechos.clear();
    EXPECT_TRUE(texto_de(borrar_archivo(f.servicios(), "«informe.docx»", false, "", 1)).find("Hay varios") != std::string::npos);
    EXPECT_EQ(f.hechos.front(), "buscar informe.docx 12 en 3");
    f.hits = {hit("Documentos/informe.docx")};
    EXPECT_TRUE(texto_de(borrar_archivo(f.servicios(), "«informe.docx»", false, "", 1)).find("Aún no se borró") != std::string::npos);
    // An exact name among looser ones wins; the stem counts too.
    f.hits = {hit("Documentos/informe.docx", discos::Coincidencia::Fuerte), hit("Escritorio/informe.docx", discos::Coincidencia::Fuerte)};
    // Neither hit is marked exact now, but the stem of "informe.docx" equals "Informe" apart from
    // case, while plan.txt does not, so a single candidate is left and the call goes on to ask
    // about it.
    f.hits[1].ruta = ruta("Documentos/Trabajo/plan.txt");
    EXPECT_TRUE(texto_de(borrar_archivo(f.servicios(), "Informe", false, "", 1)).find("«informe.docx» en") != std::string::npos);

    // Nothing found: the recent files, or a failure when there are none.
    f.hits = {};
    f.recientes = {ruta("Documentos/Trabajo/plan.txt")};
    // The doubled guillemets are expected: the message quotes the request as it came, with its own
    // marks inside.
    EXPECT_EQ(texto_de(borrar_archivo(f.servicios(), "«nada»", false, "", 1)),
              "instrucción: No hay ningún archivo que se llame ««nada»». Los últimos que cambió son: " +
                  linea(1, "Documentos/Trabajo/plan.txt") +
                  ". No se borró nada. Dile que no lo encontraste y nómbrale los tres primeros (nombre y carpeta) por si "
                  "es uno de esos; nunca digas las rutas en voz alta. Cuando elija, vuelve a llamar con la ruta de ese "
                  "archivo en que.");
    // A folder given by its path is no candidate either.
    f.hechos.clear();
    EXPECT_TRUE(texto_de(borrar_archivo(f.servicios(), ruta("Documentos/Trabajo"), true, "sí", 3)).find("Los últimos") !=
                std::string::npos);
    // A path is not looked up by name, so there is no "buscar" line; the call goes straight to the
    // recent files, asking for up to 8.
    EXPECT_EQ(f.hechos, (std::vector<std::string>{"recientes 8 en 3"}));
    f.recientes = {};
    EXPECT_EQ(texto_de(borrar_archivo(f.servicios(), "nada", false, "", 1)), "error: no encontré ningún archivo que se llame «nada»");
    EXPECT_EQ(texto_de(borrar_archivo(f.servicios(), "", false, "", 1)), "error: no sé qué archivo borrar");
}

TEST_F(BrazoBorrar, NadaFueraDeLasCarpetas) {
    // Gives the calls that find no file something to list; without it they would end in an error
    // instead of «Los últimos».
    f.recientes = {ruta("Escritorio/informe.docx")};
    const std::string solo = "error: solo borro archivos de su Escritorio, Documentos, Descargas o Imágenes";
    // Outside, through "..", through a linked folder, or a known folder that is the whole disk.
    for (const std::string& que : {ruta("fuera/secreto.txt"), ruta("Documentos/../fuera/secreto.txt"),
                                  ruta("Documentos/atajo/secreto.txt")}) {
        // The first call asks about these files like any other; the place is checked on the
        // confirmed call. Comparing only the start of the path would accept the last two, which
        // begin inside Documentos but end up in "fuera".
        EXPECT_EQ(texto_de(confirmado(que)), solo) << que;
    }
    auto raiz_del_disco = f;
    // With "/" as a known folder every path would lie inside one, so a whole disk must not count
    // as a permitted place.
    raiz_del_disco.carpetas = {{"/", "Documentos"}};
    auto s = raiz_del_disco.servicios();
    const auto fuera = ruta("fuera/secreto.txt");
    (void)borrar_archivo(s, fuera, false, "bórralo", 1);
    EXPECT_EQ(texto_de(borrar_archivo(s, fuera, true, "sí", 2)), solo);
    EXPECT_EQ(std::ranges::count_if(f.hechos, [](const auto& h) { return h.starts_with("papelera"); }), 0);

    // A link inside goes as itself, never its target; a link to a folder is no file.
    EXPECT_TRUE(confirmado(ruta("Documentos/enlace.txt")));
    // The bin receives the link's own path. Had it been resolved first, the path would be the
    // secret file outside.
    EXPECT_EQ(f.hechos.back(), "papelera " + ruta("Documentos/enlace.txt"));
    EXPECT_TRUE(texto_de(borrar_archivo(f.servicios(), ruta("Documentos/atajo"), true, "sí", 3)).find("Los últimos") != std::string::npos);

    // A file that became a folder between the question and the yes, found again by the index.
    const std::string plan = ruta("Documentos/Trabajo/plan.txt");
    f.hits = {hit("Documentos/Trabajo/plan.txt")};
    (void)borrar_archivo(f.servicios(), "plan", false, "bórralo", 1);
    // The index still reports a plain file while the disk now holds a folder of that name. The
    // confirmed call has to look at the disk again, or a whole folder would go on the strength of
    // a yes given for one file.
    fs::remove(plan);
    fs::create_directory(plan);
    EXPECT_EQ(texto_de(borrar_archivo(f.servicios(), "plan", true, "sí", 2)),
              "error: " + acciones::donde_esta(plan) + " no es un archivo: las carpetas no las borro");
}

TEST(BrazosArchivosEscritorio, LaPapeleraDeVerdadSeLlevaElEnlaceYNoSuDestino) {
    datos::prueba::CarpetaTemporal t;
    const fs::path raiz = fs::canonical(t.ruta);
    fs::create_directories(raiz / "Documentos");
    std::ofstream(raiz / "destino.txt") << "se queda";
    std::ofstream(raiz / "Documentos/borrame.txt") << "x";
    // The link lies in the allowed folder and its target outside it, so resolving it would either
    // fail the place check or bin the wrong file.
    fs::create_symlink(raiz / "destino.txt", raiz / "Documentos/enlace.txt");
    const std::vector<acciones::CarpetaConocida> carpetas = {{(raiz / "Documentos").string(), "Documentos"}};
    for (auto nombre : {"borrame.txt", "enlace.txt"}) {
        // The path that passed the place check is the one handed to the bin, which keeps the check
        // and the deletion on the same entry.
        auto real = ruta_dentro_de((raiz / "Documentos" / nombre).string(), carpetas);
        ASSERT_TRUE(real);
        auto r = win::a_la_papelera(*real);
        ASSERT_TRUE(r) << r.error().cadena();
        // symlink_status looks at the entry itself; following the link would answer about
        // destino.txt instead.
        EXPECT_FALSE(fs::exists(fs::symlink_status(raiz / "Documentos" / nombre))) << nombre;
    }
    // The target is intact, so only the link was moved.
    EXPECT_TRUE(fs::is_regular_file(raiz / "destino.txt"));
}

// ---- buscar_archivos, abrir_archivo ----

TEST(BrazosArchivos, BuscarArchivos) {
    Falsos f;
    EXPECT_EQ(texto_de(buscar_archivos(f.servicios(), "acta")), "texto: No hay nada que se llame ni se parezca a «acta» en sus discos.");
    // One hit for each degree of match, and each gets its own wording in the answer. The last is
    // flagged as a folder and introduced as «la carpeta», with its parent given as the place.
    f.hits = {{"/srv/a/acta.pdf", std::nullopt, false, discos::Coincidencia::Exacta},
              {"/srv/b/acta vieja.pdf", std::nullopt, false, discos::Coincidencia::Fuerte},
              {"/srv/c", std::nullopt, true, discos::Coincidencia::Parcial}};
    EXPECT_EQ(texto_de(buscar_archivos(f.servicios(), "acta")),
              "texto: Encontré: «acta.pdf» en /srv/a (se llama así; ruta: /srv/a/acta.pdf); «acta vieja.pdf» en /srv/b "
              "(tiene esas palabras; ruta: /srv/b/acta vieja.pdf); la carpeta «c» en /srv (solo se parece en parte: "
              "seguramente no es lo que busca; ruta: /srv/c).");
    // One search per call, asking for up to 6 results, including the first call that found
    // nothing.
    EXPECT_EQ(f.hechos, (std::vector<std::string>{"buscar acta 6 en 0", "buscar acta 6 en 0"}));
}

TEST(BrazosArchivos, SalidaDeAbrirArchivo) {
    using T = acciones::ResultadoAbrirArchivo::Tipo;
    // The type alone decides the kind of output: opened is plain text, opened with a reservation
    // is a nuance, and not opened becomes an instruction that wraps the message with what to say
    // and how to call again.
    EXPECT_EQ(texto_de(salida_de_abrir_archivo({T::Abierto, "Abrí x"})), "texto: Abrí x");
    EXPECT_EQ(texto_de(salida_de_abrir_archivo({T::ConMatiz, "ojo"})), "matiz: ojo");
    EXPECT_EQ(texto_de(salida_de_abrir_archivo({T::SinAbrir, "Lo más parecido: 1) y."})),
              "instrucción: No se abrió nada. Lo más parecido: 1) y. Díselo en una frase y pregúntale si es alguno de "
              "esos, nombrándolos como lo diría una persona (sin rutas). Si elige uno, vuelve a llamar a abrir_archivo "
              "con su ruta en nombre.");
}

// Through the dispatcher: the six arms answer, each on an input that touches nothing.
TEST(BrazosArchivos, ElDespachadorLlegaALosBrazos) {
    // An empty App is enough, because each of these inputs is turned down before any service is
    // needed.
    const App app{};
    struct Caso {
        const char* nombre;
        const char* args;
        std::string esperado;
    };
    // Missing fields, null and even an array all act as empty arguments, so the arm's own message
    // comes back and not a parsing error. «Música» shows the place folded to "musica" before it is
    // compared.
    for (const auto& c : std::vector<Caso>{
             {"redactar_correo", "{}", "instrucción: No se abrió nada: falta para quién es el correo"},
             {"crear_documento", R"({"donde":"Música"})", "error: no sé crearlo en «musica»"},
             {"escribir_en_documento", R"({"texto":""})", "error: no hay nada que escribir"},
             {"borrar_archivo", "null", "error: no sé qué archivo borrar"},
             {"abrir_archivo", "[]", "error: no sé qué archivo abrir"},
         }) {
        auto r = despachar(app, c.nombre, json::leer(c.args).value(), 1, std::nullopt);
        // Only the beginning is compared, as some of these messages go on with advice; the full
        // text is printed on failure.
        EXPECT_TRUE(texto_de(r).starts_with(c.esperado)) << c.nombre << ": " << texto_de(r);
    }
}

}  // namespace
}  // namespace kuvo::herramientas
