/*
 * Lists and acts on KWin's windows by way of one fixed script that KWin loads afresh for each
 * request. Scripts::pedir writes the script's file, puts the request in the shared Intercambio,
 * has KWin run the script, and waits. The script calls back over D-Bus: the handler exported in
 * scripts() gives it the request text and stores its answer, which wakes pedir. That handler must
 * run on another thread than the waiting one, or the wait would time out. Requests go one at a
 * time, since the exchange holds a single one.
 */
#include "plataforma/kwin.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "comun/json.hpp"
#include "comun/texto.hpp"
#include "plataforma/portal.hpp"

namespace kuvo::plataforma::kwin {

namespace {

using namespace std::chrono_literals;

// Bounds each script call to KWin and the wait for the answer separately, so a whole request can
// last longer than this.
constexpr std::chrono::milliseconds PLAZO = 3s;
// Windows past this count are dropped; the script lists the top of the stack first, so the lowest
// ones go.
constexpr std::size_t MAXIMO_DE_VENTANAS = 2000;
constexpr std::size_t MAXIMO_DE_TEXTO = 4096;

// Both the KWin 5 and the KWin 6 names are tried, so one script serves either.
constexpr std::string_view SCRIPT = R"js(// Kuvo: one request about the windows, asked of Kuvo and answered to Kuvo over D-Bus.
(function () {
    var SERVICIO = "dev.kuvo.app.Ventanas", RUTA = "/dev/kuvo/app/Ventanas", INTERFAZ = "dev.kuvo.app.Ventanas";
    function todas() {
        return typeof workspace.windowList === "function" ? workspace.windowList() : workspace.clientList();
    }
    function activa() {
        return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
    }
    function activar(w) {
        if (workspace.activeWindow !== undefined) workspace.activeWindow = w;
        else workspace.activeClient = w;
    }
    function id(w) { return String(w.internalId); }
    function normal(w) { return w.normalWindow && !w.skipTaskbar; }
    function maximizada(w) {
        var area = workspace.clientArea(KWin.MaximizeArea, w), g = w.frameGeometry;
        return g.width >= area.width && g.height >= area.height;
    }
    function describir(w) {
        return {
            id: id(w), titulo: String(w.caption), clase: String(w.resourceClass).toLowerCase(),
            pid: w.pid > 0 ? w.pid : null, x11: w.windowId > 0 ? w.windowId : 0, activa: w === activa(),
            minimizada: !!w.minimized, maximizada: maximizada(w)
        };
    }
    function atender(p) {
        var r = { n: p.n, ok: true };
        if (p.accion === "listar") {
            r.ventanas = workspace.stackingOrder.filter(normal).reverse().map(describir);
            return r;
        }
        if (p.accion === "escritorio") {
            if (workspace.showingDesktop !== undefined) workspace.showingDesktop = true;
            else workspace.slotToggleShowDesktop();
            return r;
        }
        var w = null;
        todas().forEach(function (x) { if (id(x) === p.id) w = x; });
        if (!w) return { n: p.n, ok: false, error: "no existe" };
        if (p.accion === "activar") { w.minimized = false; activar(w); }
        else if (p.accion === "cerrar") w.closeWindow();
        else if (p.accion === "minimizar") w.minimized = true;
        else if (p.accion === "maximizar") { w.minimized = false; w.setMaximize(true, true); }
        else if (p.accion === "restaurar") { w.minimized = false; w.setMaximize(false, false); }
        else return { n: p.n, ok: false, error: "acción desconocida" };
        return r;
    }
    callDBus(SERVICIO, RUTA, INTERFAZ, "Pedido", function (texto) {
        var p;
        try { p = JSON.parse(texto); } catch (e) { return; }
        if (!p || typeof p !== "object") return;
        var r;
        try { r = atender(p); } catch (e) { r = { n: p.n, ok: false, error: String(e) }; }
        callDBus(SERVICIO, RUTA, INTERFAZ, "Respuesta", JSON.stringify(r));
    });
})();
)js";

// Has to agree with the script's callDBus calls and with the handler in scripts(): Pedido takes
// nothing and returns the request's text, Respuesta takes the answer's text and returns nothing.
constexpr std::string_view XML = R"xml(<node><interface name="dev.kuvo.app.Ventanas">
<method name="Pedido"><arg type="s" direction="out"/></method>
<method name="Respuesta"><arg type="s" direction="in"/></method>
</interface></node>)xml";

const dbus::Destino DE_KWIN{"org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting"};

// These words are the ones the script's atender compares with p.accion, so a new Accion needs a
// branch there as well.
std::string_view nombre_de(Accion a) {
    switch (a) {
        case Accion::activar: return "activar";
        case Accion::cerrar: return "cerrar";
        case Accion::minimizar: return "minimizar";
        case Accion::maximizar: return "maximizar";
        case Accion::restaurar: return "restaurar";
    }
    // Reached only by a value outside the enum; the script matches no action with it and answers
    // ok: false.
    return "";
}

