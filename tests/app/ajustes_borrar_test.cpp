// Deleting everything in a temporary data folder, with the collaborators recorded by fakes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ajustes.hpp"
#include "app/entorno.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "sistema/datos/datos.hpp"

namespace kuvo::ajustes {
namespace {

namespace fs = std::filesystem;
namespace cred = plataforma::credenciales;

// An ofstream does not create folders, so the parents are made first.
void escribir(const fs::path& ruta, std::string_view contenido = "x") {
    fs::create_directories(ruta.parent_path());
    std::ofstream(ruta) << contenido;
}

// Sorted because a directory iterator gives no fixed order. Links are listed under their own
// names, broken ones included.
std::vector<std::string> nombres_en(const fs::path& carpeta) {
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(carpeta)) nombres.push_back(e.path().filename().string());
    std::sort(nombres.begin(), nombres.end());
    return nombres;
}

// What the settings event must carry after a deletion: the defaults, not the stored "oro" colour.
const std::string DEFECTO = R"({"color":"original","voz":"Charon","lugar":null})";

// Each test works in its own temporary folder, with a fake credential store in place of the real
// one. The collaborators write what they are asked into sucesos, so a test can check the order of
// the steps as well as their presence.
class BorrarTodo : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's inside the string itself, so it needs a writable buffer, and
        // raiz can take the path only afterwards.
        std::string plantilla = (fs::temp_directory_path() / "kuvo-borrar-XXXXXX").string();
        ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
        raiz = plantilla;
        // A variable that was unset gets no entry in the map, which tells TearDown to unset it
        // again.
        for (const char* v : {"KUVO_HOME", "XDG_DATA_HOME"})
            if (const char* valor = std::getenv(v)) entorno_[v] = valor;
        anterior_ = cred::almacen();
        cred::usar_almacen(almacen);
        // Three entries the deletion may remove and one of another program. Tests therefore expect
        // four left when the keys are kept and one when they are deleted.
        for (auto [servicio, cuenta] : {std::pair{"kuvo", "gemini"}, {"kuvo", "tavily"}, {"tarvines-agent", "gemini"},
                                        {"otro-programa", "gemini"}})
            almacen->poner(servicio, cuenta, "secreto");

        c.nota_grabando = [this] {
            anotar("¿nota?");
            return nota_grabando;
        };
        c.llamada_grabando = [this] {
            anotar("¿llamada?");
            return llamada_grabando;
        };
        c.reabrir_registro = [this] { anotar("reabrir registro"); };
        c.quitar_ganchos = [this] { anotar("quitar ganchos"); };
        c.borrar_modelos = [this] { anotar("borrar modelos"); };
        c.reiniciar_voz = [this] { anotar("reiniciar voz"); };
        c.borrar_paginas = [this] { anotar("borrar paginas"); };
        c.olvidar_permisos = [this] { anotar("olvidar permisos"); };
        c.emitir = [this](std::string_view evento, const Json& carga) {
            anotar(std::string(evento) + " " + json::escribir(carga));
        };
    }
    void TearDown() override {
        // Lets go of the database before its folder is removed.
        d.reset();
        cred::usar_almacen(anterior_);
        for (const char* v : {"KUVO_HOME", "XDG_DATA_HOME"}) {
            auto it = entorno_.find(v);
            if (it != entorno_.end()) ::setenv(v, it->second.c_str(), 1);
            else ::unsetenv(v);
        }
        // The overload with an error code keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }

    void anotar(std::string que) { sucesos.push_back(std::move(que)); }

    // The data folder with its database open and a few rows in it.
    void abrir_en(const fs::path& carpeta) {
        fs::create_directories(carpeta);
        auto abierta = datos::abrir_archivo(carpeta / "kuvo.db");
        ASSERT_TRUE(abierta) << abierta.error().mensaje;
        d = *abierta;
        // This call and the next two leave exactly three rows in valores, the number the refusal
        // test expects to find untouched.
        ASSERT_TRUE(datos::guardar_valor(*d, "ajustes", Json{{"color", "oro"}}));
        ASSERT_TRUE(datos::guardar_valor(*d, "preferencias", Json::array({"pon la radio"})));
        // The desktop's permission for the keyboard, kept with the settings.
        ASSERT_TRUE(datos::guardar_valor(*d, entorno::CLAVE_FICHA, Json("ficha-del-escritorio")));
    }
    // Counts with plain SQL, so a leftover row shows up whatever its key is.
    std::int64_t filas_de_valores() {
        datos::Conexion con(*d);
        auto st = datos::Sentencia::preparar(con, "SELECT count(*) FROM valores");
        (void)st->paso();
        return *st->entero(0);
    }

    // The closing steps shared by both kinds of successful deletion, in the order they must
    // happen. The interface hears of the change once the rest is done.
    std::vector<std::string> eventos_finales() const {
        return {"reiniciar voz", "borrar paginas", "olvidar permisos", "ajustes-cambio " + DEFECTO, "notas-cambio null", "agenda-cambio null"};
    }

    fs::path raiz;
    std::shared_ptr<datos::Datos> d;
    std::shared_ptr<cred::AlmacenFalso> almacen = std::make_shared<cred::AlmacenFalso>();
    Colaboradores c;
    bool nota_grabando = false;
    bool llamada_grabando = false;
    std::vector<std::string> sucesos;

private:
    std::map<std::string, std::string> entorno_;
    std::shared_ptr<cred::Almacen> anterior_;
};

