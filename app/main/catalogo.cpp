// The commands the pages can call: arguments, mode, declared state and body. A command whose body
// is not part of the program yet has none here and answers that it is not available.

#include "app/agenda/agenda.hpp"
#include "app/ajustes.hpp"
#include "app/entorno.hpp"
#include "app/animo.hpp"
#include "app/claude/ajustes.hpp"
#include "app/claude/sesiones.hpp"
#include "app/claude/ventana.hpp"
#include "app/claves.hpp"
#include "app/clima.hpp"
#include "app/confirmar.hpp"
#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/main/despacho.hpp"
#include "app/main/preparar.hpp"
#include "app/notas/notas.hpp"
#include "app/paneles/controles.hpp"
#include "app/paneles/fondos.hpp"
#include "app/paneles/lanzador.hpp"
#include "app/paneles/medios.hpp"
#include "app/paneles/portapapeles.hpp"
#include "app/parakeet/parakeet.hpp"
#include "app/registro.hpp"
#include "app/rodear/rodear.hpp"
#include "app/soltar/soltar.hpp"
#include "app/voz/voz.hpp"
#include "app/web.hpp"
#include "app/win.hpp"
#include "comun/diag.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/shell.hpp"
#include "sistema/bluetooth.hpp"
#include "sistema/datos/agenda.hpp"
#include "sistema/datos/notas.hpp"
#include "sistema/energia.hpp"
#include "sistema/paginas_ajustes.hpp"
#include "sistema/portapapeles.hpp"
#include "sistema/recursos.hpp"

