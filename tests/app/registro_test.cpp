/*
 * Checks the writer that turns the error stream into the log file: it stamps the start of each
 * line, stops the file at a size limit, starts it afresh on request and passes the bytes on
 * unstamped to the inherited stream. The first tests call escribir_bloque directly on a writer the
 * fixture has set up. The later ones run copiar_stderr in a thread, feed it through a pipe and
 * read the file once the thread has ended. The request to reopen is a global flag that the writer
 * lowers when it obeys, so the fixture clears it before and after each test.
 */
#include "app/registro.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

// Declared outside the namespace because it is the C library's variable; inside, the name would
// mean a different one that nobody defines.
extern char** environ;

namespace kuvo::registro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Reads the bytes as they are. A file that is not there reads as an empty text, so a comparison
// fails instead of the read.
std::string leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A fixed wall clock, so stamps are known in advance.
struct Fijo {
    system_clock::time_point ahora = sys_days{year{2026} / 3 / 9} + 9h + 5min + 3s + 42ms;
    // The first function holds a pointer to this object, so the object must stay where it is: a
    // copy would still read the time of the original. Only the wall clock is fixed; the steady one
    // runs.
    Reloj reloj{[this] { return ahora; }, [] { return steady_clock::now(); }};
    // The stamp and the one blank that parts it from the text.
    std::string sello() const { return tiempo::hora_con_milisegundos(ahora) + " "; }
};

