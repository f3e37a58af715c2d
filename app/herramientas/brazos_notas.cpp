// The notes, memory and agenda arms: each reads its arguments, calls one service and hands its
// answer back; the two note readers shape the notes for the model themselves.

#include "app/herramientas/brazos_notas.hpp"

#include <utility>

#include "app/agenda/agenda.hpp"
#include "app/estado/estado.hpp"
#include "app/herramientas/interno.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/main/despacho.hpp"
#include "app/notas/notas.hpp"
#include "app/preferencias.hpp"
#include "app/voz/voz.hpp"
#include "comun/texto.hpp"

namespace kuvo::herramientas {

namespace {

// The store's marks around matched words: the model reads the passage plain.
std::string sin_marcas(std::string_view t) {
    // The marks are single bytes below 0x80, which never occur inside a multi-byte UTF-8
    // character, so dropping them byte by byte cannot break an accented letter. The result is at
    // most as long as the input, hence the single reservation.
    std::string r;
    r.reserve(t.size());
    for (char c : t)
        if (c != '\x02' && c != '\x03') r += c;
    return r;
}

// The fields shared by a search hit and a note read whole, so both give the model the same id,
// which leer_nota takes back. The date goes out in its spoken form, not as stored; each caller
// then adds its own text field and `completa`.
Json cabecera_de_nota(const datos::Nota& n) {
    return Json{{"id", n.id},
                {"fecha", voz::fecha_hablada_de_texto(n.creada)},
                {"titulo", n.titulo},
                {"resumen", n.resumen}};
}

// Closes the arms whose service answers with a plain string: the error passes through unchanged,
// the text is moved into the answer.
Resultado<Salida> texto_o_error(Resultado<std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Salida{Salida::Texto{std::move(*r)}};
}

// The program always has them; a call without them (a bare test handle) fails plainly.
Resultado<datos::Datos*> datos_de(const Llamada& l) {
    // Both pointers are tested in this order because the second is reached through the first. What
    // comes back is a borrowed pointer: the state keeps the ownership.
    if (!l.app.estado || !l.app.estado->datos) return fallo("los datos no están abiertos");
    return l.app.estado->datos.get();
}

// The same test as datos_de, made before the agenda's environment is built from the state.
Resultado<agenda::Entorno> agenda_de(const Llamada& l) {
    if (!l.app.estado || !l.app.estado->datos) return fallo("los datos no están abiertos");
    return agenda::entorno_de(l.app.app, l.app.estado);
}

}  // namespace

// Length is the whole test. " 2024-05-01 " trims to 10 bytes and is kept; "2024-5-1" has 8 and
// gives no bound. The copy is needed because the trimmed view points into the caller's text.
std::optional<std::string> limite_de_dia(std::string_view t) {
    const std::string_view recortado = texto::recortar(t);
    if (recortado.size() != 10) return std::nullopt;
    return std::string(recortado);
}

// An empty result becomes a sentence, not an empty array, so callers must expect either a JSON
// string or an array.
Json notas_encontradas(const std::vector<datos::Nota>& notas) {
    if (notas.empty()) return Json(SIN_NOTAS);
    Json lista = Json::array();
    for (const auto& n : notas) {
        Json o = cabecera_de_nota(n);
        // A note without a matched passage shows its text instead; either one passes through
        // sin_marcas.
        o["fragmento"] = sin_marcas(n.fragmento.empty() ? n.texto : n.fragmento);
        // Any state other than "lista" tells the model that the note is not finished.
        o["completa"] = n.estado == "lista";
        lista.push_back(std::move(o));
    }
    return lista;
}

Json nota_leida(const datos::Nota& n) {
    Json o = cabecera_de_nota(n);
    o["texto"] = texto::cortar(n.texto, CARACTERES_DE_NOTA);
    o["completa"] = n.estado == "lista";
    return o;
}

Resultado<std::string> recordar_regla(datos::Datos& d, std::string_view regla,
                                      const std::function<void(std::string_view)>& avisar) {
    // Storing comes first and a failure returns at once, so the conversation is never told that a
    // rule holds when it was not kept.
    auto r = preferencias::recordar(d, regla);
    if (!r) return r;
    // The rule as the model gave it, not the stored wording, so it reads back what it asked for.
    if (avisar) avisar(std::string(AVISO_DE_REGLA) + std::string(texto::recortar(regla)));
    return r;
}

namespace brazos {

Resultado<Salida> buscar_notas(const Llamada& l, const args::BuscarNotas& a) {
    auto d = datos_de(l);
    if (!d) return std::unexpected(std::move(d.error()));
    // Each bound is judged separately: a malformed `desde` is dropped while a good `hasta` still
    // limits the search.
    auto notas = datos::buscar_notas(**d, a.consulta, limite_de_dia(a.desde), limite_de_dia(a.hasta),
                                     NOTAS_POR_BUSQUEDA);
    if (!notas) return std::unexpected(std::move(notas.error()));
    return Salida{Salida::Json{notas_encontradas(*notas)}};
}

Resultado<Salida> leer_nota(const Llamada& l, const args::LeerNota& a) {
    auto d = datos_de(l);
    if (!d) return std::unexpected(std::move(d.error()));
    auto nota = datos::leer_nota(**d, a.id);
    if (!nota) return std::unexpected(std::move(nota.error()));
    // Two levels of result: the outer one is the store's own failure, handled above; an empty
    // inner one means that the reading worked but no note has this id.
    if (!*nota) return fallo("no hay ninguna nota con ese id");
    return Salida{Salida::Json{nota_leida(**nota)}};
}

Resultado<Salida> recordar(const Llamada& l, const args::Recordar& a) {
    auto d = datos_de(l);
    if (!d) return std::unexpected(std::move(d.error()));
    // The lambda holds its own copy of the voice handle. Without a voice the rule is still stored
    // and its answer returned; just the notice is left out.
    auto voz = l.app.voz;
    return texto_o_error(recordar_regla(**d, a.regla, [voz](std::string_view aviso) {
        if (voz) voz->avisar_sistema(aviso);
    }));
}

Resultado<Salida> olvidar(const Llamada& l, const args::Olvidar& a) {
    auto d = datos_de(l);
    if (!d) return std::unexpected(std::move(d.error()));
    return texto_o_error(preferencias::olvidar(**d, a.texto));
}

// The agenda arms share this shape: get the environment, return its error if there is none, else
// pass the raw arguments on. Dates and times are not checked here.
Resultado<Salida> poner_recordatorio(const Llamada& l, const args::PonerRecordatorio& a) {
    auto e = agenda_de(l);
    if (!e) return std::unexpected(std::move(e.error()));
    return texto_o_error(agenda::poner_recordatorio(*e, a.texto, a.cuando));
}

Resultado<Salida> agendar(const Llamada& l, const args::Agendar& a) {
    auto e = agenda_de(l);
    if (!e) return std::unexpected(std::move(e.error()));
    return texto_o_error(agenda::agendar(*e, a.titulo, a.inicio, a.fin, a.aviso_minutos));
}

Resultado<Salida> ver_agenda(const Llamada& l, const args::VerAgenda& a) {
    auto e = agenda_de(l);
    if (!e) return std::unexpected(std::move(e.error()));
    return texto_o_error(agenda::ver_agenda(*e, a.desde, a.hasta));
}

Resultado<Salida> quitar_de_agenda(const Llamada& l, const args::QuitarDeAgenda& a) {
    auto e = agenda_de(l);
    if (!e) return std::unexpected(std::move(e.error()));
    return texto_o_error(agenda::quitar_de_agenda(*e, a.id));
}

Resultado<Salida> anadir_tarea(const Llamada& l, const args::AnadirTarea& a) {
    auto e = agenda_de(l);
    if (!e) return std::unexpected(std::move(e.error()));
    return texto_o_error(agenda::anadir_tarea(*e, a.texto));
}

Resultado<Salida> marcar_tarea(const Llamada& l, const args::MarcarTarea& a) {
    auto e = agenda_de(l);
    if (!e) return std::unexpected(std::move(e.error()));
    return texto_o_error(agenda::marcar_tarea(*e, a.texto, a.hecha));
}

Resultado<Salida> grabar_llamada(const Llamada& l, const args::GrabarLlamada& a) {
    // Recording and note-taking check their own service rather than the store, so they do not go
    // through datos_de.
    if (!l.app.llamadas) return fallo("la grabación de llamadas no está en marcha");
    return texto_o_error(llamadas::grabar_llamada(l.app.llamadas, a.accion));
}

Resultado<Salida> anotar(const Llamada& l, const args::Anotar& a) {
    if (!l.app.notas) return fallo("las notas no están en marcha");
    return texto_o_error(notas::anotar(*l.app.notas, a.titulo, a.texto));
}

}  // namespace brazos
}  // namespace kuvo::herramientas