// The script's file, rewritten whole: KWin reads it by path, as the same user.
Resultado<std::string> escribir_script() {
    // An unset, empty or relative path is refused, so the file never lands under the current
    // directory.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || *run != '/') return fallo("no hay carpeta de ejecución del usuario (XDG_RUNTIME_DIR)");
    const std::filesystem::path carpeta = std::filesystem::path(run) / "dev.kuvo.app";
    ::mkdir(carpeta.c_str(), 0700);
    struct stat st {};
    // The mkdir result is not looked at because the folder usually exists already; this check
    // decides instead. lstat does not follow links, so a symbolic link in the folder's place fails
    // S_ISDIR.
    if (::lstat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fallo("la carpeta " + carpeta.string() + " no es del usuario");
    const auto ruta = carpeta / "kwin-ventanas.js";
    // The text goes to this second name and is then renamed over the real one, so KWin never reads
    // a half-written script.
    const auto temporal = carpeta / "kwin-ventanas.js.nuevo";
    ::unlink(temporal.c_str());
    // O_EXCL needs the name to be free, hence the unlink just before it, which clears what an
    // interrupted run left behind.
    int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fallo("no se pudo escribir el script de KWin");
    // A short write counts as a failure: a truncated script must not be renamed into place.
    bool ok = ::write(fd, SCRIPT.data(), SCRIPT.size()) == static_cast<ssize_t>(SCRIPT.size());
    // close comes first in the expression so that the descriptor is released even when the write
    // failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporal.c_str(), ruta.c_str()) != 0) {
        ::unlink(temporal.c_str());
        return fallo("no se pudo escribir el script de KWin");
    }
    return ruta.string();
}

// Repaired before it is cut, so that the cut works on well-formed UTF-8.
std::string texto_acotado(std::string s) { return texto::cortar(texto::reparar_utf8(s), MAXIMO_DE_TEXTO); }

// One window of the script's answer; none when it is not well formed.
std::optional<Ventana> ventana_de(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    const Json& id = json::campo(j, "id");
    const Json& titulo = json::campo(j, "titulo");
    const Json& clase = json::campo(j, "clase");
    // These three are required; the fields below fall back to their defaults when they are missing
    // or of the wrong type.
    if (!id.is_string() || !titulo.is_string() || !clase.is_string()) return std::nullopt;
    Ventana v;
    v.id = id.get<std::string>();
    // An overlong id is refused rather than cut, since a shortened one would match no window when
    // sent back in actuar.
    if (v.id.empty() || v.id.size() > 128) return std::nullopt;
    v.titulo = texto_acotado(titulo.get<std::string>());
    v.clase = texto_acotado(clase.get<std::string>());
    const Json& pid = json::campo(j, "pid");
    // Keeps the value within a 32-bit int: 2147483647 passes, 2147483648 does not. The script
    // sends null for an unknown pid, which leaves the optional empty.
    if (pid.is_number_integer() && pid.get<long long>() > 0 && pid.get<long long>() < (1LL << 31))
        v.pid = static_cast<int>(pid.get<long long>());
    const Json& x11 = json::campo(j, "x11");
    // X11 ids fit in 32 bits. The script's 0 for a window without one fails the first test and
    // leaves the default 0.
    if (x11.is_number_integer() && x11.get<long long>() > 0 && x11.get<long long>() <= 0xFFFFFFFFLL)
        v.x11 = static_cast<unsigned long>(x11.get<long long>());
    // A flag that is not a boolean reads as false, and the window is still listed.
    v.activa = json::campo(j, "activa").is_boolean() && json::campo(j, "activa").get<bool>();
    v.minimizada = json::campo(j, "minimizada").is_boolean() && json::campo(j, "minimizada").get<bool>();
    v.maximizada = json::campo(j, "maximizada").is_boolean() && json::campo(j, "maximizada").get<bool>();
    return v;
}

// The meeting point of pedir and the D-Bus handler. Both hold it through a shared_ptr, so a call
// that arrives while Scripts is being destroyed still finds it alive.
struct Intercambio {
    // Guards the fields below. It is never held across a bus call, because the handler needs it
    // while KWin is running the script.
    std::mutex m;
    std::condition_variable cv;
    std::string kwin;       // KWin's unique name: the only caller served
    std::string pedido;     // the request in course, as JSON text; empty when none
    // Number of the latest request; an answer must repeat it to be accepted.
    std::uint64_t numero = 0;
    // Filled by the handler and taken by pedir; having a value is the condition the wait looks
    // for.
    std::optional<Json> respuesta;
};

