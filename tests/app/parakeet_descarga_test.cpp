// The model download against a loopback hub, and the four model commands.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cctype>
#include <condition_variable>
#include <functional>
#include <atomic>
#include <mutex>
#include <vector>

#include "plataforma/shell_falso.hpp"
#include "tests/app/hub_de_prueba.hpp"

namespace kuvo::parakeet {
namespace {

using prueba::BaseDeParakeet;
using prueba::CapturaDeErrores;
using prueba::contenido_de;
using prueba::Hub;
using prueba::id_de_blob;
using prueba::Recurso;
using prueba::resumen_hex;
using prueba::sha256_hex;
using prueba::escribir_archivo;
using prueba::esperar;
using prueba::leer_archivo;
using namespace std::chrono_literals;

// Collects the events the program emits.
struct Eventos {
    // Guards `cargas`, since the emitter may run on the download's thread while the test reads.
    std::mutex cerrojo;
    std::vector<Json> cargas;
    // The returned emitter holds a pointer to this object, so the object must outlive any download
    // that uses it.
    Emisor emisor() {
        return [this](std::string_view evento, const Json& carga) {
            EXPECT_EQ(evento, "modelos");
            std::lock_guard b(cerrojo);
            cargas.push_back(carga);
        };
    }
    // Returns a copy made under the lock, so a test can go through it while more events arrive.
    std::vector<Json> todas() {
        std::lock_guard b(cerrojo);
        return cargas;
    }
    std::size_t cuantas() { return todas().size(); }
    // Gives a null Json when nothing has been sent, so callers need not check for an empty list.
    Json ultima() {
        auto t = todas();
        return t.empty() ? Json() : t.back();
    }
    // A download's last event is its only one that does not read "bajando".
    bool hay_final_desde(std::size_t desde) {
        // Starting at `desde` leaves out the final events of earlier downloads in the same test.
        auto t = todas();
        for (std::size_t i = desde; i < t.size(); ++i)
            if (t[i]["estado"] != "bajando") return true;
        return false;
    }
};

class ParakeetDescarga : public BaseDeParakeet {
protected:
    Hub hub;
    Eventos eventos;

    // The base prepares the test folder first; the environment is then replaced by one whose hub
    // address points at this fixture's server.
    void SetUp() override {
        BaseDeParakeet::SetUp();
        auto e = entorno_de_prueba();
        e.hub = hub.direccion();
        poner_entorno(std::move(e));
    }

    // Waits for the flag to drop and also for a final event, because seeing one does not prove the
    // other. A count of zero is accepted for tests that send their events elsewhere or start no
    // download. EXPECT rather than ASSERT lets the base clean-up run even after a timeout.
    void TearDown() override {
        // A download thread still running uses this fixture's events until its final one.
        EXPECT_TRUE(esperar([&] { return !bajando() && (eventos.cuantas() == 0 || eventos.ultima()["estado"] != "bajando"); }, 15s));
        BaseDeParakeet::TearDown();
    }

    // Starts the download as the command does and waits for its final event.
    void descargar_y_esperar() {
        // The count is taken before the start, so that an event sent straight away is not missed.
        auto antes = eventos.cuantas();
        modelos_descargar(eventos.emisor());
        ASSERT_TRUE(esperar([&] { return eventos.hay_final_desde(antes); }));
    }

    // The download as modelos_descargar starts it, run here on the test's thread.
    void bajar_ahora() {
        {
            // The inner block releases the mutex before the long call, so other threads can read
            // the state during the download. Since the download runs on this thread, everything it
            // leaves behind can be checked as soon as the function returns.
            std::lock_guard b(DESCARGA.cerrojo);
            DESCARGA.estado = {.bajando = true, .hechos = 0, .error = std::nullopt};
        }
        bajar_modelos(eventos.emisor());
    }

    // A copy taken under the lock, so its three fields belong to the same moment.
    EstadoDescarga estado() {
        std::lock_guard b(DESCARGA.cerrojo);
        return DESCARGA.estado;
    }

    bool bajando() { return estado().bajando; }

