// Handing one drop to the voice: PDF transcriptions, the island events, the note and the turn.

#include "app/adjunto/enviar.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/gemini.hpp"
#include "app/http.hpp"
#include "plataforma/credenciales_falsas.hpp"

#include "tests/app/adjunto/fixtura.hpp"

namespace kuvo {
namespace {

using namespace adjunto;
using namespace prueba_adjunto;

// Dumping the text as JSON adds its quotes and escapes, so any quote or line break in it leaves
// the reply well formed.
Json respuesta(std::string_view texto) {
    return Json::parse(R"({"candidates":[{"content":{"parts":[{"text":)" + Json(texto).dump() + "}]}}]}");
}

// A voice and a model that record what reaches them, in order.
struct Registro {
    std::mutex m;
    std::vector<std::string> pasos;
    std::vector<Json> peticiones;
    std::vector<Json> turno;
    std::vector<Resultado<Json>> respuestas;

    // The callbacks hold a pointer to this object, so it must outlive them and stay where it is.
    Manos manos() {
        Manos s;
        s.emitir = [this](std::string_view e, const Json& c) { anotar(std::string(e) + " " + c.dump()); };
        // Each request uses up the next prepared reply, so a test must load one per expected call:
        // front() on an empty vector is undefined. The step is pushed directly because anotar()
        // would lock the same mutex again.
        s.generar = [this](const Json& cuerpo, std::chrono::milliseconds limite) -> Resultado<Json> {
            std::lock_guard g(m);
            EXPECT_EQ(limite, std::chrono::seconds(120));
            peticiones.push_back(cuerpo);
            pasos.push_back("generar");
            auto r = respuestas.front();
            respuestas.erase(respuestas.begin());
            return r;
        };
        s.callar = [this] { anotar("callar"); };
        s.anotar = [this](std::string nombres) { anotar("nota " + nombres); };
        s.enviar_turno = [this](std::vector<Json> partes, std::function<void()> listo) {
            {
                // The lock ends with this block, since anotar() takes it again.
                std::lock_guard g(m);
                turno = std::move(partes);
            }
            anotar("turno");
            // Reports the turn as delivered at once, on the calling thread.
            listo();
        };
        return s;
    }
    void anotar(std::string paso) {
        std::lock_guard g(m);
        pasos.push_back(std::move(paso));
    }
};

// The data is pasted in without escaping, which is enough for Base64.
Json pdf(std::string_view datos) {
    return Json::parse(R"({"inlineData":{"mimeType":"application/pdf","data":")" + std::string(datos) + "\"}}");
}

TEST(AdjuntoEnviar, TextoDeNombres) {
    const std::pair<std::vector<std::string>, const char*> casos[] = {
        {{"informe.pdf"}, "«informe.pdf»"}, {{"a", "b"}, "«a» y «b»"}, {{"a", "b", "c"}, "«a», «b» y «c»"}, {{}, ""}};
    for (const auto& [nombres, texto] : casos) EXPECT_EQ(texto_de_nombres(nombres), texto);
}

TEST(AdjuntoEnviar, PeticionDeTranscripcion) {
    // Compared as text, so the order of the keys counts too, and the PDF has to come before the
    // instruction.
    EXPECT_EQ(peticion_de_transcripcion(pdf("QUJD")).dump(),
              R"({"contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"application/pdf","data":"QUJD"}},)"
              R"({"text":")" + std::string(INDICACION_PDF) + R"("}]}],"generationConfig":{"temperature":0,)"
              R"("maxOutputTokens":16000,"thinkingConfig":{"thinkingLevel":"minimal"}}})");
}

// Exactly 60000 characters pass whole; one more is cut off and the mark takes its place. An empty
// reply and a null one give the same notice. For an error with context, only the outer text,
// "fuera", is shown.
TEST(AdjuntoEnviar, Transcripciones) {
    const std::string largo(60000, 'x');
    struct Caso {
        Resultado<Json> respuesta;
        std::string parte;
    };
    const Caso casos[] = {
        {respuesta("  hola  "), "hola"},
        {respuesta(largo), largo},
        {respuesta(largo + "é"), largo + std::string(MARCA_DE_CORTE)},
        {respuesta(""), "(no tiene texto que se pueda leer)"},
        {Json(nullptr), "(no tiene texto que se pueda leer)"},
        {fallo("sin clave de Gemini"), "(no pude leerlo: sin clave de Gemini)"},
        {fallo(Error("Gemini respondió 500: sin detalle").con_contexto("fuera")), "(no pude leerlo: fuera)"},
    };
    for (const auto& c : casos) {
        Registro r;
        r.respuestas = {c.respuesta};
        EXPECT_EQ(transcribir(pdf("QUJD"), r.manos()).at("text"), c.parte);
    }
}

