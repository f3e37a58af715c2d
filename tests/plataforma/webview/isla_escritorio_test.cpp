// The real program on a real X11 desktop: run under scripts/con-escritorio (Xvfb, openbox, a private
// D-Bus session and temporary folders). Without a display it skips itself.

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool...) would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

extern char** environ;

namespace kuvo {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

pid_t lanzar() {
    pid_t p = -1;
    char* argv[] = {const_cast<char*>(KUVO_PROGRAMA), nullptr};
    if (posix_spawn(&p, KUVO_PROGRAMA, nullptr, nullptr, argv, environ) != 0) return -1;
    return p;
}

// The exit code, or none when the process did not end in time.
std::optional<int> esperar_fin(pid_t p, std::chrono::milliseconds plazo) {
    auto fin = Reloj::now() + plazo;
    while (Reloj::now() < fin) {
        int estado = 0;
        if (waitpid(p, &estado, WNOHANG) == p) return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

void terminar(pid_t p) {
    if (p <= 0) return;
    kill(p, SIGTERM);
    if (!esperar_fin(p, 3s)) {
        kill(p, SIGKILL);
        esperar_fin(p, 3s);
    }
}

std::string nombre(Display* x, Window w) {
    char* n = nullptr;
    std::string s;
    if (XFetchName(x, w, &n) && n) s = n;
    if (n) XFree(n);
    return s;
}

// A viewable window with this title anywhere in the tree.
Window buscar(Display* x, Window w, const std::string& titulo) {
    XWindowAttributes a;
    if (XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable && nombre(x, w) == titulo) return w;
    Window raiz, padre, *hijos = nullptr;
    unsigned n = 0;
    Window hallada = 0;
    if (XQueryTree(x, w, &raiz, &padre, &hijos, &n)) {
        for (unsigned i = 0; i < n && !hallada; ++i) hallada = buscar(x, hijos[i], titulo);
        if (hijos) XFree(hijos);
    }
    return hallada;
}

void guardar_captura(Display* x, const std::filesystem::path& ruta) {
    int ancho = DisplayWidth(x, DefaultScreen(x)), alto = DisplayHeight(x, DefaultScreen(x));
    XImage* im = XGetImage(x, DefaultRootWindow(x), 0, 0, ancho, alto, AllPlanes, ZPixmap);
    if (!im) return;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(ancho) * alto * 3);
    for (int y = 0; y < alto; ++y)
        for (int xx = 0; xx < ancho; ++xx) {
            unsigned long v = XGetPixel(im, xx, y);
            auto* p = &rgb[(static_cast<std::size_t>(y) * ancho + xx) * 3];
            p[0] = (v >> 16) & 0xff;
            p[1] = (v >> 8) & 0xff;
            p[2] = v & 0xff;
        }
    XDestroyImage(im);
    std::filesystem::create_directories(ruta.parent_path());
    stbi_write_png(ruta.c_str(), ancho, alto, 3, rgb.data(), ancho * 3);
}

long kib(pid_t p, const char* campo) {
    std::ifstream f("/proc/" + std::to_string(p) + "/status");
    std::string l;
    while (std::getline(f, l))
        if (l.starts_with(campo)) return std::strtol(l.c_str() + std::strlen(campo), nullptr, 10);
    return -1;
}

// User plus system time of a process, in clock ticks.
long tiempo_cpu(pid_t p) {
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    auto cierre = s.rfind(')');
    if (cierre == std::string::npos) return -1;
    std::istringstream resto(s.substr(cierre + 2));
    std::string v;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && resto >> v; ++i) {
        if (i == 14) utime = std::stol(v);
        if (i == 15) stime = std::stol(v);
    }
    return utime + stime;
}

std::vector<pid_t> hijos(pid_t padre) {
    std::vector<pid_t> r;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        auto n = e.path().filename().string();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(f)), {});
        auto cierre = s.rfind(')');
        if (cierre == std::string::npos) continue;
        std::istringstream resto(s.substr(cierre + 2));
        std::string estado;
        pid_t ppid = 0;
        resto >> estado >> ppid;
        if (ppid == padre) r.push_back(std::stoi(n));
    }
    return r;
}