class Scripts final : public Kwin {
public:
    Scripts(dbus::ConexionPtr bus, dbus::Exportado exportado, std::shared_ptr<Intercambio> intercambio)
        : bus_(std::move(bus)), exportado_(std::move(exportado)), intercambio_(std::move(intercambio)) {}

    // Keeps the script's order, top of the stack first. One malformed window is skipped without
    // failing the whole list.
    Resultado<std::vector<Ventana>> ventanas() override {
        auto r = pedir({{"accion", "listar"}});
        if (!r) return std::unexpected(r.error());
        const Json& lista = json::campo(*r, "ventanas");
        if (!lista.is_array()) return fallo("KWin no dio la lista de ventanas");
        std::vector<Ventana> ventanas;
        for (const Json& j : lista) {
            if (ventanas.size() >= MAXIMO_DE_VENTANAS) break;
            if (auto v = ventana_de(j)) ventanas.push_back(std::move(*v));
        }
        return ventanas;
    }

    // The id travels as JSON data and the script compares it with each window's internalId. An id
    // that matches none comes back as ok: false, hence as an error here.
    Resultado<void> actuar(std::string_view id, Accion accion) override {
        auto r = pedir({{"accion", nombre_de(accion)}, {"id", std::string(id)}});
        if (!r) return std::unexpected(r.error());
        return {};
    }

    // Needs no id: the script handles this action before it looks for a window.
    Resultado<void> mostrar_escritorio() override {
        auto r = pedir({{"accion", "escritorio"}});
        if (!r) return std::unexpected(r.error());
        return {};
    }

private:
    // One request: the script is loaded, run, answers (or not, within the bound) and is unloaded.
    Resultado<Json> pedir(Json pedido) {
        // Held for the whole round trip, so a second caller waits its turn instead of overwriting
        // the request in course. The handler does not take this lock.
        std::lock_guard una(peticiones_);
        auto ruta = escribir_script();
        if (!ruta) return std::unexpected(ruta.error());
        // Asked again for each request, because a restarted KWin has a new unique name and the
        // handler compares callers with that name.
        auto dueno = dbus::llamar(*bus_, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                                  "GetNameOwner", dbus::Variante::tomar(g_variant_new("(s)", "org.kde.KWin")), "(s)");
        if (!dueno) return fallo(dueno.error().como_error("KWin no está"));
        const std::uint64_t n = ++contador_;
        // The script copies n into its answer. If the answer to request 6 arrives while 7 is in
        // course, the handler sees 6 != 7 and drops it.
        pedido["n"] = n;
        {
            // Caller, number and request change under one lock, so the handler cannot match a new
            // request with an old caller.
            std::lock_guard g(intercambio_->m);
            intercambio_->kwin = dbus::Variante::tomar(g_variant_get_child_value(dueno->get(), 0)).texto();
            intercambio_->numero = n;
            intercambio_->pedido = json::escribir(pedido);
            intercambio_->respuesta.reset();
        }
        // Process and request number keep the plugin name distinct, for example
        // kuvo-ventanas-4321-7; unloadScript uses the same name.
        const std::string complemento = "kuvo-ventanas-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        auto hecho = ejecutar(*ruta, complemento);
        std::optional<Json> respuesta;
        if (hecho) {
            std::unique_lock g(intercambio_->m);
            // The predicate is tested before sleeping, so an answer that came while ejecutar was
            // still in its call is not missed.
            intercambio_->cv.wait_for(g, PLAZO, [&] { return intercambio_->respuesta.has_value(); });
            respuesta = std::move(intercambio_->respuesta);
        }
        {
            // An empty request closes the door: from here on the handler refuses KWin's calls
            // until the next request is set.
            std::lock_guard g(intercambio_->m);
            intercambio_->pedido.clear();
            intercambio_->respuesta.reset();
        }
        (void)dbus::llamar(*bus_, DE_KWIN, "unloadScript", dbus::Variante::tomar(g_variant_new("(s)", complemento.c_str())),
                           nullptr, PLAZO);
        // Failures are reported only after the unload, so that a script that was loaded but could
        // not be started does not stay in KWin.
        if (!hecho) return std::unexpected(hecho.error());
        if (!respuesta) return fallo("KWin no contestó a tiempo");
        // An answer without a true ok is a failure; the script's own error text is not passed on.
        if (!json::campo(*respuesta, "ok").is_boolean() || !json::campo(*respuesta, "ok").get<bool>())
            return fallo("KWin no pudo hacerlo");
        return std::move(*respuesta);
    }