// Parts keep the order of the drop, each file giving a label and then its content. The bitmap
// string is built with an explicit length because it contains zero bytes, which would otherwise
// end it early.
TEST(AdjuntoEnviar, ImagenYPdfEnOrden) {
    Carpeta c;
    // A 1×1 BMP and a small PDF.
    std::string bmp("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0"
                    "\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0\0\0\xff\0", 58);
    std::vector<fs::path> rutas = {c.escribir("foto.bmp", bmp), c.escribir("informe.pdf", "%PDF-1.4"),
                                   c.escribir("otro.pdf", "%PDF-1.5")};
    Registro r;
    // One reply for each PDF. The second one fails, which must not stop the drop or lose the
    // first.
    r.respuestas = {respuesta("Primer informe"), fallo("sin clave de Gemini")};
    // The end may be announced from another thread. Waiting on the promise makes it fine to read
    // the record below without its lock.
    std::promise<void> hecho;
    enviar_a_voz(rutas, r.manos(), [&] { hecho.set_value(); });
    ASSERT_EQ(hecho.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // Both transcriptions are finished before the island hears "listo". The voice is silenced and
    // the note made before the turn goes out.
    EXPECT_EQ(r.pasos, (std::vector<std::string>{"generar", "generar", R"(isla-arrastre {"fase":"listo"})", "callar",
                                                 "nota «foto.bmp», «informe.pdf» y «otro.pdf»", "isla-esperar 40000",
                                                 "turno"}));
    ASSERT_EQ(r.turno.size(), 6u);
    // Sizes are rounded up: the 58 bytes of the image already read as 1 KB.
    EXPECT_EQ(r.turno[0].at("text"), "Archivo «foto.bmp» (imagen de 1×1, 1 KB):");
    // The bitmap is sent converted to JPEG, and straight in the turn: the two requests counted
    // below are those of the PDFs.
    EXPECT_EQ(r.turno[1].at("inlineData").at("mimeType"), "image/jpeg");
    EXPECT_EQ(r.turno[2].at("text"), "Archivo «informe.pdf» (PDF, 1 KB):");
    EXPECT_EQ(r.turno[3].at("text"), "Primer informe");
    EXPECT_EQ(r.turno[4].at("text"), "Archivo «otro.pdf» (PDF, 1 KB):");
    EXPECT_EQ(r.turno[5].at("text"), "(no pude leerlo: sin clave de Gemini)");
    ASSERT_EQ(r.peticiones.size(), 2u);
    // The two PDFs differ only in their last character, so the different endings show that the
    // requests went out in the order of the files.
    EXPECT_EQ(r.peticiones[0]["contents"][0]["parts"][0]["inlineData"]["data"], "JVBERi0xLjQ=");
    EXPECT_EQ(r.peticiones[1]["contents"][0]["parts"][0]["inlineData"]["data"], "JVBERi0xLjU=");
}

// A loopback HTTP server that answers one request with a JSON body and keeps what it received.
class UnaRespuesta {
public:
    // The socket is already listening when the constructor returns, so a client can connect before
    // the thread reaches accept().
    explicit UnaRespuesta(std::string cuerpo) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which makes the system pick a free one; getsockname() then tells
        // which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t largo = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &largo);
        puerto_ = ntohs(a.sin_port);
        // The thread owns its copy of the body and serves a single connection.
        hilo_ = std::thread([this, cuerpo = std::move(cuerpo)] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string pedido;
            char b[65536];
            std::size_t fin = std::string::npos, largo_cuerpo = 0;
            for (;;) {
                // A request may arrive in several pieces, so they are added up until headers and
                // body are complete or the client closes.
                const ssize_t n = ::recv(c, b, sizeof b, 0);
                if (n <= 0) break;
                pedido.append(b, static_cast<std::size_t>(n));
                // The headers are examined once, when the blank line that ends them first appears.
                if (fin == std::string::npos && (fin = pedido.find("\r\n\r\n")) != std::string::npos) {
                    std::string cabeceras = pedido.substr(0, fin);
                    // Header names may come in any case. The cast is needed because tolower() is
                    // undefined for negative values.
                    for (char& ch : cabeceras) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    const auto cl = cabeceras.find("content-length:");
                    // 15 is the length of "content-length:", and stoul skips the space after it.
                    // Without the header the body counts as empty.
                    if (cl != std::string::npos) largo_cuerpo = std::stoul(cabeceras.substr(cl + 15));
                }
                // The 4 is the blank line itself: headers ending at 200 with a body of 50 need 254
                // bytes.
                if (fin != std::string::npos && pedido.size() >= fin + 4 + largo_cuerpo) break;
            }
            // Stored before the reply is sent, so a client that has its answer finds the request
            // complete.
            recibido_ = pedido;
            const std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n\r\n" + cuerpo;
            ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // If no client ever came, the thread is still blocked in accept(). The shutdown wakes it, and
    // without that the join would wait forever.
    ~UnaRespuesta() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        hilo_.join();
    }
    gemini::Destino destino() const { return {"http://127.0.0.1:" + std::to_string(puerto_)}; }
    // Valid once the answer was sent.
    const std::string& recibido() const { return recibido_; }

private:
    int fd_ = -1;
    int puerto_ = 0;
    std::thread hilo_;
    std::string recibido_;
};

TEST(AdjuntoEnviar, PdfPorElServicioReal) {
    namespace cred = plataforma::credenciales;
    // A key in the environment of whoever runs the test would spoil the case without a key.
    for (const char* v : {"KUVO_GEMINI_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"}) ::unsetenv(v);
    // The credential store is shared by the process, so the earlier one is kept and put back at
    // the end.
    const auto anterior = cred::almacen();
    auto almacen = std::make_shared<cred::AlmacenFalso>();
    cred::usar_almacen(almacen);
    const auto cliente = http::nuevo({.agente = "Kuvo", .tiempo_total = std::chrono::milliseconds(10000)}).value();

    Carpeta c;
    const std::vector<fs::path> rutas = {c.escribir("informe.pdf", "%PDF-1.4")};
    // It answers only one connection, so the first delivery, which has no key, must not use it up.
    UnaRespuesta servidor(respuesta("Informe trimestral").dump());
    Registro r;
    Manos manos = r.manos();
    // Only the model call goes through the real client; the other steps are still recorded. The
    // lambda holds references to locals that outlive its use.
    manos.generar = [&](const Json& cuerpo, std::chrono::milliseconds limite) {
        return gemini::generar(cliente, cuerpo, limite, servidor.destino());
    };

    // Without a key nothing is sent and the part says why.
    entregar(leer_todos(rutas), manos);
    ASSERT_EQ(r.turno.size(), 2u);
    EXPECT_EQ(r.turno[1].at("text"), "(no pude leerlo: sin clave de Gemini)");

    almacen->poner("kuvo", "gemini", "clave-de-prueba");
    const Lectura lectura = leer_todos(rutas);
    // Part 0 is the label and part 1 the PDF, so this is the body the server should receive.
    const Json esperada = peticion_de_transcripcion(lectura.partes[1]);
    entregar(lectura, manos);
    // The record replaces the turn on each delivery, so there are again 2 parts and not 4.
    ASSERT_EQ(r.turno.size(), 2u);
    EXPECT_EQ(r.turno[0].at("text"), "Archivo «informe.pdf» (PDF, 1 KB):");
    EXPECT_EQ(r.turno[1].at("text"), "Informe trimestral");
    const std::string& pedido = servidor.recibido();
    EXPECT_NE(pedido.find(":generateContent"), std::string::npos);
    EXPECT_NE(pedido.find("clave-de-prueba"), std::string::npos);
    // Everything after the blank line must be exactly the expected JSON. A failure prints only the
    // first 300 characters.
    EXPECT_TRUE(pedido.ends_with("\r\n\r\n" + esperada.dump())) << pedido.substr(0, 300);
    cred::usar_almacen(anterior);
}

TEST(AdjuntoEnviar, SinNombresSoloCalla) {
    Registro r;
    bool fin = false;
    // An empty reading makes no note and sends no turn, yet the closing callback still has to run,
    // or whoever waits for it would never go on.
    entregar({}, r.manos(), [&] { fin = true; });
    EXPECT_TRUE(fin);
    EXPECT_EQ(r.pasos, (std::vector<std::string>{R"(isla-arrastre {"fase":"listo"})", "callar"}));
}

}  // namespace
}  // namespace kuvo
