// A command of the pages with any arguments, through the dispatcher as the bridge calls it: the
// input's first byte picks the command, the rest is its arguments (a JSON value, or raw bytes when
// it is not one). Every call must answer once, with JSON or a rejection text.
//
// Nothing reaches the machine: the process is cut off from the display, the buses, the sound
// server, programs and the network (fuzz::aislar), the platform facilities are the fakes the tests
// use, the store is in memory, KUVO_PRUEBA is set, and the voice's tool runner only records.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <set>

#include "app/estado/estado.hpp"
#include "app/herramientas/herramientas.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/main/despacho.hpp"
#include "app/main/preparar.hpp"
#include "app/notas/notas.hpp"
#include "app/voz/voz.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"
#include "plataforma/accesibilidad_falsa.hpp"
#include "plataforma/audio_falso.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "plataforma/dbus.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "plataforma/portapapeles_falso.hpp"
#include "plataforma/shell_falso.hpp"
#include "plataforma/teclado_falso.hpp"
#include "sistema/datos/datos.hpp"

using namespace kuvo;

namespace {

// Left out, and why: nothing yet.
const std::set<std::string_view> FUERA = {};

std::vector<const main::Comando*> COMANDOS;
main::Gestionados G;
std::shared_ptr<plataforma::shell::AplicacionFalsa> APP;

voz::Servicios servicios_de_la_voz() {
    voz::Servicios s = voz::servicios_del_programa();
    s.clave = [] { return std::optional<std::string>(); };
    // A rule's tool call is answered as done, and nothing is carried out.
    s.ejecutar_herramienta = [](const std::shared_ptr<voz::Voz>&, std::string nombre, Json, std::optional<std::string>,
                                std::uint32_t, herramientas::Responder listo) {
        herramientas::RespuestaHerramienta r;
        r.respuesta = Json{{"ok", true}, {"resultado", nombre}};
        r.hecho = true;
        listo(std::move(r));
    };
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    ::setenv("KUVO_PRUEBA", "1", 1);
    // The facilities a desktop would give, as the tests script them.
    plataforma::escritorio::usar(std::make_shared<plataforma::escritorio::EscritorioFalso>());
    plataforma::portapapeles::usar(std::make_shared<plataforma::portapapeles::PortapapelesFalso>());
    plataforma::teclado::usar(std::make_shared<plataforma::teclado::TecladoFalso>());
    plataforma::accesibilidad::usar(std::make_shared<plataforma::accesibilidad::AccesibilidadFalsa>());
    plataforma::credenciales::usar_almacen(std::make_shared<plataforma::credenciales::AlmacenFalso>());
    plataforma::audio::usar_anfitrion(std::make_shared<plataforma::audio::AnfitrionFalso>());
    plataforma::audio::usar_mezclador(std::make_shared<plataforma::audio::MezcladorFalso>());
    // Power, radios and players are reached over D-Bus: neither bus may be there.
    fuzz::exigir(!plataforma::dbus::conectar(plataforma::dbus::Bus::sistema), "despacho: hay bus de sistema");
    fuzz::exigir(!plataforma::dbus::conectar(plataforma::dbus::Bus::sesion), "despacho: hay bus de sesión");

    auto d = datos::abrir_en_memoria();
    fuzz::exigir(d.has_value(), "despacho: no se pudo abrir la base en memoria");
    auto estado = estado::AppState::nuevo(*d);
    fuzz::exigir(estado.has_value(), "despacho: no se pudo crear el estado");
    APP = std::make_shared<plataforma::shell::AplicacionFalsa>();
    main::poner_app(APP);
    G.estado = *estado;
    G.app = APP;
    G.voz = voz::Voz::crear(APP, *estado, servicios_de_la_voz());
    G.notas = notas::crear(notas::entorno_del_programa(APP, *estado, [] {}));
    G.llamadas = llamadas::crear(llamadas::entorno_del_programa(APP, (*estado)->datos));

    for (const auto& c : main::catalogo())
        if (!FUERA.contains(c.nombre)) COMANDOS.push_back(&c);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    if (n == 0) return 0;
    const main::Comando& comando = *COMANDOS[datos[0] % COMANDOS.size()];
    const std::string_view resto = fuzz::como_texto(datos + 1, n - 1);
    main::Cuerpo cuerpo = main::Bytes(datos + 1, datos + n);
    if (auto j = json::leer(resto)) cuerpo = std::move(*j);

    auto promesa = std::make_shared<std::promise<main::Respuesta>>();
    auto respuesta = promesa->get_future();
    auto veces = std::make_shared<std::atomic<int>>(0);
    fuzz::exigir(main::invoke_handler(G, comando.nombre, std::move(cuerpo),
                                      [promesa, veces](main::Respuesta r) {
                                          fuzz::exigir(veces->fetch_add(1) == 0, "despacho: un comando contestó dos veces");
                                          promesa->set_value(std::move(r));
                                      }),
                 "despacho: un comando del catálogo no se atendió");
    fuzz::exigir(respuesta.wait_for(std::chrono::seconds(10)) == std::future_status::ready,
                 "despacho: un comando no contestó en 10 s");
    const main::Respuesta r = respuesta.get();
    if (r.ok) fuzz::exigir(json::leer(r.valor).has_value(), "despacho: una respuesta que no es JSON");
    (void)APP->tomar_eventos();
    return 0;
}
