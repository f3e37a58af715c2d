// The pipe server: a Unix socket served on the runtime, one task per hook process.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstring>

#include "app/claude/canal.hpp"
#include "app/claude/sesiones.hpp"
#include "app/estado/asio.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo::claude {

namespace {

using Local = asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;

// Twice the hook's own input limit (MAXIMO_ENTRADA, 1 MiB), which leaves room for the envelope and
// for escapes.
constexpr std::size_t MAXIMO_MENSAJE = 2 * 1024 * 1024;
constexpr auto PLAZO_MENSAJE = std::chrono::seconds(10);
// Below the hook's default plazo_permiso of 110 s, so the server gives up first and the hook sees
// the connection close instead of running out of time itself.
constexpr auto PLAZO_PERMISO = std::chrono::seconds(105);

void linea(std::string_view texto) { diag::linea("claude", texto); }

// Reads errno, so call it right after the failing call and before ::close, which may change it.
std::string del_sistema() { return std::strerror(errno); }

// The socket's folder: ours, a folder, nobody else let in.
bool carpeta_propia(const std::string& carpeta) {
    // An existing folder is no failure here; the checks below decide whether it will do. Only the
    // last component is created, so the parent must exist.
    if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR even
    // when it points to a folder of ours.
    if (::lstat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // Any bit for group or others makes the folder be closed again: 0755 & 077 is 055, so chmod
    // sets 0700, and a failure there refuses the folder.
    return (st.st_mode & 077) == 0 || ::chmod(carpeta.c_str(), 0700) == 0;
}

// Listens on `ruta`, unless a live server already does. A socket file that nobody answers on is a
// leftover of a copy that ended, and goes.
std::optional<int> escuchar(const std::string& ruta, std::string& error) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // ">=" keeps a byte for the final NUL, which the memcpy below copies with its "+ 1". With the
    // 108 bytes Linux gives sun_path, the longest path accepted is 107.
    if (ruta.size() >= sizeof a.sun_path) {
        error = "la ruta es demasiado larga";
        return std::nullopt;
    }
    std::memcpy(a.sun_path, ruta.c_str(), ruta.size() + 1);
    if (!carpeta_propia(std::filesystem::path(ruta).parent_path().string())) {
        error = "la carpeta del canal no es propia";
        return std::nullopt;
    }
    // The probe is non-blocking so that a live server with a full queue answers EAGAIN at once
    // instead of holding up the start. That answer counts as "served" below.
    int sonda = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sonda < 0) {
        error = del_sistema();
        return std::nullopt;
    }
    const int r = ::connect(sonda, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // Saved before ::close can overwrite it; it means something only when r is not 0.
    const int e = errno;
    ::close(sonda);
    if (r == 0 || e == EAGAIN) {
        error = "otra copia de Kuvo ya lo atiende";
        return std::nullopt;
    }
    // Refused means that the file exists but nobody listens; bind would fail on it with
    // EADDRINUSE. After other errors, such as a missing file, nothing is removed.
    if (e == ECONNREFUSED) ::unlink(ruta.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = del_sistema();
        return std::nullopt;
    }
    // The mode is set between bind and listen: until listen runs, connections are refused, so
    // nobody gets in before the file is 0600.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::chmod(ruta.c_str(), 0600) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        error = del_sistema();
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// The message line: up to the first line feed or the end of the stream, at most 2 MiB.
estado::Tarea<std::optional<std::string>> leer_mensaje(Local::socket& s) {
    std::string datos;
    asio::steady_timer plazo(s.get_executor(), PLAZO_MENSAJE);
    // The first to finish wins and the other is cancelled. as_tuple hands errors back as values;
    // if the read threw instead, "||" would go on waiting for the timer.
    auto r = co_await (asio::async_read_until(s, asio::dynamic_buffer(datos, MAXIMO_MENSAJE), '\n',
                                              asio::as_tuple(asio::use_awaitable)) ||
                       plazo.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 1) co_return std::nullopt;  // a silent client holds nothing for long
    auto [ec, n] = std::get<0>(r);
    // The end of the stream is a valid end of message, with or without a line feed. not_found
    // means the buffer filled up without one; what was read then goes to the parser as it stands.
    if (ec && ec != asio::error::eof && ec != asio::error::not_found) co_return std::nullopt;
    // A read may bring bytes beyond the delimiter. n counts up to and including the line feed, so
    // "{}\nxyz" gives n = 3 and "xyz" is dropped.
    if (!ec) datos.resize(n);
    co_return datos;
}

// Registers a mailbox under a new id, shows the request, then waits for the answer, the deadline
// or the hook's end. `s` and `datos` are references into the frame of atender_evento, which stays
// alive because it awaits this coroutine.
estado::Tarea<void> pedir_permiso(std::shared_ptr<Puente> p, Local::socket& s, const Json& datos) {
    const std::uint64_t id = p->siguiente_id.fetch_add(1);
    estado::Cola<RespuestaPermiso> buzon;
    {
        std::lock_guard g(p->cerrojo_pendientes);
        // Registered before the request is shown, so that even an immediate answer finds its
        // entry. responder calls this with cerrojo_pendientes held, so it must not take that lock.
        p->pendientes[id] = [buzon](RespuestaPermiso r) { return buzon.enviar(std::move(r)); };
    }
    const auto& c = p->colaboradores;
    // Called with the lock released: a callback that asks hay_pendientes takes the same mutex and
    // would otherwise deadlock.
    if (c.pendientes_cambiaron) c.pendientes_cambiaron();

    Json icono = nullptr;
    if (c.icono) {
        // The first icon lookup can block, so it goes through bloqueante instead of running in
        // this coroutine. `i` is the outcome of that call and `*i` the icon, which may itself be
        // none.
        auto i = co_await estado::bloqueante([f = c.icono] { return f(); });
        if (i && *i) icono = **i;
    }
    const bool con_preguntas = json::texto(datos, "tool_name") == "AskUserQuestion";
    const Json lista = con_preguntas ? preguntas(json::campo(datos, "tool_input")) : Json(nullptr);
    const auto que = que_quiere(datos);

    Json carga = Json::object();
    carga["id"] = id;
    carga["titulo"] = que.titulo;
    carga["detalle"] = que.detalle;
    carga["proyecto"] = proyecto_de(datos);
    carga["icono"] = icono;
    carga["preguntas"] = lista;
    if (c.emitir) c.emitir("claude-permiso", carga);

    // Claude's words reach the model only quoted, after they are made safe.
    const bool delante = c.claude_delante && c.claude_delante();
    // voz_ocupada is called last, once the callbacks are known to be set and Claude is not in
    // front.
    if (!delante && c.voz_ocupada && c.decir_aviso && c.texto_de_fuera && !c.voz_ocupada()) {
        std::string aviso;
        if (lista.is_array() && !lista.empty()) {
            const Json& q = lista[0]["pregunta"];
            aviso = "Claude te pregunta: «" + (q.is_string() ? c.texto_de_fuera(q.get<std::string>()) : std::string()) +
                    "». Tienes las opciones en la isla.";
        } else {
            aviso = c.texto_de_fuera(que.titulo) + " y necesita tu permiso: lo tienes en la isla.";
        }
        estado::lanzar([decir = c.decir_aviso, aviso] {
            decir("[Sistema] Dile al usuario en una frase corta, con tus palabras: " + aviso +
                  " No contestes tú por él ni llames a ninguna herramienta.");
        });
    }

    // The deadline starts here, after the icon lookup, so that lookup adds to the time the hook
    // sees.
    asio::steady_timer limite(s.get_executor(), PLAZO_PERMISO);
    char byte = 0;
    // Index 0 is the answer, 1 the deadline, 2 the hook's side. The one-byte read is there to
    // notice the hook closing its end, which completes it with an error value; a byte received
    // ends the wait as well.
    auto r = co_await (buzon.recibir() || limite.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                       s.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable)));
    std::optional<RespuestaPermiso> respuesta;
    if (r.index() == 0) respuesta = std::move(std::get<0>(r));