    // Loads the script and runs it: the object of a loaded script is /Scripting/ScriptN on recent
    // KWin and /N on older ones; failing both, every loaded script is started.
    Resultado<void> ejecutar(const std::string& ruta, const std::string& complemento) {
        auto cargado = dbus::llamar(*bus_, DE_KWIN, "loadScript",
                                    dbus::Variante::tomar(g_variant_new("(ss)", ruta.c_str(), complemento.c_str())),
                                    "(i)", PLAZO);
        if (!cargado) return fallo(cargado.error().como_error("KWin no cargó el script"));
        const int id = static_cast<int>(dbus::Variante::tomar(g_variant_get_child_value(cargado->get(), 0)).entero(-1));
        if (id < 0) return fallo("KWin no cargó el script");
        // For id 7 it tries /Scripting/Script7 and then /7, stopping at the first object that
        // accepts run.
        for (const std::string& objeto : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)})
            if (dbus::llamar(*bus_, {"org.kde.KWin", objeto, "org.kde.kwin.Script"}, "run", {}, nullptr, PLAZO))
                return {};
        if (auto r = dbus::llamar(*bus_, DE_KWIN, "start", {}, nullptr, PLAZO); !r)
            return fallo(r.error().como_error("KWin no ejecutó el script"));
        return {};
    }

    dbus::ConexionPtr bus_;
    // Declared after bus_, so it is destroyed before this object lets go of the connection.
    dbus::Exportado exportado_;
    std::shared_ptr<Intercambio> intercambio_;
    std::mutex peticiones_;
    // Changed only under peticiones_; the first request is number 1.
    std::uint64_t contador_ = 0;
};

// Swapped atomically: a caller that got the old implementation from actual() keeps it alive until
// it lets go of it.
std::atomic<std::shared_ptr<Kwin>> ACTUAL;

}  // namespace

std::string_view texto_del_script() { return SCRIPT; }

Resultado<std::shared_ptr<Kwin>> scripts(dbus::ConexionPtr bus) {
    auto de_sesion = portal::bus_o_sesion(std::move(bus));
    if (!de_sesion) return std::unexpected(de_sesion.error());
    bus = *de_sesion;
    auto intercambio = std::make_shared<Intercambio>();
    // The object is exported before the name is requested, so whoever finds the name finds the
    // object too. Until the first request the exchange has no caller name, and every call is
    // refused.
    auto exportado = dbus::exportar(bus, RUTA, XML, [intercambio](const dbus::LlamadaEntrante& l) {
        dbus::Respuesta r;
        std::lock_guard g(intercambio->m);
        // Only KWin, and only while a request is in course.
        if (intercambio->kwin.empty() || l.emisor != intercambio->kwin || intercambio->pedido.empty()) {
            r.error = "org.freedesktop.DBus.Error.AccessDenied";
            return r;
        }
        if (l.metodo == "Pedido") {
            r.valor = dbus::Variante::tomar(g_variant_new("(s)", intercambio->pedido.c_str()));
            return r;
        }
        const gchar* texto = nullptr;
        // The type is checked first because g_variant_get needs parameters that match its format.
        if (l.metodo != "Respuesta" || !g_variant_is_of_type(l.parametros.get(), G_VARIANT_TYPE("(s)"))) {
            r.error = "org.freedesktop.DBus.Error.UnknownMethod";
            return r;
        }
        // With &s the text still belongs to the parameters: it is not freed and is only read
        // during this call.
        g_variant_get(l.parametros.get(), "(&s)", &texto);
        auto j = json::leer(texto);
        // Unreadable JSON or another request's number is ignored without an error reply, and pedir
        // goes on waiting.
        if (j && j->is_object() && json::campo(*j, "n").is_number_unsigned() &&
            json::campo(*j, "n").get<std::uint64_t>() == intercambio->numero) {
            intercambio->respuesta = std::move(*j);
            intercambio->cv.notify_all();
        }
        return r;
    });
    if (!exportado) return std::unexpected(exportado.error().como_error("no se pudo servir a KWin"));
    // Flag 4 asks the bus not to queue: if another program owns the name, the reply says so at
    // once.
    auto nombre = dbus::llamar(*bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                               "RequestName",
                               dbus::Variante::tomar(g_variant_new("(su)", std::string(SERVICIO).c_str(), 4u)), "(u)");
    if (!nombre) return std::unexpected(nombre.error().como_error("no se pudo tomar el nombre para KWin"));
    const auto respuesta = dbus::Variante::tomar(g_variant_get_child_value(nombre->get(), 0)).entero();
    // 1: the name is ours now; 4: it already was.
    if (respuesta != 1 && respuesta != 4) return fallo("otro programa usa el nombre " + std::string(SERVICIO));
    return std::shared_ptr<Kwin>(std::make_shared<Scripts>(std::move(bus), std::move(*exportado), std::move(intercambio)));
}

std::shared_ptr<Kwin> actual() {
    return ACTUAL.load();
}

void usar(std::shared_ptr<Kwin> otro) {
    ACTUAL.store(std::move(otro));
}

}  // namespace kuvo::plataforma::kwin
