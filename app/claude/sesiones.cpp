/*
 * Turns hook events into the session state kept in Puente, and carries the user's answers back to
 * the requests that wait for them. despachar_evento picks the change for an event; a recorded or
 * removed session leads to emitir_estado, which rebuilds the whole list of working sessions.
 * claude_permiso and claude_responder look up a request by id in `pendientes` and call the
 * function left there by its coroutine. Sessions and pending requests have a mutex each, and
 * "claude-estado" and pendientes_cambiaron go out after it is released.
 */
#include "app/claude/sesiones.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "app/claude/avisos.hpp"
#include "app/claude/claude.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo::claude {

namespace {

// Applies to the detail of a permission request, since a command or a tool's whole input can be
// very long.
constexpr std::size_t MAXIMO_DETALLE = 600;

// Indent -1 keeps the text on one line, which the answer line needs because a line feed ends it.
// Invalid UTF-8 is replaced, where the default handler would throw.
std::string compacto(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The last component by the path rules: "\" and "/" separate, trailing separators and "." are
// ignored, and an empty path, a bare drive or root, or a final ".." has none.
std::optional<std::string> ultimo_componente(std::string_view ruta) {
    std::vector<std::string_view> partes;
    std::size_t i = 0;
    // Each pass takes the text up to the next separator and continues after it. "a/b" gives "a" at
    // 0 and "b" at 2, then i = 4 ends the loop; a trailing or doubled separator gives an empty
    // part, which is skipped.
    while (i <= ruta.size()) {
        std::size_t fin = ruta.find_first_of("\\/", i);
        if (fin == std::string_view::npos) fin = ruta.size();
        auto parte = ruta.substr(i, fin - i);
        if (!parte.empty() && parte != ".") partes.push_back(parte);
        i = fin + 1;
    }
    if (partes.empty()) return std::nullopt;
    auto ultima = partes.back();
    // ".." is not resolved against the part before it: "/a/b/.." gives none, not "a".
    if (ultima == "..") return std::nullopt;
    // "C:" alone is a drive, not a name.
    if (partes.size() == 1 && ultima.size() == 2 && ultima[1] == ':' && std::isalpha(static_cast<unsigned char>(ultima[0])))
        return std::nullopt;
    return std::string(ultima);
}

const Json& entrada_de(const Json& datos) { return json::campo(datos, "tool_input"); }

// A missing input gives empty text, where dumping it would show the word "null".
std::string detalle_json(const Json& tool_input) { return tool_input.is_null() ? std::string() : compacto(tool_input); }

}  // namespace

std::shared_ptr<Puente> puente() {
    static auto p = std::make_shared<Puente>();
    return p;
}

std::string nombre_de_archivo(const Json& tool_input, std::string_view miembro) {
    const Json& v = json::campo(tool_input, miembro);
    if (!v.is_string()) return {};
    const auto& ruta = v.get_ref<const std::string&>();
    // A path without a usable name, such as "/", is shown whole; proyecto_de falls back to
    // "Claude" instead.
    return ultimo_componente(ruta).value_or(ruta);
}

std::string proyecto_de(const Json& datos) {
    const Json& cwd = json::campo(datos, "cwd");
    if (!cwd.is_string()) return "Claude";
    return ultimo_componente(cwd.get_ref<const std::string&>()).value_or("Claude");
}

// Known tools show the one member that tells most, others their whole input as JSON. que_quiere
// builds titles from `texto` and strips the prefix "Usando ", so changing that word here changes
// those titles too.
Descripcion describir_herramienta(const Json& datos) {
    const Json& nombre = json::campo(datos, "tool_name");
    const Json& in = entrada_de(datos);
    if (!nombre.is_string()) return {"Usando una herramienta", detalle_json(in)};
    const auto& n = nombre.get_ref<const std::string&>();
    auto de = [&](std::string_view m) { return json::texto(in, m); };
    if (n == "Bash" || n == "PowerShell") return {"Ejecutando un comando", de("command")};
    if (n == "Read") return {"Leyendo " + nombre_de_archivo(in, "file_path"), de("file_path")};
    if (n == "Write") return {"Escribiendo " + nombre_de_archivo(in, "file_path"), de("file_path")};
    if (n == "Edit" || n == "MultiEdit") return {"Editando " + nombre_de_archivo(in, "file_path"), de("file_path")};
    if (n == "NotebookEdit") return {"Editando " + nombre_de_archivo(in, "notebook_path"), de("notebook_path")};
    if (n == "Grep" || n == "Glob") return {"Buscando en el código", de("pattern")};
    if (n == "Task" || n == "Agent") return {"Con un ayudante", de("description")};
    if (n == "WebFetch") return {"Mirando una web", de("url")};
    if (n == "WebSearch") return {"Buscando en internet", de("query")};
    if (n.starts_with("mcp__")) {
        // The first "__" after the prefix splits server from tool: "mcp__files__read_text" leaves
        // "files__read_text", cut at 5, and gives "Usando read_text (files)". Without a second
        // "__" the name falls through to the general case.
        const std::string_view resto = std::string_view(n).substr(5);
        if (auto corte = resto.find("__"); corte != std::string_view::npos)
            return {"Usando " + std::string(resto.substr(corte + 2)) + " (" + std::string(resto.substr(0, corte)) + ")",
                    detalle_json(in)};
    }
    return {"Usando " + n, detalle_json(in)};
}

void anotar_sesion(Puente& p, const std::string& id, const std::string& proyecto, std::optional<std::string> haciendo) {
    const Instante ahora = p.ahora();
    {
        std::lock_guard g(p.cerrojo_sesiones);
        // try_emplace leaves a known session as it was; the lines below then update it. A new one
        // starts with both times at `ahora`.
        auto [s, nueva] = p.sesiones.try_emplace(id, SesionClaude{proyecto, std::nullopt, ahora, ahora});
        // Must come before `haciendo` is overwritten, as it detects the step from idle to busy.
        // Busy at 10 s and on another tool at 12 s, a session keeps desde = 10; idle and then busy
        // again at 30 s, it gets 30.
        if (!s->second.haciendo && haciendo) s->second.desde = ahora;
        s->second.proyecto = proyecto;
        s->second.haciendo = std::move(haciendo);
        s->second.actualizada = ahora;
    }
    // Outside the block because emitir_estado locks the same mutex, which is not recursive.
    emitir_estado(p);
}

void quitar_sesion(Puente& p, const std::string& id) {
    {
        std::lock_guard g(p.cerrojo_sesiones);
        p.sesiones.erase(id);
    }
    emitir_estado(p);
}

void emitir_estado(Puente& p) {
    // Points into p.sesiones, so it may be used only while the lock is held; what the event needs
    // is copied to `trabajando` before that.
    std::vector<const SesionClaude*> activas;
    Json trabajando = Json::array();
    {
        std::lock_guard g(p.cerrojo_sesiones);
        const Instante ahora = p.ahora();
        std::erase_if(p.sesiones, [&](const auto& par) {
            const auto& a = par.second.actualizada;
            // duration_cast drops the fraction: 899.9 s counts as 899 and stays, 900 s goes.
            // Sessions expire only when this function runs, as it has no timer.
            return a <= ahora && std::chrono::duration_cast<std::chrono::seconds>(ahora - a).count() > 899;
        });
        for (const auto& [id, s] : p.sesiones)
            if (s.haciendo) activas.push_back(&s);
        // Longest at work first; sessions with the same start keep the map's order by id.
        std::stable_sort(activas.begin(), activas.end(), [](auto* a, auto* b) { return a->desde < b->desde; });
        for (const auto* s : activas) trabajando.push_back(Json{{"proyecto", s->proyecto}, {"haciendo", *s->haciendo}});
    }
    Json icono = nullptr;
    // Asked for after the lock is released, since the first lookup can block, and only when some
    // session is working.
    if (!trabajando.empty() && p.colaboradores.icono)
        if (auto i = p.colaboradores.icono()) icono = *i;
    // An empty list is sent as well, which is how the windows learn that nobody is working any
    // more.
    emitir(p, "claude-estado", Json{{"trabajando", std::move(trabajando)}, {"icono", std::move(icono)}});
}

QueQuiere que_quiere(const Json& datos) {
    const Json& nombre = json::campo(datos, "tool_name");
    const std::string n = nombre.is_string() ? nombre.get<std::string>() : std::string();
    const auto d = describir_herramienta(datos);
    std::string titulo;
    if (n == "Bash" || n == "PowerShell") titulo = "Claude quiere ejecutar un comando";
    else if (n == "Edit" || n == "MultiEdit" || n == "NotebookEdit") titulo = "Claude quiere editar un archivo";
    else if (n == "Read") titulo = "Claude quiere leer un archivo";
    else if (n == "Write") titulo = "Claude quiere escribir un archivo";
    else if (n == "WebFetch") titulo = "Claude quiere abrir una web";
    else if (n == "WebSearch") titulo = "Claude quiere buscar en internet";
    else {
        // For tools without a title of their own: "Usando read_text (files)" becomes "Claude
        // quiere read_text (files)". `t` is a view into d.texto, which is not moved from.
        std::string_view t = d.texto;
        while (t.starts_with("Usando ")) t.remove_prefix(7);
        titulo = "Claude quiere " + texto::minusculas(t);
    }
    return {std::move(titulo), texto::cortar(d.detalle, MAXIMO_DETALLE)};
}

Json preguntas(const Json& tool_input) {
    Json salida = Json::array();
    const Json& lista = json::campo(tool_input, "questions");
    // Kept across calls: leer_pregunta has to advance it, and its first empty result ends the
    // loop.
    std::size_t pos = 0;
    while (auto q = leer_pregunta(lista, pos)) salida.push_back(std::move(*q));
    return salida;
}

std::string linea_de_respuesta(const RespuestaPermiso& r) {
    // These two words are what respuesta_permiso in the hook accepts, so both sides must change
    // together. Chosen labels travel as an object instead, such as {"answers":{"Color?":"Red"}}.
    if (auto* p = std::get_if<Permitir>(&r)) return p->si ? "permitir" : "denegar";
    return compacto(Json{{"answers", std::get<Json>(r)}});
}

namespace {

void responder(Puente& p, std::uint64_t id, RespuestaPermiso r) {
    // Done first, so the keyboard goes back even when the request has already ended.
    if (p.colaboradores.devolver_foco) p.colaboradores.devolver_foco();
    EntregaRespuesta entrega;
    {
        std::lock_guard g(p.cerrojo_pendientes);
        auto e = p.pendientes.find(id);
        if (e == p.pendientes.end()) return;  // already ended: the answer is dropped
        // Taking the entry out under the lock lets one answer through per id; a second click finds
        // nothing.
        entrega = std::move(e->second);
        p.pendientes.erase(e);
        // Called with the lock held because pedir_permiso takes it before closing its mailbox, so
        // the answer cannot arrive in the middle of that.
        entrega(std::move(r));
    }
    // Needs the lock released, as the callback may ask hay_pendientes. It is skipped when no entry
    // was found, since nothing changed.
    if (p.colaboradores.pendientes_cambiaron) p.colaboradores.pendientes_cambiaron();
}

}  // namespace

void claude_permiso(Puente& p, std::uint64_t id, bool permitir) { responder(p, id, Permitir{permitir}); }

void claude_responder(Puente& p, std::uint64_t id, const Json& respuestas) { responder(p, id, respuestas); }

bool hay_pendientes(Puente& p) {
    std::lock_guard g(p.cerrojo_pendientes);
    return !p.pendientes.empty();
}

// Events with other names change nothing. For PermissionRequest only the status is set here;
// pedir_permiso does the asking and waiting afterwards.
void despachar_evento(Puente& p, std::string_view evento, const Json& datos) {
    const std::string id = json::texto(datos, "session_id");
    const std::string proyecto = proyecto_de(datos);
    if (evento == "SessionStart") anotar_sesion(p, id, proyecto, std::nullopt);
    else if (evento == "UserPromptSubmit") anotar_sesion(p, id, proyecto, "Pensando");
    else if (evento == "PreToolUse") anotar_sesion(p, id, proyecto, describir_herramienta(datos).texto);
    else if (evento == "PermissionRequest") anotar_sesion(p, id, proyecto, "Esperando tu respuesta");
    else if (evento == "Notification") aviso_de_notificacion(p, datos);
    else if (evento == "Stop") al_terminar(p, id, proyecto, datos);
    else if (evento == "SessionEnd") quitar_sesion(p, id);
}

void emitir(Puente& p, std::string_view evento, const Json& carga) {
    if (p.colaboradores.emitir) p.colaboradores.emitir(evento, carga);
}

}  // namespace kuvo::claude