    {
        // After an answer responder has already removed the entry and this does nothing; otherwise
        // it makes a late click find no request. Since deliveries run under this lock, none is in
        // progress when the mailbox is closed below.
        std::lock_guard g(p->cerrojo_pendientes);
        p->pendientes.erase(id);
    }
    buzon.cerrar();
    if (c.pendientes_cambiaron) c.pendientes_cambiaron();
    // Sent for every outcome, before the answer is written, so the windows learn of the end even
    // when nobody answered.
    if (c.emitir) c.emitir("claude-permiso-fin", Json{{"id", id}});
    if (!respuesta) co_return;
    const std::string texto = linea_de_respuesta(*respuesta) + "\n";
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(texto), asio::as_tuple(asio::use_awaitable));
    if (ec || n != texto.size()) linea("no pude contestar al gancho: " + ec.message());
}

// Owns the socket, which closes when this coroutine ends. `datos` is used across the wait for the
// user, so `mensaje` has to stay in this frame until then.
estado::Tarea<void> atender_evento(std::shared_ptr<Puente> p, Local::socket s) {
    // Another user's client could make us read any file it names: only our own is heard.
    if (usuario_del_otro(s.native_handle()) != ::getuid()) {
        linea("conexión de otro usuario rechazada");
        co_return;
    }
    auto bruto = co_await leer_mensaje(s);
    if (!bruto) {
        linea("no pude leer el aviso");
        co_return;
    }
    // A repair that changes anything shows that the bytes were not valid UTF-8; the message is
    // then dropped, not used in its repaired form.
    if (texto::reparar_utf8(*bruto) != *bruto) {
        linea("el aviso no es UTF-8");
        co_return;
    }
    auto mensaje = json::leer(texto::recortar(*bruto));
    if (!mensaje) {
        linea("aviso ilegible: " + mensaje.error().mensaje);
        co_return;
    }
    const std::string evento = json::texto(*mensaje, "evento");
    const Json& datos = json::campo(*mensaje, "datos");
    if (evento != "PreToolUse") linea(evento + " " + json::texto(datos, "tool_name"));
    // Runs for permission requests too, so the session already shows as waiting before the request
    // appears. For other events the work ends here and the connection closes.
    despachar_evento(*p, evento, datos);
    if (evento == "PermissionRequest") co_await pedir_permiso(p, s, datos);
}