namespace kuvo::main {

namespace {

// Turns a result that carries no value into a command's reply. An error is moved through with its
// text, while success becomes a default `Json`, which is null, so the page receives `null`.
Resultado<Json> nada(Resultado<void> r) {
    if (!r) return fallo(std::move(r.error()));
    return Json();
}

// The answer of a body that finds, at call time, that something it looks up by itself is not
// there. For the handles that a row declares, `leer_parametros` has its own rejection.
Resultado<Json> no_disponible() { return fallo(std::string(SIN_PROGRAMA)); }

// Events to every window; a failed emission is ignored.
ajustes::Emisor emisor(const Entrada& e) {
    // The app handle is copied into the lambda, so the emitter does not depend on `e`, which lives
    // only as long as the call. The handle is used without a test: a command that builds an
    // emitter has to declare `app` in its row, because that is what makes `leer_parametros` refuse
    // the call when there is none.
    return [app = e.app](std::string_view evento, const Json& carga) { app->emitir(evento, json::escribir(carga)); };
}

// The number given to `arg` is the position in the row's parameter list, and its type must be the
// one that the row's `Tipo` is read into. Here `color` is a `texto` and comes first, so it is a
// `std::string` at 0. Reordering a row without its body would mix the arguments up.
Resultado<Json> ajustes_color(const Entrada& e) {
    return nada(ajustes::ajustes_color(emisor(e), *e.estado->datos, e.arg<std::string>(0)));
}

// `lugar_o_nada` lets the page leave the key out or send null; either way the settings get an
// empty optional instead of a rejection. The cache is emptied through a callback, so
// `ajustes::ajustes_lugar` controls the moment at which it happens.
Resultado<Json> ajustes_lugar(const Entrada& e) {
    // The weather of the old place must not be served for the new one.
    return nada(ajustes::ajustes_lugar(emisor(e), *e.estado->datos, e.opcional<ajustes::Lugar>(0),
                                       [] { clima::vaciar_cache(); }));
}

// Deleting everything reaches the voice, the recordings, the models and Claude's hooks.
Resultado<Json> ajustes_borrar_todo(const Entrada& e) {
    // The row declares only `app`, so `e.estado` is empty here and the state is looked up
    // directly. When it is missing, the command stops before any callback is built and nothing has
    // been deleted.
    auto estado = estado_de_la_app();
    if (!estado) return no_disponible();
    ajustes::Colaboradores c;
    c.reabrir_registro = [] { registro::REABRIR_REGISTRO = true; };
    c.borrar_modelos = [app = e.app] { parakeet::modelos_borrar(parakeet::emisor_de(app)); };
    // The voice is looked up when the callback runs, not when it is built, and without one the
    // callback does nothing.
    c.reiniciar_voz = [] {
        if (auto v = voz_de_la_app()) v->reiniciar();
    };
    auto [notas, llamadas] = notas_y_llamadas();
    // The two recording questions are set only when their part exists; otherwise the callback
    // stays empty. For calls, `grabando` returns a value that may be empty, and only whether it
    // holds something is passed on.
    if (notas) c.nota_grabando = [notas] { return notas::grabando(*notas); };
    if (llamadas) c.llamada_grabando = [llamadas] { return llamadas::grabando(*llamadas).has_value(); };
    c.quitar_ganchos = [] { (void)claude::claude_desconectar(); };
    c.borrar_paginas = [app = e.app] {
        // A failure is written to the diagnostics and goes no further, because the callback
        // returns nothing.
        if (!app->borrar_datos_de_paginas()) diag::linea("borrar todo", "no se pudieron vaciar los datos de las páginas");
    };
    c.olvidar_permisos = [] { entorno::olvidar_permisos(); };
    c.emitir = emisor(e);
    return nada(ajustes::ajustes_borrar_todo(*estado->datos, c));
}

Resultado<Json> modelos_estado(const Entrada&) { return parakeet::modelos_estado(); }

Resultado<Json> modelos_descargar(const Entrada& e) {
    parakeet::modelos_descargar(emisor(e));
    return Json();
}

Resultado<Json> modelos_cancelar(const Entrada&) {
    parakeet::modelos_cancelar();
    return Json();
}

Resultado<Json> modelos_borrar(const Entrada& e) {
    parakeet::modelos_borrar(emisor(e));
    return Json();
}

// In test mode the island never takes the keyboard focus.
Resultado<Json> isla_foco(const Entrada&) {
    // Leaves before the lookups, so under test the command answers null even when there is no app,
    // state or desktop.
    if (en_pruebas()) return Json();
    auto aplicacion = app();
    auto estado = estado_de_la_app();
    auto escritorio = plataforma::escritorio::actual();
    // All three are dereferenced just below, so a single missing one turns the call into a
    // rejection.
    if (!aplicacion || !estado || !escritorio) return no_disponible();
    isla::tomar_foco(*aplicacion, *estado, *escritorio);
    return Json();
}

Resultado<Json> isla_soltar_foco(const Entrada&) {
    auto estado = estado_de_la_app();
    auto escritorio = plataforma::escritorio::actual();
    if (!estado || !escritorio) return no_disponible();
    isla::devolver_foco(*estado, *escritorio);
    return Json();
}

Resultado<Json> isla_zona(const Entrada& e) {
    // The order is x, y, w, h, as in the row. Each is read as a double, so whole numbers are
    // accepted as well, and all four keys are required: a call with only `x`, `y` and `w` is
    // rejected before this body runs.
    isla::poner_zona(e.arg<double>(0), e.arg<double>(1), e.arg<double>(2), e.arg<double>(3));
    return Json();
}

// A click on the island's N or Y; nothing when no question is open.
Resultado<Json> confirmar_responder(const Entrada& e) {
    confirmar::responder(confirmar::manos_del_programa(e.app, e.voz), e.arg<bool>(0));
    return Json();
}

Resultado<Json> isla_panel_abierto(const Entrada& e) {
    // The flag is stored before the keys are refreshed, so `actualizar_teclas` runs with the new
    // value in place. In the opposite order it would run while the flag still held the previous
    // one.
    isla::PANEL_ABIERTO.store(e.arg<bool>(0));
    confirmar::actualizar_teclas();
    return Json();
}

// What plays and the audio devices: until the desktop's media and sound sources are set, nothing
// plays and the rest is not available.
Resultado<Json> isla_musica(const Entrada&) { return paneles::isla_musica(SIN_PROGRAMA); }

Resultado<Json> media_now(const Entrada&) { return paneles::media_now(); }

Resultado<Json> media_cmd(const Entrada& e) { return paneles::media_cmd(e.arg<std::string>(0), SIN_PROGRAMA); }

Resultado<Json> audio_list(const Entrada&) { return paneles::audio_list(SIN_PROGRAMA); }

Resultado<Json> audio_default(const Entrada& e) { return paneles::audio_default(e.arg<std::string>(0), SIN_PROGRAMA); }

// The island asks every 5 s while it shows; the light reading is taken before the mood's lock.
Resultado<Json> equipo_animo(const Entrada&) { return animo::a_json(animo::leer_animo(recursos::lectura_rapida())); }

Resultado<Json> resources_now(const Entrada&) { return recursos::a_json(recursos::instantanea()); }

// The focus goes back to the window that was in front before anything else happens.
Resultado<Json> power_action(const Entrada& e) {
    // The row declares only `app`, so the state is looked up here. Returning the focus is
    // optional: without a state or a desktop it is skipped and the power action still runs.
    auto estado = estado_de_la_app();
    auto escritorio = plataforma::escritorio::actual();
    if (estado && escritorio) isla::devolver_foco(*estado, *escritorio);
    return nada(controles::energia(e.arg<std::string>(0)));
}

// The Controls panel: each body runs on the blocking pool.
Resultado<Json> controls_state(const Entrada&) { return paneles::estado_controles(); }

Resultado<Json> controls_toggle(const Entrada& e) {
    return nada(paneles::cambiar_control(e.arg<std::string>(0), e.arg<bool>(1)));
}

Resultado<Json> controls_volume(const Entrada& e) {
    // Both keys are optional and independent, so the page can send `muted` alone and `value`
    // arrives empty, or the other way round. What an empty one means is settled in
    // `paneles::controls_volume`.
    return nada(paneles::controls_volume(e.opcional<double>(0), e.opcional<bool>(1)));
}

Resultado<Json> brightness_get(const Entrada&) { return paneles::brightness_get(); }

Resultado<Json> brightness_set(const Entrada& e) { return nada(paneles::brightness_set(e.arg<double>(0))); }

Resultado<Json> night_strength(const Entrada& e) { return paneles::night_strength(e.opcional<double>(0)); }

Resultado<Json> wifi_list(const Entrada& e) { return paneles::lista_wifi(e.arg<bool>(0)); }

// The password goes only to the network service: never into a line or an error.
Resultado<Json> wifi_connect(const Entrada& e) {
    // A missing or null `password` becomes an empty optional, so a call with only `ssid` is valid.
    // The outcome goes through `controles::a_json` instead of `nada`, so it can tell the page more
    // than null.
    return controles::a_json(controles::conectar_wifi(e.arg<std::string>(0), e.opcional<std::string>(1)));
}

Resultado<Json> wifi_disconnect(const Entrada&) { return nada(controles::desconectar_wifi()); }

Resultado<Json> wifi_forget(const Entrada& e) { return nada(controles::olvidar_wifi(e.arg<std::string>(0))); }

Resultado<Json> bt_list(const Entrada&) { return paneles::lista_bluetooth(); }

Resultado<Json> bt_scan(const Entrada& e) { return nada(controles::buscar_bluetooth(e.arg<bool>(0))); }

Resultado<Json> bt_pair(const Entrada& e) {
    // `palabra_emparejar` takes the whole outcome of the pairing and builds the reply from it;
    // `bt_connect` does the same with `palabra_conectar`. Wrapping either in `nada` would lose
    // that answer.
    return paneles::palabra_emparejar(controles::emparejar_bluetooth(e.arg<std::string>(0)));
}

Resultado<Json> bt_connect(const Entrada& e) {
    return paneles::palabra_conectar(controles::conectar_bluetooth(e.arg<std::string>(0), e.arg<bool>(1)));
}

Resultado<Json> open_external(const Entrada& e) {
    // The target is not examined here. `abrir_externo` gets it together with three actions, and it
    // is up to that function which of them run and when.
    paneles::Abridores a;
    a.devolver_foco = [] {
        auto estado = estado_de_la_app();
        auto escritorio = plataforma::escritorio::actual();
        if (estado && escritorio) isla::devolver_foco(*estado, *escritorio);
    };
    a.abrir_web = [](std::string_view d) { return win::abrir(d); };
    a.abrir_ajustes = [](std::string_view pagina) { return apps::abrir_ajustes(pagina); };
    return nada(paneles::abrir_externo(e.arg<std::string>(0), a));
}

// The launcher: lists, ranking and files on the blocking pool, the star on the event loop.
Resultado<Json> apps_home(const Entrada& e) {
    return paneles::inicio_apps(*e.estado->datos, paneles::sistema_del_programa());
}

Resultado<Json> apps_search(const Entrada& e) {
    return paneles::buscar_apps(*e.estado->datos, e.arg<std::string>(0), paneles::sistema_del_programa());
}

Resultado<Json> files_search(const Entrada& e) {
    return paneles::buscar_en_archivos(e.arg<std::string>(0), paneles::sistema_del_programa());
}

Resultado<Json> app_icons(const Entrada& e) { return paneles::iconos_de(e.arg<std::vector<Item>>(0)); }

Resultado<Json> app_star(const Entrada& e) {
    auto r = paneles::alternar_favorita(*e.estado->datos, e.arg<std::string>(0));
    if (!r) return fallo(std::move(r.error()));
    return Json(*r);
}

Resultado<Json> launcher_open(const Entrada& e) {
    return nada(paneles::abrir_del_lanzador(paneles::manos_del_lanzador(e.app, e.estado), e.arg<std::string>(0),
                                            e.arg<std::string>(1), e.opcional<std::string>(2)));
}

Resultado<Json> tarea_marcar(const Entrada& e) {
    return nada(datos::marcar_tarea(*e.estado->datos, e.arg<std::int64_t>(0), e.arg<bool>(1)));
}

Resultado<Json> tarea_borrar(const Entrada& e) { return nada(datos::borrar_tarea(*e.estado->datos, e.arg<std::int64_t>(0))); }

Resultado<Json> today_data(const Entrada& e) { return agenda::today_data(*e.estado->datos, reloj_del_sistema().pared()); }

Resultado<Json> cita_marcar(const Entrada& e) {
    return agenda::cita_marcar(*e.estado->datos, e.arg<std::int64_t>(0), e.arg<bool>(1));
}

Resultado<Json> tarea_anadir(const Entrada& e) {
    return agenda::tarea_anadir(*e.estado->datos, e.arg<std::string>(0), reloj_del_sistema().pared());
}

Resultado<Json> notas_lista(const Entrada& e) { return notas::notas_lista(*e.estado->datos, e.arg<std::string>(0)); }

Resultado<Json> notas_leer(const Entrada& e) { return notas::notas_leer(*e.estado->datos, e.arg<std::int64_t>(0)); }

Resultado<Json> notas_borrar(const Entrada& e) {
    // The deletion also receives what `grabando` reports about a call at this moment, so that a
    // running recording can be taken into account. Both handles are dereferenced, hence the two
    // states in the row.
    return nada(notas::notas_borrar(*e.notas, e.arg<std::int64_t>(0), llamadas::grabando(*e.llamadas)));
}

// The note's whole text on the clipboard; the dispatcher runs this body on the blocking pool.
Resultado<Json> notas_copiar(const Entrada& e) {
    // Three outcomes are kept apart: the read itself fails and its error is passed on, the read
    // works but there is no note with that id, or the note is there. The outer test covers the
    // first and the inner one the second, and both must come before the double dereference that
    // takes the text.
    auto nota = datos::leer_nota(*e.estado->datos, e.arg<std::int64_t>(0));
    if (!nota) return fallo(std::move(nota.error()));
    if (!*nota) return fallo("esa nota ya no está");
    return nada(portapapeles::Contenido{portapapeles::Texto{std::move((*nota)->texto)}}.copiar());
}

// The voice notes first, then the calls, one after the other on the blocking pool.
void notas_reintentar(const Entrada& e, Listo listo) {
    // The reply waits for both passes: `listo` is called from the completion callback, not when
    // the work is queued. That callback ignores the result it receives and answers null. The
    // handles are copied into the work because `e` may be gone by the time the pool runs it.
    estado::bloqueante(
        [n = e.notas, l = e.llamadas] {
            notas::procesar_pendientes(*n);
            if (l) llamadas::procesar_pendientes(*l);
        },
        [listo = std::move(listo)](Resultado<void>) { listo(Json()); });
}

void notas_prueba(const Entrada& e, Listo listo) {
    // The path is read out of `e` before the work is queued, since `e` is only valid during this
    // call. On success the reply is the id; an error reaches `listo` as it is, because the work
    // already returns `Resultado<Json>`.
    estado::bloqueante([n = e.notas, ruta = e.arg<std::string>(0)]() -> Resultado<Json> {
        auto id = notas::notas_prueba(n, ruta, en_pruebas());
        if (!id) return std::unexpected(std::move(id.error()));
        return Json(*id);
    }, std::move(listo));
}

Resultado<Json> llamada_estado(const Entrada& e) { return llamadas::estado(*e.llamadas); }

Resultado<Json> llamada_empezar(const Entrada& e) { return nada(llamadas::empezar(e.llamadas)); }

Resultado<Json> llamada_terminar(const Entrada& e) {
    llamadas::terminar(e.llamadas);
    return Json();
}

// The voice commands answer null or their rejection text.
voz::AlResolver a_nulo(Listo listo) {
    // Makes the callback that the voice functions expect out of `listo`. Nothing is answered here:
    // the reply goes out when the voice calls it, and `Unica` in the dispatcher discards a second
    // one.
    return [listo = std::move(listo)](Resultado<void> r) { listo(nada(std::move(r))); };
}

void voz_escribir(const Entrada& e, Listo listo) {
    voz::voz_escribir(e.voz, e.arg<std::string>(0), a_nulo(std::move(listo)));
}

void ajustes_voz(const Entrada& e, Listo listo) {
    voz::ajustes_voz(e.voz, emisor(e), e.arg<std::string>(0), a_nulo(std::move(listo)));
}

void voz_guardar_clave(const Entrada& e, Listo listo) {
    voz::voz_guardar_clave(e.voz, e.arg<std::string>(0), a_nulo(std::move(listo)));
}

Resultado<Json> voz_activar_microfono(const Entrada&) { return nada(voz::voz_activar_microfono()); }

void voz_prueba_audio(const Entrada& e, Listo listo) {
    // `en_pruebas()` is handed over instead of being tested here, so the decision on what to do
    // outside test mode lies with `voz::voz_prueba_audio`; `rodear_prueba` and `soltar_prueba`
    // follow the same pattern.
    voz::voz_prueba_audio(e.voz, e.arg<std::string>(0), en_pruebas(), a_nulo(std::move(listo)));
}

// Replays a circled region from a picture file and a stroke.
void rodear_prueba(const Entrada& e, Listo listo) {
    std::vector<rodear::Punto> puntos;
    // The dispatcher has its own `Punto`, so the stroke is rebuilt point by point in the type the
    // circling code takes, with its order kept. A `puntos` of `[[10, 20], [30, 40]]` gives `{10,
    // 20}` and then `{30, 40}`.
    for (const auto& [x, y] : e.arg<std::vector<Punto>>(1)) puntos.push_back({x, y});
    rodear::rodear_prueba(rodear::manos_del_programa(e.app, voz_de_la_app(), plataforma::escritorio::actual()),
                          e.arg<std::string>(0), std::move(puntos), en_pruebas(),
                          [listo = std::move(listo)](Resultado<void> r) { listo(nada(std::move(r))); });
}

// Files dropped without a drag: "suelta" and the hand-over.
Resultado<Json> soltar_prueba(const Entrada& e) {
    auto manos = soltar::manos_del_programa(e.app, voz_de_la_app(), plataforma::escritorio::actual());
    return nada(soltar::soltar_prueba(manos, e.arg<std::vector<std::string>>(0), en_pruebas()));
}

}  // namespace

// The table is built on the first call, with the thread-safe start of a local static, and lives
// until the program ends. The dispatcher keeps pointers to the rows and views of their names, and
// tasks hold references to them, so the vector must not change once built; the const reference
// keeps callers from doing so.
const std::vector<Comando>& catalogo() {
    using enum Modo;
    using enum Tipo;
    using enum Declara;
    // A row holds the name, the mode, the states to fetch, the parameters in positional order, the
    // direct body and the asynchronous body. Synchronous and blocking rows fill the fifth place
    // and omit the last; asynchronous ones put `{}` in the fifth, as `clima_buscar` does, and
    // their function in the sixth. If the place its mode reads is empty, the command answers that
    // it has no body. Inside this function a bare `app` or `estado` means the `Declara` value, not
    // the function or the namespace.
    static const std::vector<Comando> comandos = {
        {"isla_foco", sincrono, {app}, {}, isla_foco},
        {"isla_soltar_foco", sincrono, {app}, {}, isla_soltar_foco},
        {"isla_zona", sincrono, {}, {{"x", numero}, {"y", numero}, {"w", numero}, {"h", numero}}, isla_zona},
        {"isla_panel_abierto", sincrono, {}, {{"abierto", bandera}}, isla_panel_abierto},
        {"isla_musica", bloqueante, {}, {}, isla_musica},
        {"ajustes_leer", sincrono, {estado}, {}, ajustes::ajustes_leer},
        {"ajustes_color", sincrono, {app, estado}, {{"color", texto}}, ajustes_color},
        {"ajustes_lugar", sincrono, {app, estado}, {{"lugar", lugar_o_nada}}, ajustes_lugar},
        {"clima_buscar", asincrono, {estado}, {{"texto", texto}}, {}, clima::clima_buscar},
        {"voz_hay_clave", sincrono, {}, {}, claves::voz_hay_clave},
        {"web_hay_clave", sincrono, {}, {}, claves::web_hay_clave},
        {"web_guardar_clave", asincrono, {estado}, {{"clave", texto}}, {}, web::web_guardar_clave},
        {"ajustes_borrar_todo", bloqueante, {app}, {}, ajustes_borrar_todo},
        {"tarea_marcar", sincrono, {estado}, {{"id", entero}, {"hecha", bandera}}, tarea_marcar},
        {"tarea_borrar", sincrono, {estado}, {{"id", entero}}, tarea_borrar},
        {"modelos_estado", sincrono, {}, {}, modelos_estado},
        {"modelos_descargar", sincrono, {app}, {}, modelos_descargar},
        {"modelos_cancelar", sincrono, {}, {}, modelos_cancelar},
        {"modelos_borrar", sincrono, {app}, {}, modelos_borrar},
        {"voz_escribir", asincrono, {voz}, {{"texto", texto}}, {}, voz_escribir},
        {"ajustes_voz", asincrono, {app, estado, voz}, {{"nombre", texto}}, {}, ajustes_voz},
        {"voz_guardar_clave", asincrono, {voz}, {{"clave", texto}}, {}, voz_guardar_clave},
        {"voz_activar_microfono", bloqueante, {}, {}, voz_activar_microfono},
        {"voz_prueba_audio", asincrono, {voz}, {{"ruta", texto}}, {}, voz_prueba_audio},
        {"confirmar_responder", sincrono, {app, voz}, {{"si", bandera}}, confirmar_responder},
        {"open_external", bloqueante, {app}, {{"target", texto}}, open_external},
        {"today_data", sincrono, {estado}, {}, today_data},
        {"cita_marcar", sincrono, {estado}, {{"id", entero}, {"hecha", bandera}}, cita_marcar},
        {"tarea_anadir", sincrono, {estado}, {{"texto", texto}}, tarea_anadir},
        {"weather_now", asincrono, {estado}, {}, {}, clima::weather_now},
        {"clip_list", sincrono, {estado}, {}, paneles::clip_list},
        {"clip_full", sincrono, {estado}, {{"id", entero}}, paneles::clip_full},
        {"clip_thumb", bloqueante, {estado}, {{"id", entero}}, paneles::clip_thumb},
        {"clip_copy", bloqueante, {estado}, {{"ids", enteros}}, paneles::clip_copy},
        {"clip_paste", bloqueante, {app, estado}, {{"ids", enteros}}, paneles::clip_paste},
        {"clip_pin", sincrono, {estado}, {{"ids", enteros}, {"pin", bandera}}, paneles::clip_pin},
        {"clip_remove", sincrono, {estado}, {{"ids", enteros}}, paneles::clip_remove},
        {"clip_clear", sincrono, {estado}, {}, paneles::clip_clear},
        {"clip_settings", sincrono, {estado}, {{"keep", cuenta_o_nada}, {"history", bandera_o_nada}}, paneles::clip_settings},
        {"apps_home", bloqueante, {estado}, {}, apps_home},
        {"apps_search", bloqueante, {estado}, {{"query", texto}}, apps_search},
        {"files_search", bloqueante, {}, {{"query", texto}}, files_search},
        {"app_icons", bloqueante, {}, {{"items", items}}, app_icons},
        {"app_star", sincrono, {estado}, {{"id", texto}}, app_star},
        {"launcher_open", bloqueante, {app, estado}, {{"kind", texto}, {"id", texto}, {"nombre", texto_o_nada}},
         launcher_open},
        {"controls_state", bloqueante, {}, {}, controls_state},
        {"controls_toggle", bloqueante, {}, {{"key", texto}, {"on", bandera}}, controls_toggle},
        {"controls_volume", bloqueante, {}, {{"value", numero_o_nada}, {"muted", bandera_o_nada}}, controls_volume},
        {"brightness_get", bloqueante, {}, {}, brightness_get},
        {"brightness_set", bloqueante, {}, {{"value", numero}}, brightness_set},
        {"night_strength", bloqueante, {}, {{"value", numero_o_nada}}, night_strength},
        {"wifi_list", bloqueante, {}, {{"scan", bandera}}, wifi_list},
        {"wifi_connect", bloqueante, {}, {{"ssid", texto}, {"password", texto_o_nada}}, wifi_connect},
        {"wifi_disconnect", bloqueante, {}, {}, wifi_disconnect},
        {"wifi_forget", bloqueante, {}, {{"ssid", texto}}, wifi_forget},
        {"bt_list", bloqueante, {}, {}, bt_list},
        {"bt_scan", bloqueante, {}, {{"on", bandera}}, bt_scan},
        {"bt_pair", bloqueante, {}, {{"id", texto}}, bt_pair},
        {"bt_connect", bloqueante, {}, {{"id", texto}, {"on", bandera}}, bt_connect},
        {"audio_list", bloqueante, {}, {}, audio_list},
        {"audio_default", bloqueante, {}, {{"id", texto}}, audio_default},
        {"media_now", bloqueante, {}, {}, media_now},
        {"media_cmd", bloqueante, {}, {{"cmd", texto}}, media_cmd},
        {"wall_list", bloqueante, {estado}, {{"source", texto}}, paneles::wall_list},
        {"wall_thumb", bloqueante, {}, {{"path", texto}}, paneles::wall_thumb},
        {"wall_apply", bloqueante, {}, {{"path", texto}}, paneles::wall_apply},
        {"wall_bing", asincrono, {estado}, {}, {}, paneles::wall_bing},
        {"wall_pick_folder", bloqueante, {estado}, {}, paneles::wall_pick_folder},
        {"wall_open_folder", bloqueante, {app, estado}, {}, paneles::wall_open_folder},
        {"resources_now", bloqueante, {}, {}, resources_now},
        {"power_action", bloqueante, {app}, {{"key", texto}}, power_action},
        {"equipo_animo", bloqueante, {}, {}, equipo_animo},
        {"notas_lista", sincrono, {estado}, {{"consulta", texto}}, notas_lista},
        {"notas_leer", sincrono, {estado}, {{"id", entero}}, notas_leer},
        {"notas_borrar", sincrono, {notas, llamadas}, {{"id", entero}}, notas_borrar},
        {"notas_copiar", bloqueante, {estado}, {{"id", entero}}, notas_copiar},
        {"notas_reintentar", asincrono, {notas, llamadas}, {}, {}, notas_reintentar},
        {"notas_prueba", asincrono, {notas}, {{"ruta", texto}}, {}, notas_prueba},
        {"llamada_estado", sincrono, {llamadas}, {}, llamada_estado},
        {"llamada_empezar", bloqueante, {llamadas}, {}, llamada_empezar},
        {"llamada_terminar", sincrono, {llamadas}, {}, llamada_terminar},
        {"rodear_prueba", asincrono, {app}, {{"imagen", texto}, {"puntos", puntos}}, {}, rodear_prueba},
        {"soltar_prueba", sincrono, {app}, {{"rutas", textos}}, soltar_prueba},
        {"claude_conexion", sincrono, {}, {}, [](const Entrada&) -> Resultado<Json> { return claude::claude_conexion(); }},
        {"claude_conectar", sincrono, {}, {}, [](const Entrada&) { return claude::claude_conectar(); }},
        {"claude_desconectar", sincrono, {}, {}, [](const Entrada&) { return claude::claude_desconectar(); }},
        {"claude_estado", sincrono, {app}, {},
         [](const Entrada&) -> Resultado<Json> {
             claude::emitir_estado(*claude::puente());
             return Json();
         }},
        {"claude_mostrar", sincrono, {}, {},
         [](const Entrada&) -> Resultado<Json> {
             claude::claude_mostrar();
             return Json();
         }},
        {"claude_permiso", sincrono, {app}, {{"id", sin_signo}, {"permitir", bandera}},
         [](const Entrada& e) -> Resultado<Json> {
             // The id is read as `sin_signo`, so the full range of 64 unsigned bits is accepted,
             // where `entero` would refuse anything above 9223372036854775807. The type asked for
             // has to be `std::uint64_t` to match.
             claude::claude_permiso(*claude::puente(), e.arg<std::uint64_t>(0), e.arg<bool>(1));
             return Json();
         }},
        {"claude_responder", sincrono, {app}, {{"id", sin_signo}, {"respuestas", respuestas}},
         [](const Entrada& e) -> Resultado<Json> {
             // `respuestas` is passed on as raw JSON. The dispatcher has only checked that it is
             // an object, so its keys and values arrive here in whatever form the page sent.
             claude::claude_responder(*claude::puente(), e.arg<std::uint64_t>(0), e.arg<Json>(1));
             return Json();
         }},
    };
    return comandos;
}

}  // namespace kuvo::main
