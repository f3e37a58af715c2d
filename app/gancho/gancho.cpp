/*
 * Matches keyboard events against the tables in TECLADO() and turns a hit into a job for another
 * thread, so a slow handler does not hold up the keys. arrancar_hilos publishes the job queue
 * first and then starts the threads. bucle_gancho waits for events and asks procesar_tecla whether
 * to swallow them; that copies the action out of the table and queues it, and ejecutar_trabajos
 * runs it. Code that changes the tables must call avisar_cambio afterwards, so that the hook takes
 * the new keys. CERROJO_GLOBAL guards two shared pointers and is held just long enough to copy or
 * set them.
 */
#include "app/gancho/gancho.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "app/estado/estado.hpp"
#include "comun/diag.hpp"
#include "plataforma/sesion.hpp"

namespace kuvo::gancho {

namespace tk = plataforma::teclado;

Accion accion(std::function<void(bool)> f) {
    return std::make_shared<const std::function<void(bool)>>(std::move(f));
}

Teclado& TECLADO() {
    static Teclado* t = new Teclado();  // never dropped: threads use it until the process ends
    return *t;
}

// The guard `condicion` is not consulted here: confirmation keys are listed whether or not it
// holds, and procesar_tecla tests it per press. Order counts, because bucle_gancho compares this
// list with the previous one.
std::vector<tk::Agarre> agarres(Teclado& t) {
    std::lock_guard g(t.cerrojo);
    std::vector<tk::Agarre> v;
    for (const auto& a : t.atajos) v.push_back({a.tecla, a.modificadores});
    for (const auto& c : t.teclas_confirmar) {
        v.push_back({c.tecla, 0});
        v.push_back({c.tecla, SHIFT});
    }
    return v;
}

namespace {

std::mutex CERROJO_GLOBAL;
std::shared_ptr<ColaTrabajos> TRABAJOS;       // none until the keyboard starts
std::shared_ptr<tk::Teclado> TECLADO_GANCHO;  // the keyboard the hook thread waits on

// A modifier's own press never matches a table; modifiers count through the event's mask alone.
bool es_modificador(std::uint32_t vk) {
    return (vk >= 0x10 && vk <= 0x12) || vk == 0x5B || vk == 0x5C || (vk >= 0xA0 && vk <= 0xA5);
}

// The job holds its own reference to the action, so the table entry may be replaced before the job
// runs.
Trabajo llamar(Accion a, bool soltado) {
    return [a = std::move(a), soltado] { (*a)(soltado); };
}

}  // namespace

// Wakes the keyboard from a copied pointer, after the global lock is released. Before the hook
// thread has published its keyboard this does nothing, and nothing is lost: that thread reads the
// tables when it starts.
void avisar_cambio() {
    std::shared_ptr<tk::Teclado> t;
    {
        std::lock_guard g(CERROJO_GLOBAL);
        t = TECLADO_GANCHO;
    }
    if (t) t->despertar();
}

// ---- Jobs ----

bool ColaTrabajos::enviar(Trabajo t) {
    {
        std::lock_guard g(cerrojo_);
        if (cerrada_) return false;
        trabajos_.push_back(std::move(t));
    }
    cambio_.notify_one();
    return true;
}

std::optional<Trabajo> ColaTrabajos::recibir() {
    std::unique_lock g(cerrojo_);
    // The condition is tested before sleeping and after each wake-up, so a job sent before the
    // wait is not missed. Closing with two jobs queued still hands out both; the third call
    // returns none.
    cambio_.wait(g, [&] { return cerrada_ || !trabajos_.empty(); });
    if (trabajos_.empty()) return std::nullopt;
    Trabajo t = std::move(trabajos_.front());
    trabajos_.pop_front();
    return t;
}

void ColaTrabajos::cerrar() {
    {
        std::lock_guard g(cerrojo_);
        cerrada_ = true;
    }
    cambio_.notify_all();
}

void encolar(Trabajo t) {
    std::shared_ptr<ColaTrabajos> cola;
    {
        std::lock_guard g(CERROJO_GLOBAL);
        cola = TRABAJOS;
    }
    if (cola) cola->enviar(std::move(t));
}

void ejecutar_trabajos(std::shared_ptr<ColaTrabajos> cola) {
    while (auto t = cola->recibir()) {
        try {
            (*t)();
        } catch (...) {
            // The failed job is abandoned; the next shortcut must still work.
        }
    }
}

// ---- The hook ----

bool procesar_tecla(Teclado& t, const tk::Evento& e, const Salidas& s) {
    // Injected events leave before any state is touched, so they neither fire a shortcut nor
    // produce a diagnostic line.
    if (e.inyectada) return false;
    const std::uint32_t vk = e.vk;
    bool tragada = false;
    std::unique_lock g(t.cerrojo);
    if (e.pulsada) {
        // A key held down repeats its press. The repeats are swallowed too, but queue no further
        // job until the release clears the entry.
        if (t.tragadas.contains(vk)) {
            tragada = true;
        } else if (!es_modificador(vk)) {
            const Mascara m = e.mascara;
            // Shift is allowed here, matching the two grabs agarres makes for each confirmation
            // key.
            if (!(m & (CTRL | ALT | WIN))) {
                auto c = std::find_if(t.teclas_confirmar.begin(), t.teclas_confirmar.end(),
                                      [&](const TeclaConfirmar& x) { return x.tecla == vk; });
                // The guard runs with the table's lock held, so it must not take that lock itself.
                // No guard counts as satisfied; when it says no, the key can still match a tap
                // shortcut below.
                if (c != t.teclas_confirmar.end() && (!t.condicion || (*t.condicion)())) {
                    t.tragadas.insert(vk);
                    // Copied before unlocking: once the lock is gone another thread may change the
                    // vector and invalidate `c`.
                    Accion a = c->accion;
                    g.unlock();
                    s.encolar(llamar(std::move(a), false));
                    tragada = true;
                }
            }
            // Also keeps this search from running after a confirmation hit, when the lock has
            // already been released.
            if (!tragada) {
                auto a = std::find_if(t.atajos.begin(), t.atajos.end(),
                                      [&](const AtajoTecla& x) { return x.tecla == vk && x.modificadores == m; });
                if (a != t.atajos.end()) {
                    t.tragadas.insert(vk);
                    // The release action is fixed at the press, so replacing the tables while the
                    // key is down still gives the old action its release. Confirmation keys are
                    // not added here and get only the press call.
                    t.al_soltar.emplace_back(vk, a->accion);
                    Accion ac = a->accion;
                    g.unlock();
                    if (s.enviar_tecla) s.enviar_tecla();
                    s.encolar(llamar(std::move(ac), false));
                    tragada = true;
                }
            }
        }
    } else {
        if (t.tragadas.erase(vk)) tragada = true;
        // Matched by key alone, since the modifiers may go up first: Win+T down, Win up, T up
        // still delivers the release.
        auto p = std::find_if(t.al_soltar.begin(), t.al_soltar.end(), [&](const auto& x) { return x.first == vk; });
        if (p != t.al_soltar.end()) {
            Accion a = std::move(p->second);
            t.al_soltar.erase(p);
            // Queued with the table's lock still held, so `encolar` must not come back for that
            // lock.
            s.encolar(llamar(std::move(a), true));
        }
    }
    if (g.owns_lock()) g.unlock();
    if (modo_prueba_teclas())
        registrar(linea_tecla(vk, e.pulsada, s.mascara_ahora ? s.mascara_ahora() : e.mascara, tragada));
    return tragada;
}

void enviar_tecla() {
    if (auto t = tk::actual()) t->tecla_muda();
}

namespace {

// Letters and digits have codes equal to their characters: 0x54 with WIN gives "Win+T". For
// function keys, 0x7C - 0x6F = 13 gives "F13"; other codes are shown in hexadecimal.
std::string nombre_de(const tk::Agarre& a) {
    std::string s;
    if (a.modificadores & CTRL) s += "Ctrl+";
    if (a.modificadores & SHIFT) s += "Shift+";
    if (a.modificadores & ALT) s += "Alt+";
    if (a.modificadores & WIN) s += "Win+";
    char b[16];
    if ((a.vk >= 0x30 && a.vk <= 0x39) || (a.vk >= 0x41 && a.vk <= 0x5A)) std::snprintf(b, sizeof b, "%c", static_cast<char>(a.vk));
    else if (a.vk >= 0x70 && a.vk <= 0x87) std::snprintf(b, sizeof b, "F%u", a.vk - 0x6F);
    else std::snprintf(b, sizeof b, "VK%X", a.vk);
    return s + b;
}

}  // namespace

void bucle_gancho(std::shared_ptr<tk::Teclado> teclado, std::promise<bool> listo) {
    if (!teclado) {
        listo.set_value(false);
        return;
    }
    {
        // Published before the tables are first read, so a change made during that read can
        // already wake this keyboard.
        std::lock_guard g(CERROJO_GLOBAL);
        TECLADO_GANCHO = teclado;
    }
    const Salidas salidas{
        [](Trabajo t) { encolar(std::move(t)); },
        [teclado] { teclado->tecla_muda(); },
        [teclado] { return tk::mascara_de(teclado->teclas()); },
    };
    std::optional<std::vector<tk::Agarre>> vigentes;
    std::vector<tk::Agarre> rechazados;
    // Takes the keys again only when the wanted list differs from the current one; the first call
    // always does, even with empty tables. A refused key is reported once while successive
    // attempts keep refusing it, and again if it was accepted in between.
    auto al_dia = [&] {
        auto quiero = agarres(TECLADO());
        if (vigentes && quiero == *vigentes) return;
        auto malos = teclado->agarrar(quiero);
        for (const auto& m : malos)
            if (std::find(rechazados.begin(), rechazados.end(), m) == rechazados.end())
                diag::linea("gancho", "otro programa ya usa " + nombre_de(m) + "; ese atajo no funcionará");
        rechazados = std::move(malos);
        vigentes = std::move(quiero);
    };
    // Installed means the tables' keys are already taken when the starter hears of it.
    al_dia();
    listo.set_value(true);
    while (!estado::terminando()) {
        al_dia();
        auto e = teclado->esperar(std::chrono::milliseconds(2000));
        // No event simply leads back to al_dia, which picks up changed tables.
        if (!e) continue;
        bool tragar = false;
        if (e->vk != 0) {  // a key the program has no code for goes on untouched
            try {
                tragar = procesar_tecla(TECLADO(), *e, salidas);
            } catch (...) {
                tragar = false;  // a failing guard must not take the keyboard down with it
            }
        }
        // Every press gets an answer, including one without a code or one whose handling threw;
        // releases get none.
        if (e->pulsada) teclado->decidir(tragar);
    }
}

// ---- Diagnostics ----

namespace {

struct Diagnostico {
    std::mutex cerrojo;
    std::condition_variable cambio;
    std::deque<std::string> lineas;
    bool receptor = true;
    std::optional<Instante> inicio;
};

void escribir_registro(std::shared_ptr<Diagnostico> d) {
    const char* carpeta = std::getenv("XDG_RUNTIME_DIR");
    auto fd = abrir_registro(carpeta ? carpeta : "");
    if (!fd) {
        // Marking the receiver gone and emptying the queue under one lock keeps later lines from
        // piling up with no reader.
        std::lock_guard g(d->cerrojo);
        d->receptor = false;
        d->lineas.clear();
        return;
    }
    for (;;) {
        std::string linea;
        {
            // The lock covers only taking the line, so a slow write does not block the threads
            // calling registrar.
            std::unique_lock g(d->cerrojo);
            d->cambio.wait(g, [&] { return !d->lineas.empty(); });
            linea = std::move(d->lineas.front());
            d->lineas.pop_front();
        }
        linea += '\n';
        [[maybe_unused]] auto n = ::write(*fd, linea.data(), linea.size());
    }
}

// The writer thread starts with the first line recorded, once per process.
std::shared_ptr<Diagnostico> diagnostico() {
    static std::shared_ptr<Diagnostico> d = [] {
        auto nuevo = std::make_shared<Diagnostico>();
        std::thread(escribir_registro, nuevo).detach();
        return nuevo;
    }();
    return d;
}

}  // namespace

bool modo_prueba_teclas() {
    // Read once; changing the variable later has no effect, and only the exact value "1" turns
    // diagnostics on.
    static const bool activo = [] {
        const char* v = std::getenv("KUVO_KEYTEST");
        return v && std::strcmp(v, "1") == 0;
    }();
    return activo;
}

void registrar(std::string linea) {
    if (!modo_prueba_teclas()) return;
    auto d = diagnostico();
    {
        std::lock_guard g(d->cerrojo);
        if (!d->receptor) return;
        auto ahora = std::chrono::steady_clock::now();
        // The first line sets the zero, so it is stamped 0.000. Taking the time under the lock
        // keeps the queued lines in time order.
        if (!d->inicio) d->inicio = ahora;
        d->lineas.push_back(sello(std::chrono::duration<double>(ahora - *d->inicio).count()) + " " + linea);
    }
    d->cambio.notify_one();
}

std::string sello(double segundos) {
    char b[64];
    std::snprintf(b, sizeof b, "%9.3f", segundos);
    return b;
}

std::string linea_tecla(std::uint32_t vk, bool pulsada, Mascara mods, bool tragada) {
    char b[96];
    std::snprintf(b, sizeof b, "vk=%02X %s mods=%X take=%s", vk, pulsada ? "down" : "up", static_cast<unsigned>(mods),
                  tragada ? "true" : "false");
    return b;
}

Resultado<int> abrir_registro(const std::string& carpeta) {
    if (carpeta.empty() || carpeta.front() != '/')
        return fallo("no hay carpeta de ejecución del usuario (XDG_RUNTIME_DIR)");
    const std::string ruta = carpeta + "/kuvo-keyhook.log";
    // No link followed, and no wait on a pipe planted under the name.
    int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return fallo("no se pudo abrir " + ruta + ": " + std::strerror(errno));
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file examined is the one that will be
    // written.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return fallo(ruta + " no es un archivo propio");
    }
    // The mode given to open applies only to a newly created file. An existing one with 0644 has
    // 044 left after the mask and is narrowed to 0600.
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
        ::close(fd);
        return fallo("no se pudo proteger " + ruta);
    }
    // Non-blocking mode was wanted only for the opening; the writer then uses ordinary blocking
    // writes.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// ---- Start ----

