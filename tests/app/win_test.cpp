#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/win.hpp"

#include "app/confirmar.hpp"
#include "plataforma/escritorio.hpp"

// Xlib last: its macros clash with the test framework's names.
#include "tests/plataforma/ventanas_x11.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

namespace kuvo::win {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using prueba::esperar;

TEST(Win, NombreDeExe) {
    struct Caso {
        const char* ruta;
        const char* nombre;
    } casos[] = {
        {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr"},
        {"C:\\Windows\\NOTEPAD.EXE", "notepad"},
        {"/opt/x/Raro.exe.exe", "raro"},
        {"/usr/bin/editor (deleted)", "editor"},
    };
    for (const auto& [ruta, nombre] : casos) EXPECT_EQ(nombre_de_exe(ruta), nombre) << ruta;
}

// A resident program with some eighty threads: what one thread frees goes back to the allocator's
// arena that thread uses, and is kept there for it. Sixteen threads, each building and freeing 3 MB
// of small blocks in turn, must not leave 3 MB behind apiece. Megabytes the allocator kept; none
// when a thread waited in vain for its turn.
std::optional<std::size_t> guardado_por_hilos() {
    constexpr int HILOS = 16;
    constexpr std::size_t BLOQUES = 6000;
    constexpr std::size_t TAMANO = 512;
    const std::size_t antes = mallinfo2().arena;
    std::mutex m;
    std::condition_variable cv;
    int turno = 0;
    bool atascado = false;
    std::vector<std::thread> hilos;
    for (int i = 0; i < HILOS; ++i)
        hilos.emplace_back([&, i] {
            std::unique_lock l(m);
            if (!cv.wait_for(l, 60s, [&] { return turno == i; })) {
                atascado = true;
                return;
            }
            std::vector<void*> bloques(BLOQUES);
            for (auto& b : bloques) b = std::malloc(TAMANO);
            for (auto* b : bloques) std::free(b);
            ++turno;
            cv.notify_all();
            // Every thread stays until the last is done, as the program's threads do.
            if (!cv.wait_for(l, 60s, [&] { return turno == HILOS; })) atascado = true;
        });
    for (auto& h : hilos) h.join();
    if (atascado) return std::nullopt;
    return (mallinfo2().arena - antes) >> 20;
}

// The allocator as the program sets it at start, each case in a fresh process of its own: the
// allocator fixes its number of arenas once per process.
class MemoriaDelPrograma : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer brings an allocator of its own";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    // `medir` writes its figure, starting with `marca`, and says whether it passes.
    static void en_un_proceso_nuevo(const std::function<bool()>& medir, const char* marca) {
        EXPECT_EXIT(
            {
                ajustar_memoria();
                std::_Exit(medir() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), marca);
    }
};

TEST_F(MemoriaDelPrograma, LoQueLiberanLosHilosNoSeQuedaUnMontonPorHilo) {
    en_un_proceso_nuevo(
        [] {
            const auto mb = guardado_por_hilos();
            if (!mb) std::fputs("guardado: ningún dato, un hilo esperó su turno en vano\n", stderr);
            else std::fprintf(stderr, "guardado: %zu MB\n", *mb);
            return mb && *mb < 12;
        },
        "guardado");
}

TEST(Win, UnReposoEmpiezaEnLaPrimeraMiradaQuieta) {
    // Looks of 5 s: 500 ms of processor time is a tenth of a core.
    struct Caso {
        std::vector<std::chrono::milliseconds> cpu;
        std::vector<bool> empieza;
    } casos[] = {
        {{2000ms, 250ms, 250ms, 0ms}, {false, true, false, false}},
        {{0ms, 499ms, 500ms, 3ms}, {true, false, false, true}},
        {{5000ms, 800ms}, {false, false}},
    };
    for (const auto& c : casos) {
        Reposo r;
        for (std::size_t i = 0; i < c.cpu.size(); ++i)
            EXPECT_EQ(empieza_reposo(r, c.cpu[i], 5s), c.empieza[i]) << i << ": " << c.cpu[i].count() << " ms";
    }
}

std::size_t residente() {
    std::ifstream f("/proc/self/statm");
    std::size_t total = 0, paginas = 0;
    f >> total >> paginas;
    return paginas * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Small blocks freed around a few still in use stay resident in the allocator's heap, kept for
// the next read; once the program rests they go back to the system.
TEST_F(MemoriaDelPrograma, EnReposoLoLiberadoVuelveAlSistema) {
    en_un_proceso_nuevo(
        [] {
            std::vector<void*> bloques(40000);
            for (auto& b : bloques) {
                b = std::malloc(400);
                std::memset(b, 1, 400);
            }
            for (std::size_t i = 0; i < bloques.size(); ++i)
                if (i % 64 != 63) std::free(bloques[i]);
            const std::size_t antes = residente();
            devolver_en_reposo(100ms);
            std::this_thread::sleep_for(800ms);
            const std::size_t devuelto = antes > residente() ? (antes - residente()) >> 20 : 0;
            std::fprintf(stderr, "devuelto: %zu MB\n", devuelto);
            return devuelto >= 8;
        },
        "devuelto");
}

// What worker threads freed goes back at rest too, not only what the main thread did: the allocator
// gives back the free top of its main heap alone, so a heap of another thread's would keep it.
TEST_F(MemoriaDelPrograma, EnReposoVuelveTambienLoQueLiberanOtrosHilos) {
    en_un_proceso_nuevo(
        [] {
            const std::size_t base = residente();
            // One after another, so that each lands where the allocator puts a new thread.
            for (int i = 0; i < 4; ++i)
                std::thread([] {
                    std::vector<void*> bloques(7000);
                    for (auto& b : bloques) {
                        b = std::malloc(400);
                        std::memset(b, 1, 400);
                    }
                    for (auto* b : bloques) std::free(b);
                }).join();
            devolver_en_reposo(100ms);
            std::this_thread::sleep_for(800ms);
            const std::size_t fin = residente();
            const std::size_t queda = fin > base ? (fin - base) >> 10 : 0;
            std::fprintf(stderr, "queda: %zu kB\n", queda);
            return queda < 1024;
        },
        "queda");
}

class WinEnCasa : public ::testing::Test {
protected:
    void SetUp() override {
        std::string p = (fs::temp_directory_path() / "kuvo-win-XXXXXX").string();
        ASSERT_NE(::mkdtemp(p.data()), nullptr);
        dir = p;
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ((dir / "data").string() + ":/usr/share").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(WinEnCasa, PapeleraYAbrir) {
    fs::path archivo = dir / "borrame.txt";
    std::ofstream(archivo) << "x";
    auto r = a_la_papelera(archivo.string());
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_FALSE(fs::exists(archivo));
    EXPECT_TRUE(fs::exists(dir / "data/Trash/files/borrame.txt"));
    auto no = a_la_papelera((dir / "no-existe").string());
    ASSERT_FALSE(no);
    EXPECT_TRUE(no.error().mensaje.starts_with("el sistema no pudo mandarlo a la papelera (código "));

    // An installed app starts from its desktop entry.
    fs::path marca = dir / "marca";
    fs::create_directories(dir / "data/applications");
    std::ofstream(dir / "data/applications/kuvo-marca.desktop")
        << "[Desktop Entry]\nType=Application\nName=Marca\nExec=touch " << marca.string() << "\n";
    ASSERT_TRUE(abrir("shell:AppsFolder\\kuvo-marca.desktop"));
    EXPECT_TRUE(esperar([&] { return fs::exists(marca); }));
    auto mal = abrir("shell:AppsFolder\\no-existe.desktop");
    ASSERT_FALSE(mal);
    EXPECT_EQ(mal.error().mensaje, "el sistema no pudo abrir shell:AppsFolder\\no-existe.desktop");
}

// Real windows on the private desktop (Xvfb with openbox).
class WinEscritorio : public prueba::EscritorioX11 {
protected:
    bool en_lista(Window w) {
        for (const auto& v : ventanas_visibles())
            if (v.hwnd == w) return true;
        return false;
    }
};

TEST_F(WinEscritorio, VentanasFrenteYCierre) {
    Window a = ventana("Kuvo A");
    Window b = ventana("Kuvo B");
    Window util = ventana("Kuvo util", "_NET_WM_WINDOW_TYPE_UTILITY");
    Window sin = ventana(nullptr);
    ASSERT_TRUE(esperar([&] { return en_lista(a) && en_lista(b); }));
    auto lista = ventanas_visibles();
    std::string exe = nombre_de_exe(fs::read_symlink("/proc/self/exe").string());
    for (const auto& v : lista) {
        EXPECT_NE(v.hwnd, util);
        EXPECT_NE(v.hwnd, sin);
        if (v.hwnd == a) {
            EXPECT_EQ(v.titulo, "Kuvo A");
            EXPECT_EQ(v.exe, exe);
        }
    }

    // Minimised, then brought back to the front.
    XIconifyWindow(d, a, DefaultScreen(d));
    XSync(d, False);
    ASSERT_TRUE(esperar([&] { return esc->ventana_delante() != a; }));
    EXPECT_TRUE(en_lista(a));  // minimised windows stay in the list
    traer_al_frente(a);
    EXPECT_TRUE(esperar([&] { return esc->ventana_delante() == a; }));
    // The window manager restacks after it activates.
    EXPECT_TRUE(esperar([&] {
        auto v = ventanas_visibles();
        return !v.empty() && v.front().hwnd == a;
    }));

    // Closing asks the window's program.
    cerrar_ventana(b);
    EXPECT_TRUE(pidio_cierre(b));
}

// A terminal emulator by its class, or by its process holding the master side of a pseudo-terminal
// (never the slave side that any program started from a terminal has).
TEST_F(WinEscritorio, Terminales) {
    Window comun = ventana("Kuvo texto");
    Window xterm = ventana("Kuvo xterm");
    XClassHint clase{const_cast<char*>("xterm"), const_cast<char*>("XTerm")};
    XSetClassHint(d, xterm, &clase);
    XSync(d, False);
    ASSERT_TRUE(esperar([&] { return en_lista(comun) && en_lista(xterm); }));
    EXPECT_TRUE(es_terminal(xterm));
    EXPECT_FALSE(es_terminal(comun));
    EXPECT_FALSE(es_terminal(0));

    // This process's windows, while it holds a pseudo-terminal's master and its slave.
    const int maestro = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(maestro, 0);
    ASSERT_EQ(::grantpt(maestro), 0);
    ASSERT_EQ(::unlockpt(maestro), 0);
    const int esclavo = ::open(::ptsname(maestro), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(esclavo, 0);
    EXPECT_TRUE(es_terminal(comun));
    ::close(maestro);
    EXPECT_FALSE(es_terminal(comun)) << "only the slave side is left";
    ::close(esclavo);
}

TEST_F(WinEscritorio, TeclasYTexto) {
    Window w = ventana("Kuvo teclas");
    traer_al_frente(w);
    ASSERT_TRUE(esperar([&] { return esc->ventana_delante() == w; }));
    ASSERT_TRUE(enfocar(w));
    escribir_texto("hola\r\n");
    pulsar_teclas({0x10}, 0x41);  // Shift+A
    EXPECT_EQ(confirmar::ENVIANDO.load(), 0u);
    std::string tecleado;
    esperar([&] {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != KeyPress) continue;
            char buf[8] = {};
            KeySym k = 0;
            int n = XLookupString(&e.xkey, buf, sizeof buf, &k, nullptr);
            if (k == XK_Return) tecleado += "<Enter>";
            else tecleado.append(buf, static_cast<std::size_t>(n));
        }
        return tecleado.size() >= 12;
    });
    EXPECT_EQ(tecleado, "hola<Enter>A");
}

}  // namespace
}  // namespace kuvo::win