    // With the suffix ".parte" this is the partial file, which sits beside the final one.
    std::filesystem::path ruta(const Modelo& m, const ArchivoDeModelo& a, const char* sufijo = "") {
        return carpeta_del_modelo(m) / (std::string(a.nombre) + sufijo);
    }

    // A case of its own: no model folder yet and `propio` serving every file.
    void empezar_con(Hub& propio) {
        // Removing the folder drops the files of the previous case. A test must therefore write
        // its partial file after this call, not before.
        std::filesystem::remove_all(carpeta.ruta / "Kuvo");
        auto e = entorno_de_prueba();
        e.hub = propio.direccion();
        poner_entorno(std::move(e));
        propio.servir_todo();
    }

    // What was asked of `propio` for `a`: only its HEAD when `rango_pedido` is null, else HEAD then a
    // GET with that range.
    static void comprobar_peticiones(Hub& propio, const ArchivoDeModelo& a, const char* rango_pedido) {
        auto p = propio.peticiones_de(a);
        if (rango_pedido == nullptr) {
            // ASSERT keeps the indexing below within bounds. It returns from this helper alone,
            // which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0].metodo, "HEAD");
        } else {
            ASSERT_EQ(p.size(), 2u);
            EXPECT_EQ(p[1].rango, rango_pedido);
        }
    }

