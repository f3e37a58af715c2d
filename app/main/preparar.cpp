#include "app/main/preparar.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/agenda/agenda.hpp"
#include "app/claude/icono.hpp"
#include "app/claude/sesiones.hpp"
#include "app/claude/ventana.hpp"
#include "app/confirmar.hpp"
#include "app/entorno.hpp"
#include "app/estado/estado.hpp"
#include "app/gancho/gancho.hpp"
#include "app/isla.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/main/arranque.hpp"
#include "app/main/despacho.hpp"
#include "app/notas/notas.hpp"
#include "app/paneles/hilos.hpp"
#include "app/paneles/iconos.hpp"
#include "app/rodear/rodear.hpp"
#include "app/soltar/soltar.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"
#include "plataforma/accesibilidad.hpp"
#include "plataforma/bloqueo.hpp"
#include "plataforma/portapapeles.hpp"
#include "plataforma/ui_embebida.hpp"
#include "plataforma/webview/bandeja.hpp"
#include "sistema/multimedia.hpp"
#include "sistema/sistema.hpp"
#include "sistema/sonido.hpp"

namespace kuvo::main {

namespace shell = plataforma::shell;
namespace webview = plataforma::webview;
namespace escritorio = plataforma::escritorio;

namespace {

std::mutex CERROJO_APP;
std::shared_ptr<shell::Aplicacion> APP;

// The managed state the bridge's commands declare.
std::mutex CERROJO_GESTIONADOS;
Gestionados GESTIONADOS;

std::span<const unsigned char> icono_del_programa() {
    for (const auto& a : ui::archivos())
        if (a.ruta == "kuvo/icono.png") return a.datos;
    return {};
}

template <class F>
void en_hilo_suelto(F f) {
    try {
        std::thread(std::move(f)).detach();
    } catch (const std::system_error& e) {
        diag::linea("kuvo", std::string("no se pudo iniciar un hilo: ") + e.what());
        std::abort();
    }
}

// Where the web views keep local storage and caches: beside the program's identifier, out of the
// data folder, so deleting everything never pulls the profile from under a running page. Without
// a home it goes beside the data folder, never into the shared temporary folder.
std::filesystem::path perfil_web() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg && *xdg) base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".local" / "share";
    else base = std::filesystem::absolute(sistema::carpeta_de_datos()).parent_path();
    return base / "dev.kuvo.app" / "web";
}

// The coding-agent bridge reaches the island, the voice and the keyboard focus through these.
void iniciar_puente_de_claude(const std::shared_ptr<shell::Aplicacion>& app, const std::shared_ptr<voz::Voz>& voz,
                              const std::shared_ptr<escritorio::Escritorio>& escritorio) {
    auto puente = claude::puente();
    auto& c = puente->colaboradores;
    c.emitir = [app](std::string_view evento, const Json& carga) { app->emitir(evento, json::escribir(carga)); };
    c.voz_ocupada = [voz] { return voz->ocupada(); };
    c.claude_delante = [] { return claude::claude_delante(); };
    c.decir_aviso = [voz](std::string texto) { voz::decir_aviso(voz, std::move(texto)); };
    c.texto_de_fuera = [](std::string_view t) { return voz::texto_de_fuera(t); };
    // After an answer by click: the keyboard goes back to the window the user was in.
    c.devolver_foco = [app, escritorio] {
        if (isla::PANEL_ABIERTO.load()) return;
        auto isla = app->nativa(isla::VENTANA);
        auto ultima = isla::ULTIMA_VENTANA.load();
        if (isla && ultima && escritorio->ventana_delante() == *isla) escritorio->activar(ultima);
    };
    c.pendientes_cambiaron = [] { confirmar::actualizar_teclas(); };
    c.icono = [] { return claude::app_de_claude(); };
    claude::iniciar(puente);
}

void vigilar_bloqueo() {
    static std::shared_ptr<plataforma::bloqueo::Vigilancia> vigilancia =
        plataforma::bloqueo::vigilar([](plataforma::bloqueo::Estado e) { isla::poner_a_oscuras(e.a_oscuras()); });
}

// A fatal stop while building the application.
int detenerse(const Error& e) {
    diag::linea("kuvo", "error al ejecutar Kuvo: " + e.cadena());
    return 101;
}

}  // namespace

const webview::ConfigVentana& ventana_isla() {
    static const webview::ConfigVentana c{"isla", "isla.html", "Kuvo", std::pair{1120, 700}};
    return c;
}

const webview::ConfigVentana& ventana_rodear() {
    static const webview::ConfigVentana c{"rodear", "rodear.html", "Kuvo · rodear", std::nullopt};
    return c;
}

std::shared_ptr<shell::Aplicacion> app() {
    std::lock_guard g(CERROJO_APP);
    return APP;
}