// A recording in progress must stop the deletion before anything is lost: rows, files and keys are
// all checked afterwards.
TEST_F(BorrarTodo, RechazaMientrasGrabaSinTocarNada) {
    ::setenv("KUVO_HOME", (raiz / "datos").c_str(), 1);
    abrir_en(raiz / "datos");
    escribir(raiz / "datos" / "notas" / "1" / "0001.wav");
    struct Caso {
        bool nota, llamada;
        std::vector<std::string> consultas;
    };
    // The note is asked about first, and a yes ends the questions there. With a note recording,
    // one question is logged; with a call recording, both are.
    for (const Caso& caso : {Caso{true, false, {"¿nota?"}}, Caso{false, true, {"¿nota?", "¿llamada?"}}}) {
        nota_grabando = caso.nota;
        llamada_grabando = caso.llamada;
        sucesos.clear();
        auto r = ajustes_borrar_todo(*d, c);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "se está grabando: termina antes la grabación");
        EXPECT_EQ(sucesos, caso.consultas);
    }
    EXPECT_EQ(filas_de_valores(), 3);
    EXPECT_TRUE(fs::exists(raiz / "datos" / "notas" / "1" / "0001.wav"));
    EXPECT_EQ(almacen->entradas().size(), 4u);
}

// Without KUVO_HOME the data folder is Kuvo under XDG_DATA_HOME and belongs wholly to the program.
// Unknown files and folders go too, and so do the keys, the hooks and the models.
TEST_F(BorrarTodo, SinKuvoHomeVaciaLaCarpetaLasClavesLosGanchosYLosModelos) {
    ::unsetenv("KUVO_HOME");
    ::setenv("XDG_DATA_HOME", (raiz / "xdg").c_str(), 1);
    const fs::path carpeta = raiz / "xdg" / "Kuvo";
    abrir_en(carpeta);
    escribir(carpeta / "registro.log", "hoy");
    // The log's name is matched without regard to case, so this file must survive next to the real
    // log.
    escribir(carpeta / "Registro.LOG", "también se queda");
    escribir(carpeta / "registro-anterior.log");
    escribir(carpeta / "notas" / "7" / "0001.wav");
    escribir(carpeta / "llamadas" / "3" / "tu.wav");
    escribir(carpeta / "portapapeles" / "img-0123456789abcdef.png");
    escribir(carpeta / "otra-carpeta" / "dentro.txt");
    escribir(carpeta / "suelto.txt");
    // Links to a folder and to a file elsewhere: removed themselves, never followed.
    escribir(raiz / "fuera" / "tesoro.txt", "intacto");
    fs::create_directory_symlink(raiz / "fuera", carpeta / "enlace");
    fs::create_symlink(raiz / "fuera" / "tesoro.txt", carpeta / "enlace-archivo");
    // A link with no target does not "exist" to calls that follow links, so it would be left
    // behind unless the link itself is looked at.
    fs::create_symlink(raiz / "no-existe", carpeta / "enlace-roto");

    ::testing::internal::CaptureStderr();
    auto r = ajustes_borrar_todo(*d, c);
    const std::string diagnostico = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().mensaje;

    // Five steps here and the six closing ones make eleven. The log is reopened before hooks and
    // models are dealt with.
    std::vector<std::string> esperados = {"¿nota?", "¿llamada?", "reabrir registro", "quitar ganchos", "borrar modelos"};
    for (auto& e : eventos_finales()) esperados.push_back(e);
    EXPECT_EQ(sucesos, esperados);
    EXPECT_NE(diagnostico.find("borrar todo: hecho\n"), std::string::npos) << diagnostico;

    // The database is still open during the deletion, so its files stay, including the -shm and
    // -wal files SQLite keeps beside it. Its rows are deleted instead. Capitals sort before small
    // letters, hence Registro.LOG first.
    EXPECT_EQ(nombres_en(carpeta), (std::vector<std::string>{"Registro.LOG", "kuvo.db", "kuvo.db-shm", "kuvo.db-wal",
                                                               "registro.log"}));
    EXPECT_EQ(nombres_en(raiz / "fuera"), std::vector<std::string>{"tesoro.txt"});
    EXPECT_EQ(filas_de_valores(), 0);
    EXPECT_FALSE(datos::leer_valor(*d, entorno::CLAVE_FICHA));
    // Both keys and the older entry are gone; another program's entry is not the program's to touch.
    EXPECT_EQ(almacen->entradas().size(), 1u);
    EXPECT_TRUE(almacen->secreto("otro-programa", "gemini"));

    // Again, with nothing left to delete.
    sucesos.clear();
    // An empty folder and missing keys are no error, and the same number of steps runs as the
    // first time.
    EXPECT_TRUE(ajustes_borrar_todo(*d, c));
    EXPECT_EQ(sucesos.size(), esperados.size());
}