    // Every file in place with the hub's content, no partial file left.
    void esperar_todo_en_su_sitio() {
        for (const auto& m : prueba::MODELOS_DE_PRUEBA)
            for (const auto& a : m.archivos) {
                EXPECT_EQ(leer_archivo(ruta(m, a)), contenido_de(a.nombre, a.bytes)) << a.nombre;
                EXPECT_FALSE(std::filesystem::exists(ruta(m, a, ".parte"))) << a.nombre;
            }
    }
};

// These refer to entries of the test table in download order: the encoder is the first file
// requested, and entry 2, left out here, is the one that follows the decoder.
const auto& ENCODER = prueba::ARCHIVOS_VOZ[0];
const auto& DECODER = prueba::ARCHIVOS_VOZ[1];
const auto& TOKENS = prueba::ARCHIVOS_VOZ[3];

std::string entre_comillas(const std::string& s) { return "\"" + s + "\""; }

// How the hub describes a file kept in git rather than in large-file storage.
void como_archivo_de_git(Recurso& r, std::string etag) {
    // Without the metadata the hub sends no X-Linked-Etag, so the plain ETag is the one digest
    // left to check against.
    r.sin_metadatos = true;
    r.etag_git = std::move(etag);
}

TEST(ParakeetArchivos, HexadecimalEnMinusculas) {
    EXPECT_EQ(a_hex({}), "");
    // 0x00 and 0x0f show that each byte gives two digits, with its leading zero kept.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(a_hex(bytes), "000fa0ff");
}

TEST(ParakeetArchivos, CarpetaBaseDelUsuarioNuncaLaTemporal) {
    // An absolute first argument is used as it stands, while the home directory gets ".cache"
    // appended.
    EXPECT_EQ(carpeta_base("/x/cache", "/home/ana"), std::filesystem::path("/x/cache"));
    // A relative value is not valid under the XDG rules.
    EXPECT_EQ(carpeta_base("cache", "/home/ana"), std::filesystem::path("/home/ana/.cache"));
    EXPECT_EQ(carpeta_base(nullptr, "/home/ana"), std::filesystem::path("/home/ana/.cache"));
    // Without any usable value, the account's home directory.
    auto sin_nada = carpeta_base(nullptr, nullptr);
    EXPECT_EQ(sin_nada.filename(), ".cache");
    EXPECT_TRUE(sin_nada.is_absolute());
    // An empty first value and a relative home are both passed over, which leads to the same
    // account directory as having neither.
    EXPECT_EQ(carpeta_base("", "rel"), sin_nada);
    EXPECT_EQ(sin_nada.string().find(std::filesystem::temp_directory_path().string()), std::string::npos);
}

TEST(ParakeetArchivos, TablaReal) {
    ASSERT_EQ(MODELOS[0].nombre, "parakeet-tdt-0.6b-v3-int8");
    ASSERT_EQ(MODELOS[1].nombre, "diarizador");
    std::uint64_t total = 0;
    for (const auto& m : MODELOS)
        for (const auto& a : m.archivos) total += a.bytes;
    // In millions of bytes this is 700.3, which agrees with the "mb":700 of the state payload. A
    // change to the table's sizes has to change this sum too.
    EXPECT_EQ(total, 700300442u);
    EXPECT_EQ(MODELOS[1].archivos[0].en_repositorio, "model.int8.onnx");
}

TEST(ParakeetProgreso, ComoMuchoCada250ms) {
    using reloj = std::chrono::steady_clock;
    // Starting 10 s after the epoch leaves room to go back 5 s without a negative time.
    auto t0 = reloj::time_point(10s);
    auto ultimo = t0;
    // The limit is strict: exactly 250 ms is still too soon, and a refused call leaves `ultimo` as
    // it was.
    EXPECT_FALSE(toca_avisar(ultimo, t0 + 250ms));
    EXPECT_FALSE(toca_avisar(ultimo, t0 - 5s));  // a clock that went back counts as no time
    EXPECT_EQ(ultimo, t0);
    EXPECT_TRUE(toca_avisar(ultimo, t0 + 250ms + 1ns));
    // An accepted call moves `ultimo` to its own time rather than to t0 + 250 ms, so a late event
    // does not bring the next one forward.
    EXPECT_EQ(ultimo, t0 + 250ms + 1ns);

    // Chunks every 10 ms for 10 s: one event every 260 ms, about four a second.
    ultimo = t0;
    // With steps of 10 ms the first moment past 250 ms is 260 ms, and 10000 / 260 gives 38 whole
    // intervals. A limit that accepted 250 ms itself would give 40.
    int avisos = 0;
    for (int i = 1; i <= 1000; ++i) avisos += toca_avisar(ultimo, t0 + i * 10ms);
    EXPECT_EQ(avisos, 38);
}

TEST_F(ParakeetDescarga, EstadoInicialFalta) {
    EXPECT_EQ(json::escribir(modelos_estado()), R"({"estado":"falta","fraccion":0.0,"mb":700,"error":null})");
}

TEST_F(ParakeetDescarga, BajaTodoComprobadoYQuedaListo) {
    hub.servir_todo();
    CapturaDeErrores errores;
    bajar_ahora();
    esperar_todo_en_su_sitio();
    EXPECT_NE(errores.texto().find("parakeet: modelos bajados\n"), std::string::npos);
    EXPECT_EQ(json::escribir(eventos.ultima()), R"({"estado":"listo","fraccion":1.0,"mb":700,"error":null})");
    EXPECT_EQ(estado().hechos, prueba::TOTAL_DE_PRUEBA);

    // Per file: the digest from the unfollowed answer, then the body, in table order.
    auto p = hub.peticiones();
    // Six files with two requests each: p[0] and p[1] belong to the first file, and p[11] is the
    // body of the last.
    ASSERT_EQ(p.size(), 12u);
    EXPECT_EQ(p[0].metodo, "HEAD");
    EXPECT_EQ(p[0].ruta, "/cuenta/repo-voz/resolve/rev-voz/encoder.int8.onnx");
    EXPECT_EQ(p[1].metodo, "GET");
    // With no partial file there is nothing to resume, so the body is asked for without a range.
    EXPECT_EQ(p[1].rango, "");
    EXPECT_EQ(p[11].ruta, "/cuenta/repo-emb/resolve/rev-emb/campplus.onnx");

    struct stat st {};
    ASSERT_EQ(::stat(carpeta_del_modelo(voz()).c_str(), &st), 0);
    // The mask leaves the permission bits: the model folder is open to its owner and to nobody
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ParakeetDescarga, YaCompletosSoloSeMidenSinPeticiones) {
    completar(voz());
    completar(diarizador());
    CapturaDeErrores errores;
    bajar_ahora();
    EXPECT_TRUE(hub.peticiones().empty());
    // Files already in place count towards the bytes done, so the fraction reaches 1.0 although
    // nothing was transferred.
    EXPECT_EQ(estado().hechos, prueba::TOTAL_DE_PRUEBA);
    EXPECT_EQ(eventos.ultima()["estado"], "listo");
    EXPECT_EQ(eventos.ultima()["fraccion"], 1.0);
    EXPECT_NE(errores.texto().find("parakeet: modelos bajados\n"), std::string::npos);
}

TEST_F(ParakeetDescarga, ReanudaConRangoOEmpiezaDeNuevo) {
    const std::string bueno = contenido_de(ENCODER.nombre, ENCODER.bytes);
    struct Caso {
        const char* que;
        std::string parte;
        bool ignora_rango;
        const char* rango_pedido;  // null: no body request at all
    };
    // The range follows from the size of the partial file: 1000 bytes kept ask for "bytes=1000-".
    // A partial file 10 bytes larger than the table allows cannot be the start of the right file,
    // so it is dropped and the request has no range. One of exactly the right size needs no body,
    // just the HEAD that gives the digest to compare with.
    const Caso casos[] = {
        {"206: se añade lo que falta", bueno.substr(0, 1000), false, "bytes=1000-"},
        // A 200 answer sends everything: the kept bytes (garbage here) and their digest are dropped.
        {"200: se empieza de nuevo", std::string(1000, 'z'), true, "bytes=1000-"},
        {"parte mayor que el archivo: se borra", std::string(ENCODER.bytes + 10, 'z'), false, ""},
        {"parte completa: solo se comprueba", bueno, false, nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        // A new hub per case starts with an empty request list, so the counts below belong to this
        // case alone.
        Hub propio;
        empezar_con(propio);
        propio.recurso(ENCODER).ignora_rango = c.ignora_rango;
        // Written after empezar_con, which would otherwise delete it together with the model
        // folder.
        escribir_archivo(ruta(voz(), ENCODER, ".parte"), c.parte);

        bajar_ahora();
        esperar_todo_en_su_sitio();
        EXPECT_EQ(eventos.ultima()["estado"], "listo");
        ASSERT_NO_FATAL_FAILURE(comprobar_peticiones(propio, ENCODER, c.rango_pedido));
    }
}

TEST_F(ParakeetDescarga, ArchivoDeGitSeCompruebaConSuIdDeBlob) {
    // The oracle itself, against ids that git gives.
    ASSERT_EQ(id_de_blob(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    // Git hashes a header with the word blob, the size and a zero byte before the content, so this
    // id differs from the plain SHA-1 of the same bytes.
    ASSERT_EQ(id_de_blob("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");

    const std::string bueno = contenido_de(TOKENS.nombre, TOKENS.bytes);
    const std::string id = id_de_blob(bueno);
    std::string id_mayusculas = id;
    // toupper needs a value that fits in an unsigned char, hence the inner cast.
    for (auto& c : id_mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Caso {
        const char* que;
        std::function<void(Recurso&)> preparar;
        std::string parte;  // empty: none
        const char* rango_pedido;  // null: no body request at all
    };
    // Quotes, the weak mark W/ and the case of the letters must not change the comparison. When
    // 200 bytes are resumed with a 206, the digest has to cover the header, the kept bytes and the
    // new ones, in that order. The last case keeps the hub's metadata, so X-Linked-Etag decides
    // and the wrong ETag beside it does no harm.
    const Caso casos[] = {
        {"entero", [&](Recurso& r) { como_archivo_de_git(r, entre_comillas(id)); }, "", ""},
        {"débil y en mayúsculas", [&](Recurso& r) { como_archivo_de_git(r, "W/" + entre_comillas(id_mayusculas)); },
         "", ""},
        {"reanudado con 206", [&](Recurso& r) { como_archivo_de_git(r, entre_comillas(id)); }, bueno.substr(0, 200),
         "bytes=200-"},
        // The server sends everything again: the digest restarts, blob header first.
        {"reanudado con 200",
         [&](Recurso& r) {
             // The kept bytes are all 'z', so a digest that still included them could not match
             // the published id.
             como_archivo_de_git(r, entre_comillas(id));
             r.ignora_rango = true;
         },
         std::string(200, 'z'), "bytes=200-"},
        {"parte completa: solo se comprueba", [&](Recurso& r) { como_archivo_de_git(r, entre_comillas(id)); }, bueno,
         nullptr},
        {"X-Linked-Etag manda sobre un ETag equivocado",
         [&](Recurso& r) { r.etag_git = entre_comillas(std::string(40, '0')); }, "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        Hub propio;
        empezar_con(propio);
        c.preparar(propio.recurso(TOKENS));
        // No file is written for an empty `parte`, so these cases start without a partial file
        // rather than with an empty one.
        if (!c.parte.empty()) escribir_archivo(ruta(voz(), TOKENS, ".parte"), c.parte);

        bajar_ahora();
        esperar_todo_en_su_sitio();
        EXPECT_EQ(eventos.ultima()["estado"], "listo");
        EXPECT_FALSE(estado().error.has_value()) << estado().error.value_or("");
        ASSERT_NO_FATAL_FAILURE(comprobar_peticiones(propio, TOKENS, c.rango_pedido));
    }
}

// Wrong bytes must not stay in the partial file: the next download would resume after them and
// fail its check again. This differs from a server error or a cut connection, where what was kept
// is still good.
TEST_F(ParakeetDescarga, LoQueNoEsElArchivoSeBorra) {
    const std::string bueno = contenido_de(DECODER.nombre, DECODER.bytes);
    std::string cambiado = bueno;
    // Flipping one bit keeps the length the same, so only the digest can tell the difference.
    cambiado[1234] ^= 1;
    struct Caso {
        const char* que;
        std::function<void(Recurso&)> preparar;
        // False when the HEAD answer already rules the file out, in which case the body is not
        // requested.
        bool hubo_cuerpo;
    };
    // Two groups of cases. Some HEAD answers give nothing to check against: no digest, a malformed
    // one, a size that differs from the table, or a plain ETag that is not 40 hexadecimal digits.
    // These stop before the GET. The others publish a well-formed digest, so the mismatch shows
    // only once the body has arrived.
    const Caso casos[] = {
        {"un byte de más", [&](Recurso& r) { r.enviado = bueno + "!"; }, true},
        {"un byte cambiado", [&](Recurso& r) { r.enviado = cambiado; }, true},
        {"cortado con fin limpio", [&](Recurso& r) { r.enviado = bueno.substr(0, 2000); }, true},
        {"sin resumen publicado", [&](Recurso& r) { r.sin_metadatos = true; }, false},
        {"resumen que no es SHA-256", [&](Recurso& r) { r.etag = "\"abc\""; }, false},
        {"tamaño publicado distinto de la tabla", [&](Recurso& r) { r.tamano = "2999"; }, false},
        {"id de git de otro contenido",
         [&](Recurso& r) { como_archivo_de_git(r, entre_comillas(id_de_blob(cambiado))); }, true},
        {"id de git sin la cabecera del blob",
         [&](Recurso& r) { como_archivo_de_git(r, entre_comillas(resumen_hex(EVP_sha1(), bueno))); }, true},
        // The blob header carries the table's size, not the size of what arrived.
        {"archivo de git más corto con su propio id",
         [&](Recurso& r) {
             // The content is set first because the id is computed from it. That id was made with
             // a header that says 2000, while the check writes the table's size, so the two differ
             // although the id fits what was sent.
             r.enviado = bueno.substr(0, 2000);
             como_archivo_de_git(r, entre_comillas(id_de_blob(*r.enviado)));
         },
         true},
        {"ETag de 64 hex sin X-Linked-Etag",
         [&](Recurso& r) { como_archivo_de_git(r, entre_comillas(sha256_hex(bueno))); }, false},
        {"ETag de 39 hex", [&](Recurso& r) { como_archivo_de_git(r, entre_comillas(id_de_blob(bueno).substr(1))); },
         false},
        {"ETag que no es hex", [&](Recurso& r) { como_archivo_de_git(r, entre_comillas(std::string(40, 'g'))); },
         false},
        {"ETag sin valor", [&](Recurso& r) { como_archivo_de_git(r, "W/\"\""); }, false},
        // X-Linked-Etag decides when present, even with a good git id beside it.
        {"X-Linked-Etag equivocado junto a un id de git bueno",
         [&](Recurso& r) {
             // The body is the right one, but the deciding digest belongs to the changed copy, so
             // the file is refused despite the good git id.
             r.etag = entre_comillas(sha256_hex(cambiado));
             r.etag_git = entre_comillas(id_de_blob(bueno));
         },
         true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        Hub propio;
        empezar_con(propio);
        c.preparar(propio.recurso(DECODER));

        CapturaDeErrores errores;
        bajar_ahora();
        const std::string mensaje = "decoder.int8.onnx: lo que llegó no es el archivo esperado";
        EXPECT_EQ(estado().error, mensaje);
        // The log line holds the same message as the state, after a fixed prefix.
        EXPECT_NE(errores.texto().find("parakeet: no se pudieron bajar los modelos: " + mensaje + "\n"),
                  std::string::npos);
        EXPECT_EQ(eventos.ultima()["estado"], "error");
        EXPECT_EQ(eventos.ultima()["error"], mensaje);
        EXPECT_EQ(modelos_estado()["error"], mensaje);
        // The wrong bytes are gone; the file before it stays; nothing after it was asked for.
        EXPECT_FALSE(std::filesystem::exists(ruta(voz(), DECODER, ".parte")));
        EXPECT_FALSE(std::filesystem::exists(ruta(voz(), DECODER)));
        EXPECT_TRUE(std::filesystem::exists(ruta(voz(), ENCODER)));
        // One HEAD, and a second request only where the published digest was usable.
        EXPECT_EQ(propio.peticiones_de(DECODER).size(), c.hubo_cuerpo ? 2u : 1u);
        EXPECT_TRUE(propio.peticiones_de(prueba::ARCHIVOS_VOZ[2]).empty());
    }
}

TEST_F(ParakeetDescarga, ErrorDelServidorConservaLaParte) {
    const std::string parte(1000, 'p');
    // The error is tried on both requests, since the partial file must survive whichever of them
    // fails.
    for (bool en_la_cabeza : {false, true}) {
        SCOPED_TRACE(en_la_cabeza ? "HEAD" : "GET");
        Hub propio;
        empezar_con(propio);
        (en_la_cabeza ? propio.recurso(ENCODER).estado_head : propio.recurso(ENCODER).estado_get) = 404;
        escribir_archivo(ruta(voz(), ENCODER, ".parte"), parte);

        bajar_ahora();
        const std::string mensaje = "encoder.int8.onnx: el servidor respondió 404";
        EXPECT_EQ(estado().error, mensaje);
        auto payload = modelos_estado();
        EXPECT_EQ(payload["estado"], "error");
        EXPECT_EQ(payload["error"], mensaje);
        // An error status says nothing about the bytes already kept, so the file must be unchanged
        // and ready to resume.
        EXPECT_EQ(leer_archivo(ruta(voz(), ENCODER, ".parte")), parte);
    }
}

TEST_F(ParakeetDescarga, ConexionCortadaConservaLoRecibidoYSeReanuda) {
    hub.servir_todo();
    // The hub closes the connection after 30000 bytes of the body, short of the full size.
    hub.recurso(ENCODER).cortar_en = 30000;
    {
        // The capture lives in its own block, so it ends before the second download begins.
        CapturaDeErrores errores;
        bajar_ahora();
        // The user reads Spanish; the log keeps the library's words after it.
        EXPECT_EQ(estado().error, "se cortó la conexión con el servidor");
        EXPECT_EQ(eventos.ultima()["error"], "se cortó la conexión con el servidor");
        const std::string registro = errores.texto();
        EXPECT_NE(registro.find("parakeet: no se pudieron bajar los modelos: se cortó la conexión con el servidor: "
                                "transfer closed"),
                  std::string::npos)
            << registro;
    }
    auto parte = ruta(voz(), ENCODER, ".parte");
    ASSERT_TRUE(std::filesystem::exists(parte));
    auto recibido = std::filesystem::file_size(parte);
    // All that arrived before the cut must be on disk, because the next range is worked out from
    // this size.
    EXPECT_EQ(recibido, 30000u);

    hub.recurso(ENCODER).cortar_en = std::string::npos;
    bajar_ahora();
    esperar_todo_en_su_sitio();
    auto p = hub.peticiones_de(ENCODER);
    // The hub still holds the requests of the first attempt, so the resumed GET is the last in the
    // list.
    EXPECT_EQ(p.back().rango, "bytes=30000-");
    EXPECT_EQ(modelos_estado()["estado"], "listo");
}

TEST_F(ParakeetDescarga, CancelarDejaFaltaConLaFraccionAlcanzada) {
    hub.servir_todo();
    auto& r = hub.recurso(ENCODER);
    r.trozo = 4096;
    r.pausa = 5ms;
    // Cancels while the body is on its way, once 3 * 4096 = 12288 bytes have been sent. The small
    // chunks and the pause keep the transfer going long enough for the cancellation to take effect
    // before the end.
    r.tras_trozo = [](std::size_t enviados) {
        if (enviados >= 3 * 4096) modelos_cancelar();
    };
    CapturaDeErrores errores;
    bajar_ahora();
    EXPECT_NE(errores.texto().find("parakeet: no se pudieron bajar los modelos: cancelada\n"), std::string::npos);
    auto e = estado();
    EXPECT_FALSE(e.bajando);
    // Cancelling is not a failure: no error is stored, and the state goes back to "falta" instead
    // of "error".
    EXPECT_FALSE(e.error.has_value());
    // How many of the sent bytes were received before the stop varies from run to run, so only the
    // bounds are checked.
    EXPECT_GT(e.hechos, 0u);
    EXPECT_LT(e.hechos, ENCODER.bytes);
    auto ultima = eventos.ultima();
    EXPECT_EQ(ultima["estado"], "falta");
    EXPECT_TRUE(ultima["error"].is_null());
    // The fraction is over the total of all the files, not over the encoder's size alone.
    EXPECT_DOUBLE_EQ(ultima["fraccion"].get<double>(), static_cast<double>(e.hechos) / prueba::TOTAL_DE_PRUEBA);
    // What arrived stays for the next start.
    EXPECT_EQ(std::filesystem::file_size(ruta(voz(), ENCODER, ".parte")), e.hechos);
}

// ---- Commands ----

TEST_F(ParakeetDescarga, DescargarDosVecesUnaSolaTareaYBorrarEsperaAQueAcabe) {
    hub.servir_todo();
    std::mutex m;
    std::condition_variable cv;
    bool abierta = false;
    std::atomic<bool> en_la_puerta{false};
    // The hub holds the encoder's body back until the test opens the door, which keeps the
    // download running while the other commands are tried. The limit of 10 s lets the hub go on
    // even if the test never opens it.
    hub.recurso(ENCODER).antes_del_cuerpo = [&] {
        en_la_puerta = true;
        std::unique_lock l(m);
        cv.wait_for(l, 10s, [&] { return abierta; });
    };

    modelos_descargar(eventos.emisor());
    modelos_descargar(eventos.emisor());
    // Once the hub is at the door, the download has passed its HEAD and is waiting for the body,
    // so it cannot finish during the next checks.
    ASSERT_TRUE(esperar([&] { return en_la_puerta.load(); }));
    ASSERT_EQ(eventos.cuantas(), 1u);
    EXPECT_EQ(json::escribir(eventos.todas()[0]), R"({"estado":"bajando","fraccion":0.0,"mb":700,"error":null})");

    // Removal is refused while the download runs: nothing changes, nothing is sent.
    modelos_borrar(eventos.emisor());
    EXPECT_EQ(eventos.cuantas(), 1u);
    EXPECT_TRUE(std::filesystem::exists(carpeta_del_modelo(voz())));
    EXPECT_TRUE(bajando());

    {
        // The flag changes under the mutex, so the waiting thread cannot check it and then miss
        // the notification.
        std::lock_guard l(m);
        abierta = true;
    }
    cv.notify_all();
    // Counting from 1 skips the "bajando" event of the start.
    ASSERT_TRUE(esperar([&] { return eventos.hay_final_desde(1); }));
    EXPECT_EQ(hub.peticiones_de(ENCODER).size(), 2u);  // one HEAD, one GET
    ASSERT_EQ(eventos.cuantas(), 2u);  // the clock does not move here: no progress events
    EXPECT_EQ(eventos.ultima()["estado"], "listo");
    esperar_todo_en_su_sitio();
}

TEST_F(ParakeetDescarga, CancelarSinDescargaNoImpideLaSiguiente) {
    hub.servir_todo();
    // Through the application handle, as the commands run in the program.
    auto app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    // With no download running this must leave no trace: a cancellation remembered from here would
    // stop the download started next.
    modelos_cancelar();
    modelos_descargar(emisor_de(app));
    // Two events are expected, the start and the end. They go to the application's list instead of
    // `eventos`, so the wait has to look there.
    ASSERT_TRUE(esperar([&] {
        std::lock_guard b(app->cerrojo);
        return app->eventos.size() == 2;
    }));
    auto enviados = app->tomar_eventos();
    ASSERT_EQ(enviados.size(), 2u);
    EXPECT_EQ(enviados[0].ventana, "");
    EXPECT_EQ(enviados[0].nombre, "modelos");
    EXPECT_EQ(enviados[1].carga, R"({"estado":"listo","fraccion":1.0,"mb":700,"error":null})");
}

TEST_F(ParakeetDescarga, BorrarTrasUnaDescargaCompleta) {
    hub.servir_todo();
    auto e = entorno_de_prueba();
    e.hub = hub.direccion();
    // A recogniser that recognises nothing: the test needs an object that can be loaded and let
    // go, not a real model.
    struct Nada : Reconocedor {
        std::optional<std::string> reconocer(std::span<const float>) override { return std::nullopt; }
    };
    e.cargar = [](const ConfiguracionDelReconocedor&) { return std::make_shared<Nada>(); };
    poner_entorno(std::move(e));
    bajar_ahora();
    // With the files in place the recogniser loads, so there is something in memory for the
    // removal to release.
    ASSERT_NE(reconocedor(), nullptr);

    modelos_borrar(eventos.emisor());
    // The fraction stays at 1.0 because removal does not reset the bytes counted by the download;
    // "falta" is what tells that the files are gone.
    EXPECT_EQ(json::escribir(eventos.ultima()), R"({"estado":"falta","fraccion":1.0,"mb":700,"error":null})");
    EXPECT_FALSE(std::filesystem::exists(carpeta_del_modelo(voz())));
    EXPECT_FALSE(std::filesystem::exists(carpeta_del_modelo(diarizador())));
    EXPECT_TRUE(std::filesystem::exists(carpeta.ruta / "Kuvo" / "Modelos"));
    {
        // The stored pointer is read directly, before reconocedor() is called again, so this sees
        // what the removal itself left.
        std::lock_guard b(RECONOCEDOR.cerrojo);
        EXPECT_EQ(RECONOCEDOR.reconocedor, nullptr);
    }
    // The loader would still return an object, so the null shows that missing files prevent the
    // loading.
    EXPECT_EQ(reconocedor(), nullptr);
}

TEST_F(ParakeetDescarga, ElErrorSeGuardaHastaElSiguienteInicioOBorrado) {
    hub.servir_todo();
    hub.recurso(ENCODER).estado_get = 500;
    const std::string mensaje = "encoder.int8.onnx: el servidor respondió 500";
    descargar_y_esperar();
    EXPECT_EQ(modelos_estado()["estado"], "error");
    EXPECT_EQ(modelos_estado()["error"], mensaje);

    // Removal clears the stored error even though no model was complete, and the state returns to
    // "falta".
    modelos_borrar(eventos.emisor());
    EXPECT_EQ(eventos.ultima()["estado"], "falta");
    EXPECT_TRUE(modelos_estado()["error"].is_null());

    descargar_y_esperar();
    EXPECT_EQ(modelos_estado()["error"], mensaje);
    // A new start clears it at once.
    hub.recurso(ENCODER).estado_get = 0;
    auto antes = eventos.cuantas();
    modelos_descargar(eventos.emisor());
    // The start event is sent before modelos_descargar returns, so this index exists without
    // waiting.
    auto inicio = eventos.todas()[antes];
    EXPECT_EQ(inicio["estado"], "bajando");
    EXPECT_TRUE(inicio["error"].is_null());
    ASSERT_TRUE(esperar([&] { return eventos.hay_final_desde(antes); }));
    EXPECT_EQ(modelos_estado()["estado"], "listo");
}

}  // namespace
}  // namespace kuvo::parakeet