void poner_app(std::shared_ptr<shell::Aplicacion> a) {
    std::lock_guard g(CERROJO_APP);
    if (!APP) APP = std::move(a);
}

std::shared_ptr<estado::AppState> estado_de_la_app() {
    std::lock_guard g(CERROJO_GESTIONADOS);
    return GESTIONADOS.estado;
}

std::shared_ptr<voz::Voz> voz_de_la_app() {
    std::lock_guard g(CERROJO_GESTIONADOS);
    return GESTIONADOS.voz;
}

std::pair<std::shared_ptr<notas::Notas>, std::shared_ptr<llamadas::Llamadas>> notas_y_llamadas() {
    std::lock_guard g(CERROJO_GESTIONADOS);
    return {GESTIONADOS.notas, GESTIONADOS.llamadas};
}

void menu_de_bandeja(shell::Aplicacion& app, std::string_view id) {
    if (id == "isla") isla::emitir_alternar(app);
    else if (id == "clave") isla::abrir_panel(app, "clave");
    else if (id == "salir") app.salir(0);
}

void clic_bandeja(shell::Aplicacion& app, unsigned boton, bool soltado) {
    if (boton == 1 && soltado) isla::emitir_alternar(app);
}

void otra_instancia(shell::Aplicacion& app, const plataforma::instancia::Mensaje&) { isla::emitir_mostrar(app); }

Resultado<void> preparar(const std::shared_ptr<webview::AplicacionGtk>& app,
                         const std::shared_ptr<escritorio::Escritorio>& escritorio) {
    std::shared_ptr<shell::Aplicacion> base = app;
    // The voice starts the island level meter and its supervisor.
    auto voz = voz::Voz::nueva(base, estado_de_la_app());
    {
        std::lock_guard g(CERROJO_GESTIONADOS);
        GESTIONADOS.voz = voz;
    }
    // Notes and calls, each with its queue.
    auto compartido = estado_de_la_app();
    auto notas = notas::iniciar(base, compartido, [voz] { voz->callar(); });
    auto llamadas = llamadas::iniciar(base, compartido->datos);
    {
        std::lock_guard g(CERROJO_GESTIONADOS);
        GESTIONADOS.notas = notas;
        GESTIONADOS.llamadas = llamadas;
    }

    plataforma::bandeja::Config bandeja;
    bandeja.id = "kuvo";
    bandeja.tooltip = "Kuvo";
    bandeja.icono_png = icono_del_programa();
    bandeja.menu = {{"isla", "Mostrar u ocultar la isla"}, {"clave", "Claves…"}, {"salir", "Salir"}};
    std::weak_ptr<webview::AplicacionGtk> debil = app;
    bandeja.al_elegir = [debil](std::string_view id) {
        if (auto a = debil.lock()) menu_de_bandeja(*a, id);
    };
    bandeja.al_pulsar = [debil](unsigned boton, bool soltado) {
        if (auto a = debil.lock()) clic_bandeja(*a, boton, soltado);
    };
    if (auto r = plataforma::bandeja::crear(std::move(bandeja)); !r) return r;

    // Notices about apps, files and folders carry their icons.
    isla::poner_buscador_de_iconos([](std::string_view tipo, std::string_view origen) { return paneles::icono(tipo, origen); });
    if (auto r = app->crear_ventana(ventana_isla()); !r) return r;
    isla::colocar_isla(*app);
    app->ignorar_raton(isla::VENTANA, true);
    app->mostrar(isla::VENTANA);
    // The session decides the roads of the shortcuts, captures, keys and windows below.
    entorno::preparar(estado_de_la_app()->datos);

    // The watcher sleeps until the desktop changes something it follows; without its own
    // connection it looks every 30 ms.
    std::shared_ptr<escritorio::Sucesos> sucesos;
    if (auto s = escritorio::sucesos_x11()) sucesos = *s;
    else diag::linea("isla", "sin avisos del escritorio: " + s.error().cadena());
    en_hilo_suelto([base, escritorio, sucesos] { isla::vigilar_isla(base, escritorio, sucesos); });
    // A locked screen or a screen saver leaves nothing to see: the island stops drawing.
    vigilar_bloqueo();
    // The sound server's endpoints and the session bus's players, for the panels and the watcher.
    controles::poner_fuente_sonido(controles::sonido_del_sistema());
    controles::poner_fuente_multimedia(controles::multimedia_del_sistema());
    en_hilo_suelto([base] {
        isla::vigilar_musica(base, [] { return static_cast<int>(controles::que_suena()); },
                             [](std::function<void()> f) { return controles::al_cambiar_multimedia(std::move(f)); });
    });

    poner_app(base);

    soltar::iniciar(app, soltar::manos_del_programa(base, voz, escritorio));
    iniciar_puente_de_claude(base, voz, escritorio);

    if (auto r = app->crear_ventana(ventana_rodear()); !r) return r;
    app->ignorar_raton("rodear", true);

    // The shortcuts: talking, dictation, region capture, the island and its panels.
    auto atajos = std::make_shared<gancho::App>();
    atajos->estado = estado_de_la_app();
    atajos->servicios.pulsar_voz = [voz] { voz::Voz::pulsar_atajo(voz); };
    atajos->servicios.soltar_voz = [voz](bool cancelar) { voz::Voz::soltar_atajo(voz, cancelar); };
    atajos->servicios.nota_grabando = [notas] { return notas::grabando(*notas); };
    atajos->servicios.empezar_grabacion = [notas] { notas::empezar_grabacion(notas); };
    atajos->servicios.terminar_grabacion = [notas] { notas::terminar_grabacion(notas); };
    auto rodeo = rodear::manos_del_programa(base, voz, escritorio);
    atajos->servicios.rodear_empezar = [rodeo] { rodear::empezar(rodeo); };
    atajos->servicios.rodear_terminar = [rodeo] { rodear::terminar(rodeo); };
    atajos->servicios.alternar_isla = [base] { isla::emitir_alternar(*base); };
    atajos->servicios.escribir = [base] { isla::emitir_escribir(*base); };
    atajos->servicios.abrir_panel = [base](std::string_view panel) { isla::abrir_panel(*base, panel); };
    gancho::registrar_atajos(atajos);

    paneles::iniciar_hilos(base, estado_de_la_app());
    agenda::iniciar_avisos(base, estado_de_la_app(), voz);
    // The controls of other windows, over the accessibility bus; without it those tools fail.
    if (auto a = plataforma::accesibilidad::atspi(escritorio)) plataforma::accesibilidad::usar(*a);
    else diag::linea("kuvo", "sin bus de accesibilidad: " + a.error().cadena());
    return {};
}