TEST(IslaEscritorio, LaIslaSaleEnSuSitioContestaYUnaSegundaCopiaTermina) {
    const char* pantalla = std::getenv("DISPLAY");
    if (!pantalla || !*pantalla) GTEST_SKIP() << "sin DISPLAY: se ejecuta con scripts/con-escritorio";
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    // Windows come and go while the tree is walked.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window raiz = DefaultRootWindow(x);

    std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-isla.XXXXXX").string();
    std::filesystem::path casa = ::mkdtemp(plantilla.data());
    ::setenv("KUVO_HOME", casa.c_str(), 1);

    auto inicio = Reloj::now();
    pid_t primera = lanzar();
    ASSERT_GT(primera, 0);
    Window isla = 0;
    while (!isla && Reloj::now() - inicio < 15s) {
        isla = buscar(x, raiz, "Kuvo");
        if (!isla) std::this_thread::sleep_for(5ms);
    }
    auto arranque = std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - inicio).count();
    ASSERT_NE(isla, 0u) << "la isla no apareció";
    std::cout << "arranque hasta la isla visible: " << arranque << " ms\n";
    RecordProperty("arranque_ms", std::to_string(arranque));

    // At its place: centred at the top of the screen (Xvfb's one monitor, scale 1).
    int ancho = DisplayWidth(x, DefaultScreen(x));
    int ax = 0, ay = 0;
    Window hijo;
    XWindowAttributes atr;
    ASSERT_TRUE(XGetWindowAttributes(x, isla, &atr));
    auto en_su_sitio = [&] {
        XTranslateCoordinates(x, isla, raiz, 0, 0, &ax, &ay, &hijo);
        return ax == (ancho - 1120) / 2 && ay == 0;
    };
    for (auto fin = Reloj::now() + 5s; !en_su_sitio() && Reloj::now() < fin;) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ax, (ancho - 1120) / 2);
    EXPECT_EQ(ay, 0);
    EXPECT_EQ(atr.width, 1120);
    EXPECT_EQ(atr.height, 700);
    EXPECT_EQ(atr.depth, 32) << "a transparent window needs an RGBA visual";

    // Outside the notch the clicks go through; over it, once the page has sent its rectangle, the
    // island takes the pointer. What the page hears of it is checked through the end-to-end driver.
    auto bajo_el_puntero = [&](int px, int py) {
        // As a mouse moves it (XTest), not a warp: the island follows the pointer's input.
        XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
        XSync(x, False);
        std::this_thread::sleep_for(150ms);
        Window r, h = 0;
        int rx, ry, wx, wy;
        unsigned m;
        XQueryPointer(x, raiz, &r, &h, &rx, &ry, &wx, &wy, &m);
        return h;
    };
    EXPECT_EQ(bajo_el_puntero(ax + 200, ay + 400), 0u) << "fuera de la muesca el ratón pasa a lo de debajo";
    bool tomado = false;
    for (auto fin = Reloj::now() + 20s; !tomado && Reloj::now() < fin;) tomado = bajo_el_puntero(ax + 560, ay + 30) != 0;
    EXPECT_TRUE(tomado) << "sobre la muesca la isla toma el ratón";
    EXPECT_EQ(bajo_el_puntero(ax + 200, ay + 400), 0u);
    // Beside the notch, outside its margin, still through.
    EXPECT_EQ(bajo_el_puntero(ax + 560 + 90, ay + 30), 0u);

    guardar_captura(x, std::filesystem::path(KUVO_PROGRAMA).parent_path() / "capturas" / "isla.png");

    // Idle cost, measured: resident memory of the native process (the web view's own processes
    // apart) and processor time over a few idle seconds.
    long rss = kib(primera, "VmRSS:");
    long web = 0;
    for (pid_t h : hijos(primera)) web += std::max(0L, kib(h, "VmRSS:"));
    long antes = tiempo_cpu(primera);
    std::this_thread::sleep_for(5s);
    long despues = tiempo_cpu(primera);
    double cpu = 100.0 * static_cast<double>(despues - antes) / static_cast<double>(sysconf(_SC_CLK_TCK)) / 5.0;
    std::cout << "memoria residente: " << rss / 1024 << " MiB (procesos de la vista web aparte: " << web / 1024
              << " MiB); procesador en reposo: " << cpu << " % de un núcleo\n";
    RecordProperty("rss_kib", std::to_string(rss));
    RecordProperty("cpu_reposo_pct", std::to_string(cpu));

    // A second start hands over and ends with 0; the first goes on showing the island.
    pid_t segunda = lanzar();
    ASSERT_GT(segunda, 0);
    auto codigo = esperar_fin(segunda, 10s);
    if (!codigo) terminar(segunda);
    EXPECT_EQ(codigo, std::optional<int>(0));
    EXPECT_EQ(kill(primera, 0), 0) << "la primera copia terminó";
    EXPECT_NE(buscar(x, raiz, "Kuvo"), 0u);

    terminar(primera);
    XCloseDisplay(x);
    std::error_code ec;
    std::filesystem::remove_all(casa, ec);
    ::unsetenv("KUVO_HOME");
}

}  // namespace
}  // namespace kuvo