bool arrancar_hilos(const std::vector<tk::AtajoDelEscritorio>& del_escritorio) {
    static std::once_flag una;
    static bool instalado = false;
    // Callers arriving during the first start wait for it to finish and then read the same result.
    std::call_once(una, [&] {
        auto teclado = tk::actual();
        if (!teclado) {
            auto r = tk::del_sistema(plataforma::sesion::actual(), del_escritorio);
            if (r) {
                teclado = *r;
                // Makes this keyboard the one enviar_tecla finds through tk::actual.
                tk::usar(teclado);
            } else {
                diag::linea("No se pudo instalar el gancho de teclado: " + r.error().mensaje);
            }
        }
        auto cola = std::make_shared<ColaTrabajos>();
        {
            // Must precede the hook thread: encolar drops jobs while there is no queue.
            std::lock_guard g(CERROJO_GLOBAL);
            TRABAJOS = cola;
        }
        std::thread(ejecutar_trabajos, cola).detach();
        std::promise<bool> promesa;
        // The future has to be taken before the promise is moved into the thread. With no keyboard
        // the hook answers false at once, so the wait below does not run its full time.
        auto respuesta = promesa.get_future();
        std::thread(bucle_gancho, teclado, std::move(promesa)).detach();
        // Without a keyboard to read there is nothing to watch.
        if (teclado) std::thread(vigilar_atajos, teclado).detach();
        // Taking the keys is a few round trips to the X server, slow only on a loaded machine.
        instalado = respuesta.wait_for(std::chrono::seconds(15)) == std::future_status::ready && respuesta.get();
        // From here on the shortcuts' keys are the program's (a key pressed before went elsewhere).
        if (instalado) diag::linea("gancho", "atajos del teclado listos");
    });
    return instalado;
}

}  // namespace kuvo::gancho