int ejecutar_aplicacion(std::future<std::shared_ptr<estado::AppState>> base, std::span<char* const> argumentos) {
    plataforma::instancia::Mensaje propio;
    for (std::size_t i = 1; i < argumentos.size(); ++i)
        if (argumentos[i]) propio.argumentos.emplace_back(argumentos[i]);
    std::error_code ec;
    propio.carpeta = std::filesystem::current_path(ec).string();

    auto toma = plataforma::instancia::tomar(plataforma::instancia::ruta_por_defecto(), propio);
    if (!toma) return detenerse(toma.error());
    if (std::holds_alternative<plataforma::instancia::Segunda>(*toma)) {
        // A later start, too, has opened the database and started a clipboard watcher when it leaves.
        if (!base.get()) return 101;
        diag::linea("kuvo", "Kuvo ya está en marcha: se le pasa el arranque y esta copia termina");
        return 0;
    }

    webview::Opciones opciones;
    opciones.perfil = perfil_web();
    opciones.invocar = [](std::string comando, Json argumentos, webview::Contestar contestar) {
        Gestionados g;
        {
            std::lock_guard l(CERROJO_GESTIONADOS);
            g = GESTIONADOS;
        }
        despachar(g, comando, Cuerpo(std::move(argumentos)),
                  [contestar = std::move(contestar)](Respuesta r) { contestar(r.ok, std::move(r.valor)); });
    };
    auto gtk = webview::iniciar(std::move(opciones));
    if (!gtk) return detenerse(gtk.error());
    auto x11 = escritorio::x11();
    if (!x11) return detenerse(x11.error());
    escritorio::usar(*x11);
    if (auto pp = plataforma::portapapeles::gtk()) plataforma::portapapeles::usar(*pp);
    else diag::linea("kuvo", "sin portapapeles: " + pp.error().cadena());

    // The database and the state were built meanwhile; the set-up step and every command need them.
    auto estado = base.get();
    if (!estado) return 101;
    auto app = *gtk;
    // Every command that declares the application finds it from the set-up step on.
    {
        std::lock_guard g(CERROJO_GESTIONADOS);
        GESTIONADOS.estado = estado;
        GESTIONADOS.app = app;
    }
    plataforma::instancia::escuchar(std::get<plataforma::instancia::Primera>(*toma),
                                    [debil = std::weak_ptr<webview::AplicacionGtk>(app)](plataforma::instancia::Mensaje m) {
                                        auto a = debil.lock();
                                        if (!a) return;
                                        a->en_el_bucle([a, m = std::move(m)] { otra_instancia(*a, m); });
                                    });

    if (auto r = preparar(app, *x11); !r) return detenerse(r.error());
    // "Salir" ends the loop; the process then ends from here, with the threads' state still alive.
    terminar_en_orden(app->correr());
}

}  // namespace kuvo::main
