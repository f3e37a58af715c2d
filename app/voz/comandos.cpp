// The voice commands of the island: choosing the voice, typing to the assistant, storing and
// checking the Gemini key, unmuting the microphone, and the test hook that sends a WAV file.

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/ajustes.hpp"
#include "app/claves.hpp"
#include "app/ordenes/ordenes.hpp"
#include "app/voz/voz.hpp"
#include "comun/texto.hpp"
#include "plataforma/audio.hpp"

namespace kuvo::voz {

namespace {

// The resulting callback takes no outcome and answers with success when called. Failures therefore
// have to be reported to listo before the turn is handed to enviar_turno.
AlTerminar resolver_al_entregar(AlResolver listo) {
    return [listo = std::move(listo)]() mutable { listo({}); };
}

// No rule, or its tool failed: the text goes to the model as typed.
void turno_escrito(std::shared_ptr<Voz> v, std::string texto, AlResolver listo) {
    // Must come before the new turn is sent: callar clears esperando_desde and ultima_entrada, and
    // afterwards it would wipe those of the new turn.
    v->callar();
    enviar_turno(std::move(v), Entrada{Entrada::Texto{std::move(texto)}}, resolver_al_entregar(std::move(listo)));
}

}  // namespace

// Checks the name, saves the settings and only then touches the live state, so a rejected name or
// a failed save leaves the current voice speaking. On success the new voice is heard through a
// greeting sent as a turn of its own.
void ajustes_voz(std::shared_ptr<Voz> v, std::function<void(std::string_view, const Json&)> emitir,
                 std::string nombre, AlResolver listo) {
    if (!ajustes::es_voz(nombre)) return listo(fallo("no hay una voz «" + nombre + "»"));
    if (!v->estado || !v->estado->datos) return listo(fallo("no hay ajustes"));
    // The whole settings are read, one field is changed and all of them are written back, which
    // keeps the other fields as they were.
    auto a = ajustes::leer(*v->estado->datos);
    // Copied, not moved: the name is needed again below for v->voz.
    a.voz = nombre;
    if (auto r = ajustes::guardar(emitir, *v->estado->datos, a); !r) return listo(fallo(r.error().mensaje));
    v->voz.poner(std::move(nombre));
    // A resumed session would carry on the earlier one, so the handle is dropped along with the
    // old voice.
    v->reanudacion.poner(std::nullopt);
    // callar returns early when nothing is playing or pending and then leaves descartar as it was,
    // which is why the flag is set separately after it.
    v->callar();
    // The greeting then goes out on a rebuilt connection, in the new voice.
    v->descartar = true;
    enviar_turno(std::move(v), Entrada{Entrada::Aviso{std::string(SALUDO_DE_VOZ)}},
                 resolver_al_entregar(std::move(listo)));
}

// Cuts a tool's answer down to its first line, for quoting in a spoken confirmation. «Listo\r\nmás
// texto» gives «Listo»; a missing, non-text or empty result gives «hecho». The view points into
// respuesta, so a copy is returned.
std::string linea_de_resultado(const Json& respuesta) {
    const Json& r = json::campo(respuesta, "resultado");
    if (!r.is_string() || r.get_ref<const std::string&>().empty()) return "hecho";
    std::string_view t = r.get_ref<const std::string&>();
    t = t.substr(0, t.find('\n'));
    if (t.ends_with('\r')) t.remove_suffix(1);
    return std::string(t);
}

// Builds the notice that makes the model confirm an action already carried out. It opens with
// [Sistema] because PERSONA tells the model that such notes come from the app and not from the
// user. Both texts go in as given, so the caller must have prepared resultado with texto_de_fuera.
std::string confirmacion_de_orden(std::string_view texto, std::string_view resultado) {
    std::string s = "[Sistema] El usuario escribió «";
    s += texto;
    s += "» y ya se hizo al instante (";
    s += resultado;
    s += "). Confírmaselo en voz alta con UNA frase corta y natural, con tu tono. No llames a ninguna herramienta: "
         "ya está hecho.";
    return s;
}

// Typed text first goes through the fixed orders, which run their tool without waiting for the
// model. If none matches, no runner is set or the tool fails, the text becomes an ordinary turn.
// Blank text is answered with success and sends nothing.
void voz_escribir(std::shared_ptr<Voz> v, std::string escrito, AlResolver listo) {
    std::string texto(texto::recortar(escrito));
    if (texto.empty()) return listo({});
    auto orden = ordenes::buscar_orden(texto);
    if (!orden || !v->servicios.ejecutar_herramienta) return turno_escrito(std::move(v), std::move(texto), std::move(listo));
    // Read before the tool starts, so the call is tied to the turn in which the text was typed.
    const std::uint32_t turno = v->turnos.load();
    auto ejecutar = v->servicios.ejecutar_herramienta;
    // Copies of the callback below share this one resolver. Its two branches each move it out and
    // exclude each other, so a run of the callback answers the caller through one of them.
    auto compartido = std::make_shared<AlResolver>(std::move(listo));
    ejecutar(v, orden->herramienta, std::move(orden->argumentos), texto, turno,
             [v, texto, compartido](herramientas::RespuestaHerramienta r) mutable {
                 const Json& ok = json::campo(r.respuesta, "ok");
                 // A missing ok, or one that is not a boolean, counts as success:
                 // {"resultado":"x"} is confirmed aloud, while {"ok":false} sends the typed text
                 // to the model.
                 if (r.fallo || (ok.is_boolean() && !ok.get<bool>()))
                     return turno_escrito(std::move(v), std::move(texto), std::move(*compartido));
                 if (v->app) isla::emitir_gesto(*v->app, "asentir");
                 // Earlier speech is cut off here, once the tool has succeeded, and before the
                 // confirmation is sent for the same reason as in turno_escrito.
                 v->callar();
                 // A result can carry outside text (a page or song title): quoted safely.
                 std::string aviso = confirmacion_de_orden(texto, texto_de_fuera(linea_de_resultado(r.respuesta)));
                 enviar_turno(std::move(v), Entrada{Entrada::Aviso{std::move(aviso)}},
                              resolver_al_entregar(std::move(*compartido)));
             });
}

// Stores the key and then proves it by building a new session. If the connection fails the caller
// gets that error, but the key stays saved.
void voz_guardar_clave(std::shared_ptr<Voz> v, std::string clave, AlResolver listo) {
    if (auto r = claves::guardar_clave("gemini", clave); !r) return listo(fallo(r.error().mensaje));
    // Lifts the pause that cerrada sets after a short close; otherwise a corrected key could have
    // to wait out up to 90 seconds.
    v->reconectar_desde.poner(v->ahora());
    v->reanudacion.poner(std::nullopt);
    rehacer_sesion(std::move(v), [listo = std::move(listo)](Resultado<live::Salida> r) mutable {
        if (!r) return listo(fallo(r.error().mensaje));
        listo({});
    });
}

// Passing false unmutes. Without a mixer the answer is an error, and otherwise it is the mixer's
// own result.
Resultado<void> voz_activar_microfono() {
    auto mezclador = plataforma::audio::mezclador();
    if (!mezclador) return fallo("no hay servidor de sonido");
    return mezclador->silenciar_microfono(false);
}

// Takes the bytes after the first "data" tag as 16-bit samples. The rate and format in the header
// are not looked at, so the file must already have the form that an Audio entry expects.
Resultado<std::vector<std::int16_t>> muestras_de_wav(std::string_view bytes) {
    const auto donde = bytes.find("data");
    // Without the four bytes of the chunk size after the tag there is no sound to take.
    if (donde == std::string_view::npos || bytes.size() - donde < 8) return fallo("no es un WAV");
    // Eight bytes are skipped: four of the tag and four of the size. The size is not read, so the
    // samples run to the end of the bytes.
    const std::string_view datos = bytes.substr(donde + 8);
    // The division drops an odd last byte: 5 bytes give 2 samples. No bytes after the size give an
    // empty vector, not an error.
    std::vector<std::int16_t> muestras(datos.size() / 2);
    // The low byte comes first: 0x34 0x12 becomes 0x1234, or 4660. Going through unsigned char
    // matters, because a negative char would be sign-extended and fill the high byte with ones.
    for (std::size_t i = 0; i < muestras.size(); ++i)
        muestras[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(datos[2 * i])) |
                                                static_cast<std::uint16_t>(static_cast<unsigned char>(datos[2 * i + 1]))
                                                    << 8);
    return muestras;
}

// Sends a recorded file down the same path as a spoken turn. Outside test mode it refuses before
// touching the disk.
void voz_prueba_audio(std::shared_ptr<Voz> v, std::string ruta, bool en_pruebas, AlResolver listo) {
    if (!en_pruebas) return listo(fallo("solo en pruebas"));
    std::ifstream f(ruta, std::ios::binary);
    // errno is read straight after the failed open, before another call can overwrite it.
    if (!f) return listo(fallo(std::error_code(errno, std::generic_category()).message()));
    // The extra parentheses around the first iterator are needed: without them C++ reads the line
    // as the declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return listo(fallo("no se pudo leer el archivo"));
    auto muestras = muestras_de_wav(bytes);
    if (!muestras) return listo(std::unexpected(std::move(muestras.error())));
    // Shared and constant, so an entry kept for sending again can refer to the same samples
    // without copying the sound.
    auto compartidas = std::make_shared<const std::vector<std::int16_t>>(std::move(*muestras));
    enviar_turno(std::move(v), Entrada{Entrada::Audio{std::move(compartidas)}}, resolver_al_entregar(std::move(listo)));
}

}  // namespace kuvo::voz
