// The tool-call task of the live session: one per tool-call event. Its calls run one after another
// with the session's safeguards (no changes in a turn the user did not make, no remembered rule on
// a mere greeting, no second run of the same call in one user turn) and are answered together.

#include <openssl/evp.h>

#include <bit>
#include <cstdlib>

#include "app/acciones/acciones.hpp"
#include "app/estado/asio.hpp"
#include "app/herramientas/confirmacion.hpp"
#include "app/main/despacho.hpp"
#include "app/main/preparar.hpp"
#include "app/preferencias.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"

namespace kuvo::voz {

namespace {

using estado::Tarea;

// Answers one tool-call event of the live session: each call is stripped of its `motivo`, looked
// up among the answers already given in the turn, checked against the guards, run through the
// session's services and stored. The answers leave together once the last call has ended. Tasks
// share the turn's request and the stored answers through `Voz`, each under its own lock, and no
// lock is held across a `co_await`. The end of the file builds the transcription request and
// starts the task.
constexpr std::chrono::seconds LIMITE_DE_TRANSCRIPCION{6};
// Keeps the RIFF size within 32 bits: 4294967259 + 36 = 4294967295, the largest value `anadir_u32`
// can write.
constexpr std::uint64_t MAXIMO_DE_DATOS = 4294967259ULL;

// Low byte first, as WAV requires whatever the machine's own order: 16000 (0x3E80) becomes 80 3E
// 00 00.
void anadir_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void anadir_u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

std::string base64(std::string_view bytes) {
    // Four characters for every three bytes begun: 4 bytes give 4 * (6 / 3) = 8. EVP_EncodeBlock
    // also writes a closing NUL, which falls on the string's own terminator.
    std::string texto(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) return texto;
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(texto.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    texto.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return texto;
}

Json rechazo(std::string_view nota) {
    Json r = Json::object();
    r["ok"] = false;
    r["nota"] = nota;
    return r;
}

// Only the JSON value true confirms; the text "true" or the number 1 does not.
bool confirmado(const Json& args) {
    if (!args.is_object()) return false;
    auto c = args.find("confirmado");
    return c != args.end() && c->is_boolean() && c->get<bool>();
}

// The counter comes down however the task ends.
struct Bajada {
    // Shared ownership keeps the counter alive until the destructor has run.
    std::shared_ptr<Voz> voz;
    ~Bajada() { voz->herramientas_en_curso.fetch_sub(1); }
};

// What the blocking job hands back: the request's outcome whole, causes included.
struct Transcrito {
    Resultado<Json> valor;
};

// No value means the request failed; an empty text means it succeeded but no speech was heard.
// Callers must keep the two apart.
Tarea<std::optional<std::string>> transcribir_pedido(std::shared_ptr<Voz> v, Muestras muestras) {
    Resultado<Json> respuesta = fallo("sin estado de la aplicación");
    if (v->estado) {
        // A named job: g++ 12 mishandles a lambda temporary inside a co_await expression.
        auto trabajo = [estado = v->estado, cuerpo = peticion_de_transcripcion(*muestras)] {
            return Transcrito{gemini::generar(estado->cliente, cuerpo, LIMITE_DE_TRANSCRIPCION, destinos().rest)};
        };
        auto r = co_await estado::bloqueante(std::move(trabajo));
        // The outer result fails only when the job itself failed; the request's own error travels
        // inside `Transcrito` with its kind intact.
        respuesta = r ? std::move(r->valor) : Resultado<Json>(std::unexpected(std::move(r.error())));
    }
    if (!respuesta) {
        diag::linea("voz", "no se pudo pasar a texto lo que dijo: " + respuesta.error().cadena());
        co_return std::nullopt;
    }
    std::string texto = gemini::texto_de_respuesta(*respuesta);
    // The marker anywhere in the reply empties the whole text.
    if (texto.find(SIN_VOZ) != std::string::npos) texto.clear();
    diag::linea("oído: «" + texto + "»");
    co_return texto;
}

// The user's words of the turn: the typed text, or the recording transcribed once and kept.
Tarea<std::optional<std::string>> palabras_del_turno(std::shared_ptr<Voz> v, std::uint32_t turno) {
    Muestras muestras;
    {
        std::lock_guard g(v->pedido.cerrojo);
        const auto& p = v->pedido.valor;
        // A request from another turn gives nothing, so a call is never judged by words said for a
        // different turn.
        if (p.turno != turno) co_return std::nullopt;
        if (auto* t = std::get_if<PedidoDelTurno::Texto>(&p.contenido)) co_return t->texto;
        auto* a = std::get_if<PedidoDelTurno::Audio>(&p.contenido);
        if (!a || !a->muestras) co_return std::nullopt;
        // Taken under the lock, then used without it: the transcription may take seconds and the
        // task may resume on another thread, where a mutex could not be released.
        muestras = a->muestras;
    }
    auto texto = co_await transcribir_pedido(v, std::move(muestras));
    if (!texto) co_return std::nullopt;
    {
        std::lock_guard g(v->pedido.cerrojo);
        // The turn is checked again because a new request may have arrived during the wait.
        // Storing the text makes later calls of the turn take the typed-text path, with no second
        // transcription.
        if (v->pedido.valor.turno == turno) v->pedido.valor.contenido = PedidoDelTurno::Texto{*texto};
    }
    co_return texto;
}

// Turns the callback of `ejecutar_herramienta` into something a coroutine can await. The handler
// can only be moved while a `std::function` must be copyable, hence the shared pointer.
// `responder` must run once, since it moves the handler out.
Tarea<herramientas::RespuestaHerramienta> ejecutar(std::shared_ptr<Voz> v, std::string nombre, Json args,
                                                   std::optional<std::string> dicho, std::uint32_t turno) {
    using R = herramientas::RespuestaHerramienta;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [](auto manejador, std::shared_ptr<Voz> v, std::string nombre, Json args, std::optional<std::string> dicho,
           std::uint32_t turno) {
            auto m = std::make_shared<decltype(manejador)>(std::move(manejador));
            auto responder = [m](R r) {
                auto ex = asio::get_associated_executor(*m);
                // The answer may come from any thread; this brings the coroutine back to its own
                // executor.
                asio::dispatch(ex, [m, r = std::move(r)]() mutable { std::move(*m)(std::move(r)); });
            };
            if (!v->servicios.ejecutar_herramienta)
                return responder(herramientas::instruccion_para_resultado(
                    nombre, fallo(std::string(main::SIN_PROGRAMA)), herramientas::es_consulta(nombre, args)));
            v->servicios.ejecutar_herramienta(v, std::move(nombre), std::move(args), std::move(dicho), turno,
                                              std::move(responder));
        },
        asio::use_awaitable, std::move(v), std::move(nombre), std::move(args), std::move(dicho), turno);
}

// One call from its arguments to its answer.
Tarea<Json> una_llamada(std::shared_ptr<Voz> v, const live::LlamadaDeFuncion& llamada, std::uint32_t turno) {
    // Removed before the key is made, so two calls that differ only in their stated motive count
    // as the same call.
    auto [args, motivo] = quitar_motivo(llamada.args);
    std::string linea = llamada.name + " " + json::escribir(args);
    if (motivo && motivo->is_string()) linea += " — " + motivo->get<std::string>();
    diag::linea("herramienta", linea);

    // Made now because `args` is moved away when the call runs.
    const std::string clave = clave_de_llamada(llamada.name, args, acciones::GENERACION_DE_LECTURA.load());
    {
        std::lock_guard g(v->resultados.cerrojo);
        auto& r = v->resultados.valor;
        // The first call of another turn drops all stored answers. Within the turn, a repeated
        // call gets the stored answer without running or making a gesture again.
        if (r.turno != turno) {
            r.por_llamada.clear();
            r.turno = turno;
        } else if (auto hallada = r.por_llamada.find(clave); hallada != r.por_llamada.end()) {
            co_return hallada->second;
        }
    }

    const bool consulta = herramientas::es_consulta(llamada.name, args);
    // Reads still pass. This refusal is returned before the storing step, so it is not remembered.
    if (v->turno_sin_pedido.load() && !consulta) {
        diag::linea("guarda", llamada.name + " en un turno que no pidió el usuario");
        co_return rechazo(RECHAZO_SIN_PEDIDO);
    }

    const bool regla = !consulta && v->estado && v->estado->datos &&
                       preferencias::alguna_regla_coincide(*v->estado->datos, args);
    // Getting the words may cost a network request of up to six seconds, so only these calls wait
    // for it; the others run with `dicho` absent.
    const bool necesita = llamada.name == "energia" ||
                          (llamada.name == "borrar_archivo" && confirmado(args)) || regla;
    std::optional<std::string> dicho;
    if (necesita) dicho = co_await palabras_del_turno(v, turno);

    herramientas::RespuestaHerramienta r;
    if (regla && dicho && herramientas::es_saludo(*dicho)) {
        diag::linea("guarda", llamada.name + " por una regla cuando solo saludó");
        r.respuesta = rechazo(RECHAZO_SALUDO);
    } else {
        r = co_await ejecutar(v, llamada.name, std::move(args), std::move(dicho), turno);
    }

    if (std::getenv("KUVO_PRUEBA")) diag::linea("resultado: " + json::escribir(r.respuesta));
    {
        std::lock_guard g(v->resultados.cerrojo);
        // Failures and the greeting refusal are stored too, so repeating such a call within the
        // turn gives the same answer.
        v->resultados.valor.por_llamada[clave] = r.respuesta;
    }
    if (v->app) {
        // Reads, instructions and refusals leave both flags down and make no gesture.
        if (r.fallo) isla::emitir_gesto(*v->app, "ups");
        else if (r.hecho) isla::emitir_gesto(*v->app, "asentir");
    }
    co_return std::move(r.respuesta);
}

// The calls are taken by value so they live in this coroutine's frame: `una_llamada` holds a
// reference to its call across its waits.
Tarea<void> atender(std::shared_ptr<Voz> v, live::Salida salida, std::vector<live::LlamadaDeFuncion> llamadas,
                    std::uint32_t generacion) {
    Bajada bajada{v};
    // Read once, so the whole batch belongs to the turn in which it began even if the user speaks
    // meanwhile.
    const std::uint32_t turno = v->turnos.load();
    std::vector<live::RespuestaFuncion> respuestas;
    respuestas.reserve(llamadas.size());
    for (const auto& llamada : llamadas) {
        // Awaited one by one, so a duplicate later in the same batch finds the first one's stored
        // answer.
        Json respuesta = co_await una_llamada(v, llamada, turno);
        respuestas.push_back({llamada.id, llamada.name, std::move(respuesta)});
    }
    live::respuestas_herramientas(salida, std::move(respuestas));
    // If the session has passed to another `generacion` while the calls ran, its waiting time is
    // left untouched.
    if (v->generacion.load() == generacion) v->esperando_desde.poner(v->ahora());
}

}  // namespace

std::pair<Json, std::optional<Json>> quitar_motivo(Json args) {
    if (!args.is_object()) return {std::move(args), std::nullopt};
    auto& miembros = args.get_ref<Json::object_t&>();
    std::size_t donde = 0;
    while (donde < miembros.size() && miembros.begin()[donde].first != "motivo") ++donde;
    if (donde == miembros.size()) return {std::move(args), std::nullopt};
    // The last member takes the removed one's place; the others keep theirs.
    std::optional<Json> motivo = std::move(miembros.begin()[donde].second);
    // {a, motivo, b, c} has `donde` 1 and `ultimo` 3, so members 0, 3, 2 are taken and the result
    // is {a, c, b}. When `motivo` is last, the loop just stops before it. The order matters
    // because the written arguments are part of the call's key.
    Json r = Json::object();
    const std::size_t ultimo = miembros.size() - 1;
    for (std::size_t i = 0; i < ultimo; ++i) {
        auto& m = miembros.begin()[i == donde ? ultimo : i];
        r[m.first] = std::move(m.second);
    }
    return {std::move(r), std::move(motivo)};
}

std::string clave_de_llamada(std::string_view nombre, const Json& args, std::uint64_t lectura) {
    std::string clave(nombre);
    clave += ' ';
    clave += json::escribir(args);
    // These calls depend on the last screen reading: with `lectura` 7 the key ends in " #7", so
    // the same press after a new reading is a different call and runs again.
    if (nombre == "pulsar" || nombre == "escribir_en" || nombre == "leer_pantalla") {
        clave += " #";
        clave += std::to_string(lectura);
    }
    return clave;
}

// A 44-byte header followed by the samples. For 1600 samples `datos` is 3200, the RIFF size 3236
// (all but the first 8 bytes) and the whole text 3244 bytes.
std::string wav_en_memoria(std::span<const std::int16_t> muestras) {
    const std::uint64_t datos = std::min<std::uint64_t>(2ULL * muestras.size(), MAXIMO_DE_DATOS);
    std::string w;
    w.reserve(44 + static_cast<std::size_t>(datos));
    w += "RIFF";
    anadir_u32(w, static_cast<std::uint32_t>(datos + 36));
    w += "WAVEfmt ";
    // A 16-byte format block: PCM, one channel, 16000 samples a second, 32000 bytes a second, 2
    // bytes per sample, 16 bits. The byte rate is 16000 * 2, so the two must change together.
    anadir_u32(w, 16);
    anadir_u16(w, 1);
    anadir_u16(w, 1);
    anadir_u32(w, 16000);
    anadir_u32(w, 32000);
    anadir_u16(w, 2);
    anadir_u16(w, 16);
    w += "data";
    anadir_u32(w, static_cast<std::uint32_t>(datos));
    for (std::size_t i = 0; i < datos / 2; ++i) anadir_u16(w, static_cast<std::uint16_t>(muestras[i]));
    return w;
}

// The recording travels inside the JSON body as base64, a third larger than the WAV. Temperature 0
// and minimal thinking suit a plain transcription.
Json peticion_de_transcripcion(std::span<const std::int16_t> muestras) {
    Json orden = Json::object();
    orden["text"] = ORDEN_TRANSCRIBIR;
    Json en_linea = Json::object();
    en_linea["mimeType"] = "audio/wav";
    en_linea["data"] = base64(wav_en_memoria(muestras));
    Json audio = Json::object();
    audio["inlineData"] = std::move(en_linea);
    Json contenido = Json::object();
    contenido["role"] = "user";
    contenido["parts"] = Json::array({std::move(orden), std::move(audio)});
    Json pensar = Json::object();
    pensar["thinkingLevel"] = "minimal";
    Json config = Json::object();
    config["temperature"] = 0;
    config["thinkingConfig"] = std::move(pensar);
    Json cuerpo = Json::object();
    cuerpo["contents"] = Json::array({std::move(contenido)});
    cuerpo["generationConfig"] = std::move(config);
    return cuerpo;
}

void atender_herramienta(std::shared_ptr<Voz> voz, live::Salida salida, std::vector<live::LlamadaDeFuncion> llamadas,
                         std::uint32_t generacion, AlTerminar listo) {
    // The lambda captures nothing: a coroutine keeps its parameters in its frame, but captures
    // would die with the temporary lambda while the task still runs. By the time `listo` is
    // called, `atender` has ended and the counter is already down.
    estado::lanzar([](auto v, auto s, auto l, std::uint32_t g, AlTerminar listo) -> Tarea<void> {
        co_await atender(std::move(v), std::move(s), std::move(l), g);
        if (listo) listo();
    }(std::move(voz), std::move(salida), std::move(llamadas), generacion, std::move(listo)));
}

void ejecutar_en_el_programa(const std::shared_ptr<Voz>& voz, std::string nombre, Json args,
                             std::optional<std::string> dicho, std::uint32_t turno, herramientas::Responder listo) {
    main::Gestionados g;
    g.estado = voz->estado;
    g.voz = voz;
    g.app = voz->app;
    std::tie(g.notas, g.llamadas) = main::notas_y_llamadas();
    // `nombre` goes as a view of this local string, which suffices because the runner copies the
    // name into its job before returning.
    herramientas::ejecutar(g, nombre, std::move(args), std::move(dicho), turno, std::move(listo));
}

}  // namespace kuvo::voz
