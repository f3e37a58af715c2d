#pragma once
// The native side of the island: its place on the screen, the watcher that keeps it on top and
// lets clicks through everywhere but over the notch, the events the pages receive, the level meter,
// the media watcher, the notices and the bodies of the island commands.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/shell.hpp"

namespace kuvo::estado {
struct AppState;
}

namespace kuvo::isla {

using Ventana = plataforma::escritorio::Ventana;
using plataforma::escritorio::Escritorio;
using plataforma::shell::Aplicacion;

inline constexpr std::string_view VENTANA = "isla";
inline constexpr double ANCHO = 1120;
inline constexpr double ALTO = 700;

// ---- Process-wide values ----

// The notch rectangle, logical pixels from the window's top-left corner; all 0 until the page sends it.
struct Zona {
    double x = 0, y = 0, w = 0, h = 0;
};
Zona zona();
void poner_zona(double x, double y, double w, double h);

// Wakes the island's watcher, which sleeps until something it follows changes; nothing before the
// watcher runs. Every write of the flags below and of the notch rectangle calls it.
void avisar_vigia();

// A process-wide flag that the watcher must see change at once.
class Bandera {
public:
    constexpr Bandera(bool v = false) : v_(v) {}
    bool load() const { return v_.load(); }
    operator bool() const { return load(); }
    void store(bool v) {
        v_.store(v);
        avisar_vigia();
    }
    bool exchange(bool v) {
        bool antes = v_.exchange(v);
        avisar_vigia();
        return antes;
    }
    Bandera& operator=(bool v) {
        store(v);
        return *this;
    }

private:
    std::atomic<bool> v_;
};

extern std::atomic<bool> PANEL_ABIERTO;    // a panel or the typing box is open
extern Bandera RODEANDO;                   // a region capture runs
extern Bandera ARRASTRANDO;                // a drag is over the drop window
extern Bandera ENCIMA_EN_PAUSA;            // a dialog must stay above the island
extern std::atomic<Ventana> ULTIMA_VENTANA;  // the last window in front that was not the island
extern std::atomic<Ventana> VENTANA_SOLTAR;  // the drop-target window, 0 until it exists

struct SoltarMostrada {
    bool mostrada = false;
    plataforma::escritorio::Rect rect;
};
extern std::mutex CERROJO_SOLTAR;
extern SoltarMostrada SOLTAR_MOSTRADA;  // under CERROJO_SOLTAR

// Edges count as inside; a NaN anywhere counts as outside.
bool dentro(const Zona& z, double lx, double ly);

// ---- Placement ----

// Size and position in logical pixels: centred on the monitor, touching its top edge.
struct Colocacion {
    double x = 0, y = 0, ancho = ANCHO, alto = ALTO;
};
Colocacion colocacion(const plataforma::shell::Monitor& m);
// Whether the window, at this physical position, has drifted from its place on the monitor.
bool fuera_de_sitio(const plataforma::shell::Monitor& m, plataforma::shell::Posicion p);
// Sizes and places the island; nothing without a primary monitor. Failures are ignored.
void colocar_isla(Aplicacion& app);

// ---- Events ----

// Writes the payload once and sends it to every window; never fails, never waits.
void emitir(Aplicacion& app, std::string_view evento, const Json& carga = Json());

void emitir_actividad(Aplicacion& app, std::optional<std::string_view> actividad);
void emitir_gesto(Aplicacion& app, std::string_view gesto);
void abrir_panel(Aplicacion& app, std::string_view panel);
void emitir_mostrar(Aplicacion& app);
void emitir_alternar(Aplicacion& app);
void emitir_escribir(Aplicacion& app);

// ---- Watcher ----

inline constexpr std::uint64_t INACTIVO_MS = 300'000;

using Reloj = std::chrono::steady_clock;
using Instante = Reloj::time_point;

// The watcher looks at most once every 30 ms (a burst of pointer motion is one look), and on a
// clock only while a region is circled or what it needs cannot be had; otherwise it sleeps until
// the desktop or the program changes something it follows.
inline constexpr std::chrono::milliseconds PASO{30};
// After the window in front changes the island is put back on top at once and again 120, 300 and
// 750 ms later; for a change of the stacking alone, at most once a second.
inline constexpr std::chrono::milliseconds SEGUIMIENTO[] = {std::chrono::milliseconds(120),
                                                            std::chrono::milliseconds(300),
                                                            std::chrono::milliseconds(750)};
inline constexpr std::chrono::milliseconds ENTRE_REAFIRMACIONES{1000};

struct Geometria {
    plataforma::shell::Posicion posicion;
    double escala = 1;
};

// The watcher's own state between looks.
struct Vigia {
    bool con_entrada = true;  // pointer, button and key happenings arrive; without them, look every 30 ms
    bool primera = true;
    bool sin_ventana = false;
    Ventana anterior_delante = 0;
    std::optional<Instante> cambio_delante;  // when the window in front last changed
    int seguimientos = 0;                    // of SEGUIMIENTO, how many are done
    std::vector<Ventana> pila;               // the stacking order last read
    std::optional<Instante> encima_por_pila;  // when the island was last put on top for it
    bool pila_pendiente = false;              // a stacking change waits for that second to pass
    bool en_pausa = false;                    // ENCIMA_EN_PAUSA as last seen
    bool inactivo = false;
    std::optional<Instante> mirar_inactividad = Instante{};  // when to read the idle time; none: on input
    std::optional<Geometria> geometria;
    bool dentro = false;
    bool pulsado = true;  // a button held when the watcher starts is not a new press
    bool empezado_fuera = false;
    bool apagada = false;  // the screen is blanked
    bool tapada = false;   // a full-screen window is in front of the island
    bool oculta = false;   // the pages were told that nothing can be seen
};

// One look: reads the desktop and the island window, acts and emits. `que` holds what happened
// since the last look (plataforma::escritorio::suceso bits; 0 when a time came).
void tick(Vigia& v, Aplicacion& app, Escritorio& escritorio, unsigned que, Instante ahora);
// When the next look is due without anything happening; none: only when something happens.
std::optional<Instante> proxima(const Vigia& v, Instante ahora);

// The notch in physical screen pixels, each value cut towards zero into the 32-bit range (NaN is 0).
plataforma::escritorio::Rect zona_en_pantalla(const Zona& z, const Geometria& g);

// Whether the screen is locked or a screen saver is on (set from the session's services); nothing
// can be seen then and the pages stop drawing.
void poner_a_oscuras(bool si);

// Thread body, until the program ends: looks as things happen. Without `sucesos` it looks every
// 30 ms.
void vigilar_isla(std::shared_ptr<Aplicacion> app, std::shared_ptr<Escritorio> escritorio,
                  std::shared_ptr<plataforma::escritorio::Sucesos> sucesos);

// ---- Level meter ----

struct EstadoAltavoz {
    bool pendiente = false;  // not lost and samples still queued
    float nivel = 0;         // peak of the last block played
};

// What the level meter reads of the voice state, each read under that state's own lock.
struct FuenteNivel {
    std::function<std::optional<std::string>()> actividad;
    std::function<float()> nivel_microfono;
    std::function<std::optional<EstadoAltavoz>()> altavoz;  // none without a speaker
    std::function<bool()> hablando;
    // Under the activity's lock: when a word is there, clears it and calls `al_limpiar` before
    // letting the lock go.
    std::function<void(const std::function<void()>& al_limpiar)> limpiar_actividad;
};

void paso_nivel(const FuenteNivel& f, Aplicacion& app);
// Every 66 ms while the activity is "escuchando" or "hablando"; asleep otherwise until the activity
// changes (emitir_actividad wakes it).
void vigilar_nivel(FuenteNivel f, std::shared_ptr<Aplicacion> app);

// ---- Media watcher ----

// 0 nothing plays, 1 audio, anything else a video.
using QueSuena = std::function<int()>;
// Calls the function whenever what plays may have changed, for as long as the handle it returns
// lives; a null handle when it cannot tell.
using AlCambiarMusica = std::function<std::shared_ptr<void>(std::function<void()>)>;
Json musica_a_json(int que);
// Emits "isla-musica" when the answer differs from the last one sent.
void paso_musica(std::optional<int>& anterior, int ahora, Aplicacion& app);
// Asks at once, then after each change the players tell of (a burst of them is asked once, 200 ms
// after it starts); without such news, every 2 s.
void vigilar_musica(std::shared_ptr<Aplicacion> app, QueSuena que_suena, AlCambiarMusica al_cambiar = {});

// ---- Notices ----

// A data URL of a small picture for (kind, id), or none. Set by the panels.
using BuscarIcono = std::function<std::optional<std::string>(std::string_view tipo, std::string_view origen)>;
void poner_buscador_de_iconos(BuscarIcono buscar);

Json carga_popup(const std::optional<std::string>& icono, std::string_view titulo, std::string_view detalle,
                 std::uint64_t ms);
Json carga_abriendo(std::string_view nombre, const std::optional<std::string>& icono);

// Runs the icon lookup on a short-lived thread and joins it; fails with "hilo STA" when it threw.
Resultado<std::optional<std::string>> icono_en_hilo(std::string tipo, std::string origen);

// Both return at once; the notice is emitted from a thread of its own once its icon is known.
void mostrar_popup(std::shared_ptr<Aplicacion> app, std::string titulo, std::string detalle, std::string tipo,
                   std::string origen, std::uint64_t ms);
void mostrar_abriendo(std::shared_ptr<Aplicacion> app, std::string origen, std::string tipo, std::string nombre);
void hilo_popup(std::shared_ptr<Aplicacion> app, std::string titulo, std::string detalle, std::string tipo,
                std::string origen, std::uint64_t ms);
void hilo_abriendo(std::shared_ptr<Aplicacion> app, std::string origen, std::string tipo, std::string nombre);

// ---- Focus and commands ----

std::optional<Ventana> ventana_isla(Aplicacion& app);
// Hands the focus back to the window remembered in the state; the memory stays.
void devolver_foco(estado::AppState& estado, Escritorio& escritorio);
// isla_foco: remembers the window in front (never the island) and gives the island the focus.
void tomar_foco(Aplicacion& app, estado::AppState& estado, Escritorio& escritorio);

}  // namespace kuvo::isla
