#include "app/main/arranque.hpp"
#include "app/main/preparar.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/clima.hpp"
#include "app/estado/estado.hpp"
#include "app/paneles/fondos.hpp"
#include "app/registro.hpp"
#include "app/web.hpp"
#include "app/win.hpp"
#include "comun/diag.hpp"
#include "plataforma/webview/aplicacion.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/portapapeles.hpp"
#include "sistema/registro.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::main {

namespace {

// The log writer's end, for vaciar_registro.
struct Escritor {
    std::mutex cerrojo;
    std::condition_variable cambio;
    bool activo = false;
    bool terminado = false;
    int original = -1;  // a copy of the error stream the process was started with, -1 for none
    int parar = -1;     // write end of the writer's wake-up pipe, -1 for none
};

Escritor& escritor() {
    static Escritor e;
    return e;
}

bool valido(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

void cerrar(int fd) {
    if (fd >= 0) ::close(fd);
}

// Without SIGPIPE's default action a writer whose reader is gone gets an error instead of killing
// the process; a handler (unlike SIG_IGN) is not passed on to programs we start.
void sin_sigpipe() {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &sa, nullptr);
}

// A descriptor left closed by whoever started us would be reused by the next open(), and the log
// file could end up being the error stream itself.
void ocupar_descriptores_cerrados() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (valido(fd)) continue;
        int n = ::open("/dev/null", O_RDWR);
        if (n >= 0 && n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
}

}  // namespace

void rotar_registros(const std::filesystem::path& carpeta) {
    std::error_code ec;
    std::filesystem::rename(carpeta / "registro.log", carpeta / "registro-anterior.log", ec);
}

bool redirigir_stderr(const std::filesystem::path& carpeta) {
    bool con_stderr = valido(STDERR_FILENO);
    ocupar_descriptores_cerrados();

    auto ruta = carpeta / "registro.log";
    int archivo = registro::abrir_archivo(ruta);
    if (archivo < 0) return false;

    int heredado = con_stderr ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    int original = heredado >= 0 ? ::fcntl(heredado, F_DUPFD_CLOEXEC, 3) : -1;
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) {
        cerrar(archivo);
        cerrar(heredado);
        cerrar(original);
        return false;
    }
    // The web processes inherit the error stream and outlive our end of it: the writer is told
    // to stop instead of waiting for the pipe to close. Without this pipe it waits (bounded).
    int parar[2] = {-1, -1};
    if (::pipe2(parar, O_CLOEXEC) != 0) parar[0] = parar[1] = -1;
    // The write end stays the error stream for the rest of the run; programs we start inherit it.
    if (::dup2(tubo[1], STDERR_FILENO) < 0) {
        cerrar(archivo);
        cerrar(heredado);
        cerrar(original);
        cerrar(tubo[0]);
        cerrar(tubo[1]);
        cerrar(parar[0]);
        cerrar(parar[1]);
        return false;
    }
    ::close(tubo[1]);

    registro::Arranque a;
    a.heredado = heredado;
    a.ruta = ruta;
    a.lectura = tubo[0];
    a.archivo = archivo;
    a.parar = parar[0];
    Escritor& e = escritor();
    try {
        std::thread([a] {
            registro::copiar_stderr(a);
            Escritor& e = escritor();
            std::lock_guard g(e.cerrojo);
            e.terminado = true;
            e.cambio.notify_all();
        }).detach();
    } catch (const std::system_error& x) {
        // Nobody would read the pipe: give the error stream back before saying why we stop.
        if (original >= 0) ::dup2(original, STDERR_FILENO);
        diag::linea("kuvo", std::string("no se pudo iniciar el registro: ") + x.what());
        std::exit(101);
    }
    std::lock_guard g(e.cerrojo);
    e.activo = true;
    e.original = original;
    e.parar = parar[1];
    return true;
}

void vaciar_registro() {
    Escritor& e = escritor();
    std::unique_lock g(e.cerrojo);
    if (!e.activo) return;
    e.activo = false;
    // Replacing descriptor 2 closes our write end of the pipe; everything written through it before
    // is in the pipe by now, and the stop tells the writer to take that and end.
    int destino = e.original >= 0 ? e.original : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (destino < 0) return;
    ::dup2(destino, STDERR_FILENO);
    ::close(destino);
    e.original = -1;
    if (e.parar >= 0) {
        while (::write(e.parar, "x", 1) < 0 && errno == EINTR) {
        }
        ::close(e.parar);
        e.parar = -1;
    }
    e.cambio.wait_for(g, std::chrono::seconds(2), [&] { return e.terminado; });
}

void terminar_en_orden(int codigo) {
    if (!estado::terminar(std::chrono::milliseconds(1500))) diag::linea("kuvo", "algunos hilos no terminaron a tiempo");
    vaciar_registro();
    std::_Exit(codigo);
}

Resultado<std::shared_ptr<datos::Datos>> abrir_datos() {
    auto d = datos::abrir();
    if (d) return d;
    diag::linea("No pude abrir los datos de Kuvo (" + d.error().cadena() + "); esta vez no se guardará nada.");
    return datos::abrir_en_memoria();
}

namespace {

std::shared_ptr<estado::AppState> construir_base() {
    auto datos = abrir_datos();
    if (!datos) {
        diag::linea("SQLite en memoria: " + datos.error().cadena());
        return nullptr;
    }
    auto estado = estado::AppState::nuevo(*datos);
    if (!estado) {
        diag::linea("kuvo", "no se pudo crear el estado de la aplicación: " + estado.error().cadena());
        return nullptr;
    }
    // The store behind the registry helpers, and the clipboard history's clean-up and watcher
    // (which finds the clipboard once GTK runs).
    sistema::registro::usar_datos((*estado)->datos);
    portapapeles::iniciar((*estado)->datos);
    return *estado;
}

}  // namespace

std::future<std::shared_ptr<estado::AppState>> empezar_base() {
    try {
        return std::async(std::launch::async, construir_base);
    } catch (const std::system_error&) {
        std::promise<std::shared_ptr<estado::AppState>> listo;
        listo.set_value(construir_base());
        return listo.get_future();
    }
}

void destinos_de_prueba() {
    if (!std::getenv("KUVO_PRUEBA")) return;
    auto variable = [](const char* nombre) -> const char* {
        const char* v = std::getenv(nombre);
        return v && *v ? v : nullptr;
    };
    clima::destinos_de_prueba();
    paneles::destino_de_prueba_bing();
    auto direcciones = web::direcciones();
    if (const char* v = variable("KUVO_TAVILY")) direcciones.tavily = v;
    if (const char* v = variable("KUVO_YOUTUBE")) direcciones.youtube = v;
    web::poner_direcciones(std::move(direcciones));
}

int arrancar(std::span<char* const> argumentos) {
    plataforma::webview::preparar_entorno();
    sin_sigpipe();
    auto carpeta = sistema::carpeta_de_datos();
    rotar_registros(carpeta);
    redirigir_stderr(carpeta);
    win::quitar_modo_eficiencia();
    win::ajustar_memoria();
    destinos_de_prueba();

    int codigo = ejecutar_aplicacion(empezar_base(), argumentos);
    vaciar_registro();
    return codigo;
}

}  // namespace kuvo::main