estado::Tarea<void> servir(std::shared_ptr<Puente> p, std::shared_ptr<Local::acceptor> aceptador) {
    for (;;) {
        auto [ec, s] = co_await aceptador->async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // These two mean that the acceptor was cancelled or closed, so the loop ends. Other
            // errors, such as running out of descriptors, can repeat at once, and the pause below
            // keeps them from spinning.
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
            linea("no pude aceptar una conexión: " + ec.message());
            asio::steady_timer pausa(aceptador->get_executor(), std::chrono::milliseconds(100));
            co_await pausa.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Each connection gets its own task, so a request waiting for the user does not stop new
        // ones from being accepted.
        estado::lanzar(atender_evento(p, std::move(s)));
    }
}

}  // namespace

bool iniciar_en(std::shared_ptr<Puente> p, const std::string& ruta) {
    std::string error;
    auto fd = escuchar(ruta, error);
    if (!fd) {
        linea("no pude abrir el canal: " + error);
        return false;
    }
    auto aceptador = std::make_shared<Local::acceptor>(estado::runtime());
    boost::system::error_code ec;
    // On success the acceptor owns the descriptor and closes it; on failure it is still ours to
    // close.
    aceptador->assign(Local(), *fd, ec);
    if (ec) {
        ::close(*fd);
        linea("no pude abrir el canal: " + ec.message());
        return false;
    }
    estado::lanzar(servir(std::move(p), std::move(aceptador)));
    return true;
}

void iniciar(std::shared_ptr<Puente> p) { iniciar_en(std::move(p), ruta_del_canal().string()); }

}  // namespace kuvo::claude