class Registro : public ::testing::Test {
protected:
    void SetUp() override {
        REABRIR_REGISTRO = false;
        // The process number and the test name keep tests that run side by side out of each
        // other's folder.
        carpeta = fs::temp_directory_path() / ("kuvo-registro-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        ruta = carpeta / "registro.log";
        e.ruta = ruta;
        e.archivo = abrir_archivo(ruta);
        e.reloj = &fijo.reloj;
        ASSERT_GE(e.archivo, 0);
    }
    void TearDown() override {
        // Negative means a thread has taken the file over and closes it. Closing the number a
        // second time could hit a descriptor opened since.
        if (e.archivo >= 0) ::close(e.archivo);
        REABRIR_REGISTRO = false;
        fs::remove_all(carpeta);
    }
    fs::path carpeta, ruta;
    Fijo fijo;
    Escritor e;
};

TEST_F(Registro, CadaComienzoDeLineaLlevaSuSello) {
    const std::string s = fijo.sello();
    struct Caso {
        const char* nombre;
        std::vector<std::string> bloques;
        std::string esperado;
    };
    // A block with no line break at all: the text that follows it still belongs to the same line
    // and must get no stamp.
    const std::string largo(4096, 'x');
    const std::vector<Caso> casos = {
        {"dos líneas en un bloque", {"uno\ndos\n"}, s + "uno\n" + s + "dos\n"},
        {"línea vacía", {"\n"}, s + "\n"},
        {"línea partida entre bloques", {"voz: hola ", "mundo\n"}, s + "voz: hola mundo\n"},
        {"bloque lleno sin salto", {largo, "fin\n"}, s + largo + "fin\n"},
        {"texto sin salto final", {"a\nb"}, s + "a\n" + s + "b"},
    };
    for (const auto& c : casos) {
        // Each case begins like a new log: empty file, position at the start, a line about to
        // begin and nothing counted. A state left over from the case before would add or drop a
        // stamp.
        ASSERT_EQ(::ftruncate(e.archivo, 0), 0);
        ::lseek(e.archivo, 0, SEEK_SET);
        e.al_empezar_linea = true;
        e.escritos = 0;
        for (const auto& b : c.bloques) escribir_bloque(e, b);
        EXPECT_EQ(leer(ruta), c.esperado) << c.nombre;
    }
}

TEST_F(Registro, ElTopeDejaEntrarEnteroElBloqueQueLoCruzaYNadaMas) {
    e.escritos = LIMITE - 2;
    escribir_bloque(e, "cruza el tope\n");  // still under the limit before this block: written whole
    EXPECT_EQ(leer(ruta), fijo.sello() + "cruza el tope\n");
    // The text has 14 bytes and only those are counted; the stamp in front of it is not.
    EXPECT_EQ(e.escritos, LIMITE - 2 + 14);
    escribir_bloque(e, "ya no entra\n");
    EXPECT_EQ(leer(ruta), fijo.sello() + "cruza el tope\n");
    EXPECT_EQ(e.escritos, LIMITE + 12) << "skipped blocks are not counted";
}

TEST_F(Registro, ReabrirVaciaElArchivoYReiniciaLaCuenta) {
    // Already past the limit, so the next block is lost and only a reopen lets text in again.
    e.escritos = LIMITE + 1;
    escribir_bloque(e, "perdido\n");
    REABRIR_REGISTRO = true;
    escribir_bloque(e, "tras borrar todo\n");
    EXPECT_EQ(leer(ruta), fijo.sello() + "tras borrar todo\n");
    // The count restarts from zero and holds just the 17 bytes of the new line.
    EXPECT_EQ(e.escritos, 17u);
    // The writer lowers the flag itself; left up, it would empty the file again at every block.
    EXPECT_FALSE(REABRIR_REGISTRO.load());
}

TEST_F(Registro, ReabrirSellaAunqueLaLineaAnteriorQuedaraAMedias) {
    // This leaves the writer in the middle of a line. Reopening must also reset that, or \"sigue\"
    // would open the new file without a stamp.
    escribir_bloque(e, "a medias");
    REABRIR_REGISTRO = true;
    escribir_bloque(e, "sigue\n");
    EXPECT_EQ(leer(ruta), fijo.sello() + "sigue\n");
}

TEST_F(Registro, ReabrirSigueEnElArchivoMovido) {
    // A second start moves the open log away; the writer keeps writing there until a reopen.
    escribir_bloque(e, "antes\n");
    // Renaming does not touch an open descriptor, which follows the file and not its name. The
    // reopen goes by the path, so it makes a new file there.
    fs::rename(ruta, carpeta / "registro-anterior.log");
    escribir_bloque(e, "después\n");
    EXPECT_EQ(leer(carpeta / "registro-anterior.log"), fijo.sello() + "antes\n" + fijo.sello() + "después\n");
    REABRIR_REGISTRO = true;
    escribir_bloque(e, "nuevo\n");
    EXPECT_EQ(leer(ruta), fijo.sello() + "nuevo\n");
}

TEST_F(Registro, ElHiloCopiaTodoAlFlujoHeredadoYSellaElArchivo) {
    // The first pipe plays the process's error stream, the second the stream it had before, which
    // the writer copies to.
    int tubo[2], heredado[2];
    ASSERT_EQ(::pipe(tubo), 0);
    ASSERT_EQ(::pipe(heredado), 0);
    ::fcntl(heredado[0], F_SETFL, O_NONBLOCK);
    Arranque a{heredado[1], ruta, tubo[0], e.archivo, &fijo.reloj};
    e.archivo = -1;  // the writer owns it now
    std::thread hilo(copiar_stderr, a);

    // The last line has no line break, so this also shows that an unfinished line is written out
    // when the stream ends.
    const std::string texto = "voz: uno\nagenda: dos";
    ASSERT_EQ(::write(tubo[1], texto.data(), texto.size()), static_cast<ssize_t>(texto.size()));
    ::close(tubo[1]);  // end of stream: the writer closes everything and returns
    hilo.join();

    char buf[256];
    ssize_t n = ::read(heredado[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), texto) << "the inherited stream gets the bytes without stamps";
    // Zero means that no writing end is left open. This end does not block, so a copy the writer
    // forgot to close would give -1 here instead of hanging the test.
    EXPECT_EQ(::read(heredado[0], buf, sizeof buf), 0) << "the writer closed its copy of the inherited stream";
    EXPECT_EQ(leer(ruta), fijo.sello() + "voz: uno\n" + fijo.sello() + "agenda: dos");
    ::close(heredado[0]);
}

// The web processes inherit the error stream, so its pipe never ends while they live: told to stop,
// the writer still takes every line already written and returns.
TEST_F(Registro, AlPararTomaLoEscritoAunqueUnHijoTengaElTubo) {
    int tubo[2], parar[2];
    // Closed on exec, so the child keeps only the copy made as its error stream and not the other
    // ends of these pipes.
    ASSERT_EQ(::pipe2(tubo, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(parar, O_CLOEXEC), 0);
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDERR_FILENO);
    pid_t hijo = -1;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(posix_spawn(&hijo, "/bin/sleep", &acciones, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&acciones);

    // No inherited stream this time; the last field is the end on which the writer hears that it
    // must stop.
    Arranque a{-1, ruta, tubo[0], e.archivo, &fijo.reloj, parar[0]};
    e.archivo = -1;
    // A thread cannot be joined with a time limit, so the promise tells when the writer has
    // returned.
    std::promise<void> listo;
    auto fin = listo.get_future();
    std::thread hilo([a, &listo] {
        copiar_stderr(a);
        listo.set_value();
    });
    const std::string texto = "voz: una\nkuvo: la última\n";
    ASSERT_EQ(::write(tubo[1], texto.data(), texto.size()), static_cast<ssize_t>(texto.size()));
    ::close(tubo[1]);
    // Sent after the text, so both lines are already in the pipe when the writer learns that it
    // must stop.
    ASSERT_EQ(::write(parar[1], "x", 1), 1);
    // The child sleeps for 60 seconds, so within these ten the stream cannot end by itself:
    // returning in time can only come from the stop.
    const bool termino = fin.wait_for(10s) == std::future_status::ready;
    // The child's end going away unblocks a writer that missed the stop.
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, nullptr, 0);
    hilo.join();
    ::close(parar[1]);
    EXPECT_TRUE(termino) << "the writer waited for the child's end of the pipe";
    EXPECT_EQ(leer(ruta), fijo.sello() + "voz: una\n" + fijo.sello() + "kuvo: la última\n");
}

TEST_F(Registro, PasadoElTopeSoloElFlujoHeredadoRecibe) {
    int tubo[2], heredado[2];
    ASSERT_EQ(::pipe(tubo), 0);
    ASSERT_EQ(::pipe(heredado), 0);
    Arranque a{heredado[1], ruta, tubo[0], e.archivo, &fijo.reloj};
    e.archivo = -1;
    std::thread hilo(copiar_stderr, a);
    std::size_t copiados = 0;
    // A pipe holds a limited amount. Without someone reading this end the writer would block, then
    // the loop below would, and the test would never finish.
    std::thread lector([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(heredado[0], buf, sizeof buf)) > 0;) copiados += static_cast<std::size_t>(n);
    });

    const std::string linea = std::string(99, 'x') + "\n";
    const std::size_t lineas = 90000;  // 9,000,000 bytes, past the 8,388,607 of the cap
    for (std::size_t i = 0; i < lineas; ++i)
        ASSERT_EQ(::write(tubo[1], linea.data(), linea.size()), static_cast<ssize_t>(linea.size()));
    ::close(tubo[1]);
    hilo.join();
    // Only after this join may the count be read, since the other thread adds to it without a
    // lock.
    lector.join();
    ::close(heredado[0]);

    EXPECT_EQ(copiados, lineas * linea.size());
    // Whole 100-byte lines plus their stamps, up to the block that crossed the cap.
    const auto tam = fs::file_size(ruta);
    const std::size_t por_linea = linea.size() + fijo.sello().size();
    // Lines that fit under the cap, counted without stamps: 8,388,608 / 100 gives 83,886, each
    // then taken with its stamp. The upper bound allows one more block of 4096 bytes, 83,927
    // lines, and a line that was cut.
    const std::size_t minimo = (LIMITE + 1) / linea.size() * por_linea;
    EXPECT_GE(tam, minimo);
    EXPECT_LE(tam, (LIMITE + 1 + 4096) / linea.size() * por_linea + por_linea);
}

}  // namespace
}  // namespace kuvo::registro
