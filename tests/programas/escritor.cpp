// A writer for the sudden-death test. For each run number read on standard input it forks a child
// that opens the program's store in KUVO_HOME and writes through the program's own roads until it is
// killed: on its main thread the dispatcher's tools (notes, agenda rows, tasks, remembered rules),
// the settings and note-deleting commands and the clipboard watcher's cycle; beside it the coding
// agent's settings file, hooks in and out (KUVO_CLAUDE_AJUSTES), and the model download from a
// loopback hub, done, deleted and done again. Every step is told on standard output (escritor.hpp),
// with "hijo <pid>" when the child starts and "fin <run> <wait status>" once it is gone.
// Arguments: <hub address> <models base folder>. The line "una-descarga" in place of a run number
// downloads the models once; the child exits 0 when they are complete.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/ajustes.hpp"
#include "app/claude/ajustes.hpp"
#include "app/estado/estado.hpp"
#include "app/herramientas/herramientas.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/main/despacho.hpp"
#include "app/notas/notas.hpp"
#include "plataforma/portapapeles_falso.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/portapapeles.hpp"
#include "tests/programas/escritor.hpp"

namespace {

using namespace kuvo;

// One whole line per write(2), so that a kill never leaves half of one.
void decir(const std::string& linea) {
    static std::mutex cerrojo;
    std::lock_guard g(cerrojo);
    const std::string l = linea + "\n";
    std::size_t hecho = 0;
    while (hecho < l.size()) {
        const ssize_t n = ::write(1, l.data() + hecho, l.size() - hecho);
        if (n <= 0) std::_Exit(3);
        hecho += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void morir(const std::string& por_que) {
    std::fprintf(stderr, "escritor: %s\n", por_que.c_str());
    std::_Exit(2);
}

// Runs one write between its two lines; a refused write ends the writer, since the test would
// otherwise wait on an answer that never comes.
template <class F>
void escribir(const std::string& clase, const std::string& valor, F&& paso) {
    decir("va " + clase + " " + valor);
    if (auto r = paso(); !r) morir(clase + " " + valor + ": " + r.error().cadena());
    decir("hecho " + clase + " " + valor);
}

Resultado<Json> orden(const main::Gestionados& g, std::string_view nombre, Json args) {
    std::promise<main::Respuesta> p;
    auto f = p.get_future();
    main::despachar(g, nombre, std::move(args), [&p](main::Respuesta r) { p.set_value(std::move(r)); });
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fallo("sin respuesta");
    auto r = f.get();
    if (!r.ok) return fallo(r.valor);
    return json::leer(r.valor).value_or(Json());
}

Resultado<herramientas::Salida> herramienta(const main::Gestionados& g, std::string_view nombre, Json args) {
    return herramientas::despachar(g, nombre, args, 1, std::nullopt);
}

Resultado<std::int64_t> id_de_nota(datos::Datos& d, const std::string& texto) {
    datos::Conexion c(d);
    auto st = datos::Sentencia::preparar(c, "SELECT id FROM notas WHERE texto=?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar(1, texto); !r) return std::unexpected(r.error());
    auto fila = st->paso();
    if (!fila) return std::unexpected(fila.error());
    if (!*fila) return fallo("la nota no está");
    return st->entero(0);
}

// A 24 × 16 picture whose first pixel carries the counter, so that every copy is a new entry.
imagen::Imagen dibujo(int vuelta, int i) {
    imagen::Imagen im{24, 16, std::vector<std::uint8_t>(24 * 16 * 4, 200)};
    im.rgba[0] = static_cast<std::uint8_t>(vuelta);
    im.rgba[1] = static_cast<std::uint8_t>(i);
    im.rgba[2] = static_cast<std::uint8_t>(i >> 8);
    return im;
}

[[noreturn]] void escribir_el_almacen(const main::Gestionados& g, int vuelta) {
    auto& d = *g.estado->datos;
    auto acceso = std::make_shared<plataforma::portapapeles::PortapapelesFalso>();
    portapapeles::Vigia vigia;
    std::string anterior;  // a note of this run, to delete
    for (int i = 0;; ++i) {
        const std::string marca = std::to_string(vuelta) + "-" + std::to_string(i);
        switch (i % 8) {
            case 0:
                escribir("nota", marca, [&] {
                    return herramienta(g, "anotar", {{"titulo", "Nota " + marca}, {"texto", "texto de la nota " + marca}});
                });
                if (!anterior.empty()) {
                    auto id = id_de_nota(d, "texto de la nota " + anterior);
                    if (!id) morir("nota " + anterior + ": " + id.error().cadena());
                    escribir("borrada", anterior, [&] { return orden(g, "notas_borrar", {{"id", *id}}); });
                }
                anterior = i % 16 == 0 ? marca : "";
                break;
            case 1:
                escribir("cita", marca, [&] {
                    return herramienta(g, "agendar", {{"titulo", "Cita " + marca}, {"inicio", "2031-05-04T10:30"}});
                });
                break;
            case 2:
                escribir("tarea", marca, [&] { return herramienta(g, "anadir_tarea", {{"texto", "Tarea " + marca}}); });
                break;
            case 3:
            case 6:
                escribir("clip", marca, [&]() -> Resultado<void> {
                    acceso->poner(std::string("copiado en la vuelta ") + marca);
                    portapapeles::ciclo(d, vigia, acceso.get());
                    return {};
                });
                break;
            case 4: {
                const auto im = dibujo(vuelta, i);
                escribir("imagen", portapapeles::tallo_de_imagen(im.rgba),
                         [&] { return portapapeles::guardar_imagen(d, im, 300); });
                break;
            }
            case 5:
                escribir("regla", marca, [&] {
                    return herramienta(g, "recordar", {{"regla", "cuando diga la palabra " + marca + " abre la agenda"}});
                });
                break;
            case 7: {
                const std::string color(ajustes::COLORES[static_cast<std::size_t>(i / 8) % ajustes::COLORES.size()]);
                escribir("color", color, [&] { return orden(g, "ajustes_color", {{"color", color}}); });
                break;
            }
        }
    }
}

[[noreturn]] void escribir_los_ganchos() {
    const auto ruta = claude::ruta_ajustes();
    const std::string programa(escritor::PROGRAMA);
    for (bool conectar = true;; conectar = !conectar) {
        if (conectar)
            escribir("claude", "conectado", [&] { return claude::conectar(ruta, programa, std::time(nullptr)); });
        else
            escribir("claude", "desconectado", [&] { return claude::desconectar(ruta, std::time(nullptr)); });
    }
}

bool bajar_una_vez() {
    {
        std::lock_guard g(parakeet::DESCARGA.cerrojo);
        parakeet::DESCARGA.estado.bajando = true;
    }
    parakeet::bajar_modelos([](std::string_view, const Json&) {});
    std::lock_guard g(parakeet::DESCARGA.cerrojo);
    return !parakeet::DESCARGA.estado.error;
}

[[noreturn]] void bajar_los_modelos() {
    for (;;) {
        decir("va modelo completo");
        if (!bajar_una_vez()) morir("la descarga falló");
        decir("hecho modelo completo");
        decir("va modelo borrado");
        parakeet::modelos_borrar([](std::string_view, const Json&) {});
        decir("hecho modelo borrado");
    }
}


// One run in a child of its own, so that each death costs a fork and not a whole program start.
void correr(int vuelta) {
    auto d = datos::abrir();
    if (!d) morir("no se pudo abrir el almacén: " + d.error().cadena());
    auto estado = estado::AppState::nuevo(*d);
    if (!estado) morir(estado.error().cadena());
    main::Gestionados g;
    g.estado = *estado;
    g.app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    g.notas = notas::crear(notas::entorno_del_programa(g.app, g.estado, [] {}));
    g.llamadas = llamadas::crear(llamadas::entorno_del_programa(g.app, *d));
    decir("listo");
    std::thread([] { escribir_los_ganchos(); }).detach();
    std::thread([] { bajar_los_modelos(); }).detach();
    escribir_el_almacen(g, vuelta);
}

// A line of standard input without stdio, whose buffer a child would inherit.
std::optional<std::string> leer_linea() {
    std::string l;
    for (char c;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return l;
        l.push_back(c);
    }
}

}  // namespace

// Stays single-threaded: every run is a fork.
int main(int argc, char** argv) {
    if (argc != 3) morir("uso: kuvo_escritor HUB CARPETA_DE_MODELOS");
    parakeet::Entorno entorno;
    entorno.modelos = escritor::MODELOS;
    entorno.hub = argv[1];
    entorno.base = std::filesystem::path(argv[2]);
    parakeet::poner_entorno(std::move(entorno));
    while (auto orden = leer_linea()) {
        const bool descarga = *orden == "una-descarga";
        const int vuelta = std::atoi(orden->c_str());
        const pid_t hijo = ::fork();
        if (hijo < 0) morir("sin fork");
        if (hijo == 0) {
            ::close(0);
            if (descarga) std::_Exit(bajar_una_vez() ? 0 : 1);
            correr(vuelta);
        }
        decir("hijo " + std::to_string(hijo));
        int estado = 0;
        while (::waitpid(hijo, &estado, 0) < 0 && errno == EINTR) {
        }
        decir("fin " + *orden + " " + std::to_string(estado));
    }
    return 0;
}
