/*
 * Turns calls and events into the texts that cross between page and native side. A page's invoke()
 * posts JSON that leer_llamada() checks and splits; respuesta_ok() or respuesta_error() builds the
 * reply, whose "ok" field decides whether the page's promise resolves or rejects. Events go the
 * other way, as a script from guion_de_evento() that calls the function installed by the bridge
 * script.
 */
#include "plataforma/webview/puente.hpp"

#include "plataforma/webview/recursos.hpp"

namespace kuvo::plataforma::webview {

std::string_view guion_del_puente() {
    // The listeners live in this closure: pages reach them only through listen(); the native side
    // calls the frozen __KUVO_EVENTO__, which no page script can replace.
    static constexpr std::string_view GUION = R"JS((() => {
  'use strict';
  const manejadores = window.webkit && window.webkit.messageHandlers;
  const canal = manejadores && manejadores.kuvo;
  if (!canal) return;
  const enviar = canal.postMessage.bind(canal);
  const oyentes = new Map();
  function invoke(comando, args) {
    let texto;
    try {
      texto = JSON.stringify({ comando: String(comando), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return Promise.resolve(enviar(texto)).then((r) => {
      const s = JSON.parse(r);
      if (s.ok) return s.valor;
      throw s.error;
    }, (e) => { throw String(e && e.message !== undefined ? e.message : e); });
  }
  function listen(evento, handler) {
    const nombre = String(evento);
    if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
    const propio = (e) => handler(e);
    oyentes.get(nombre).add(propio);
    return Promise.resolve(() => { const s = oyentes.get(nombre); if (s) s.delete(propio); });
  }
  function evento(nombre, payload) {
    for (const h of Array.from(oyentes.get(nombre) || [])) {
      try { h({ event: nombre, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__KUVO__', { value: Object.freeze({ invoke, listen }), writable: false, configurable: false });
  Object.defineProperty(window, '__KUVO_EVENTO__', { value: evento, writable: false, configurable: false });
})();)JS";
    return GUION;
}

Resultado<Llamada> leer_llamada(std::string_view texto) {
    auto v = json::leer(texto);
    if (!v) return fallo(v.error());
    if (!v->is_object()) return fallo(json::error_de_tipo(*v, "un objeto"));
    auto c = v->find("comando");
    if (c == v->end() || !c->is_string()) return fallo("falta el comando");
    Llamada l;
    l.comando = c->get<std::string>();
    auto a = v->find("args");
    // Missing and null arguments both become an empty object, so a caller can look up fields
    // without testing the type first.
    if (a == v->end() || a->is_null()) l.argumentos = Json::object();
    else if (a->is_object()) l.argumentos = *a;
    else return fallo(json::error_de_tipo(*a, "un objeto"));
    return l;
}

// The value is pasted in as it comes, so it must already be valid JSON: 42 gives
// {"ok":true,"valor":42}, and an empty text gives null.
std::string respuesta_ok(std::string_view valor_json) {
    std::string s = R"({"ok":true,"valor":)";
    s.append(valor_json.empty() ? std::string_view("null") : valor_json).append("}");
    return s;
}

std::string respuesta_error(std::string_view texto) {
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = std::string(texto);
    return json::escribir(j);
}

// The name is quoted as a JSON string, but the payload goes in raw and must be valid JSON. The &&
// test makes the script do nothing in a page where the bridge was not installed.
std::string guion_de_evento(std::string_view evento, std::string_view carga_json) {
    std::string s = "window.__KUVO_EVENTO__&&window.__KUVO_EVENTO__(";
    s.append(json::escribir(Json(std::string(evento)))).append(",");
    s.append(carga_json.empty() ? std::string_view("null") : carga_json).append(");");
    return s;
}

bool es_nuestra(std::string_view uri) {
    std::string prefijo(ORIGEN);
    prefijo += '/';
    return uri.starts_with(prefijo);
}

}  // namespace kuvo::plataforma::webview