// A folder chosen through KUVO_HOME may also hold the user's own files, so deletion goes by a list
// of known names. Keys, hooks and models are left as they were, and none of their steps appears
// among the events.
TEST_F(BorrarTodo, ConKuvoHomeSoloBorraLoSuyoYDejaClavesGanchosYModelos) {
    const fs::path carpeta = raiz / "datos";
    ::setenv("KUVO_HOME", carpeta.c_str(), 1);
    abrir_en(carpeta);
    escribir(carpeta / "registro.log");
    escribir(carpeta / "registro-anterior.log");
    // Unlike the -shm and -wal files, a leftover journal is removed: it is absent from the listing
    // expected below.
    escribir(carpeta / "kuvo.db-journal");
    escribir(carpeta / "iconos" / "0123456789abcdef.png");
    escribir(carpeta / "thumbs" / "ab.jpg");
    escribir(carpeta / "fondos" / "20240101-playa.jpg");
    // Not the program's: the user keeps their own things in this folder.
    escribir(carpeta / "documento.txt", "mío");
    escribir(carpeta / "mis-fotos" / "foto.jpg");
    // Differs from the program's "notas" by its capital alone, and has to stay.
    escribir(carpeta / "Notas" / "lista.txt");
    // One of the program's names, as a link to a folder elsewhere.
    escribir(raiz / "fuera" / "grabacion.wav", "intacto");
    // The name is the program's, so the link goes, but the folder it points to keeps its
    // recording.
    fs::create_directory_symlink(raiz / "fuera", carpeta / "notas");

    auto r = ajustes_borrar_todo(*d, c);
    ASSERT_TRUE(r) << r.error().mensaje;

    std::vector<std::string> esperados = {"¿nota?", "¿llamada?", "reabrir registro"};
    for (auto& e : eventos_finales()) esperados.push_back(e);
    EXPECT_EQ(sucesos, esperados);
    EXPECT_EQ(nombres_en(carpeta), (std::vector<std::string>{"Notas", "documento.txt", "kuvo.db", "kuvo.db-shm",
                                                               "kuvo.db-wal", "mis-fotos", "registro.log"}));
    EXPECT_TRUE(fs::exists(carpeta / "mis-fotos" / "foto.jpg"));
    EXPECT_TRUE(fs::exists(raiz / "fuera" / "grabacion.wav"));
    EXPECT_EQ(filas_de_valores(), 0);
    EXPECT_EQ(almacen->entradas().size(), 4u);
    // The count alone would also match a failed attempt to remove something. An empty list of
    // calls shows that no such attempt was recorded.
    EXPECT_TRUE(almacen->llamadas().empty());
}

// An empty KUVO_HOME gives an empty path. Had it been taken as the current folder, iconos and
// registro-anterior.log would have been deleted from wherever the program was started. It must
// fail as a missing folder does.
TEST_F(BorrarTodo, UnKuvoHomeVacioNoEsElDirectorioDeTrabajo) {
    const fs::path trabajo = raiz / "trabajo";
    escribir(trabajo / "iconos" / "a.png");
    escribir(trabajo / "registro-anterior.log");
    abrir_en(raiz / "datos");
    ::setenv("KUVO_HOME", "", 1);
    // The working directory belongs to the whole process. It is put back right after the call,
    // before an assertion can leave the test early.
    const fs::path antes = fs::current_path();
    fs::current_path(trabajo);
    auto r = ajustes_borrar_todo(*d, c);
    fs::current_path(antes);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(nombres_en(trabajo), (std::vector<std::string>{"iconos", "registro-anterior.log"}));
    EXPECT_TRUE(fs::exists(trabajo / "iconos" / "a.png"));
    // The store was emptied first; nothing after the listing happened.
    EXPECT_EQ(filas_de_valores(), 0);
    EXPECT_EQ(sucesos, (std::vector<std::string>{"¿nota?", "¿llamada?"}));
    EXPECT_EQ(almacen->entradas().size(), 4u);
}

// The database is emptied before the folder is touched, so a failure there must leave files, keys
// and collaborators alone. Calling borrar_datos directly skips the two questions about recordings,
// which is why no events at all are expected.
TEST_F(BorrarTodo, UnaBaseQueNoSePuedeVaciarNoTocaLaCarpeta) {
    const fs::path carpeta = raiz / "datos";
    abrir_en(carpeta);
    escribir(carpeta / "iconos" / "a.png");
    {
        // The block gives up this connection before borrar_datos works on the same store. Without
        // the table, emptying the database fails with an error that names it.
        datos::Conexion con(*d);
        ASSERT_TRUE(datos::ejecutar_lote(con, "DROP TABLE tareas;"));
    }
    auto r = borrar_datos(*d, false, carpeta, c);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().mensaje.find("tareas"), std::string::npos) << r.error().mensaje;
    EXPECT_TRUE(fs::exists(carpeta / "iconos" / "a.png"));
    EXPECT_TRUE(sucesos.empty());
    EXPECT_EQ(almacen->entradas().size(), 4u);
}

}  // namespace
}  // namespace kuvo::ajustes
