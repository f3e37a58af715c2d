#pragma once
// The machine's controls: what sounds, Wi-Fi, Bluetooth, audio endpoints and the media session.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "plataforma/accesibilidad.hpp"

namespace kuvo::controles {

// What sounds now; written "nada", "musica" or "video".
enum class EstadoMusica { nada, musica, video };

// The outcome of joining a Wi-Fi network, written as its word.
enum class ResultadoWifi { ok, needs_password, wrong_password, not_found, enterprise, failed };

// One visible Wi-Fi network.
struct RedWifi {
    std::string ssid;
    std::uint32_t signal = 0;  // 0-100
    bool secure = false;
    std::string auth;  // security label shown to the user
    bool known = false;
    bool connected = false;
    std::string perfil;          // the saved connection's object path; empty when not known
    std::uint32_t algoritmo = 0;  // the default authentication algorithm, numbered as the labels' table
};

// One paired Bluetooth device.
struct DispositivoBluetooth {
    std::string id;
    std::string name;
    bool connected = false;
    std::string kind;  // "computer", "phone", "audio", "input" or "other"
    std::uint64_t direccion = 0;  // the Bluetooth address; 0 when unknown
};

// One Bluetooth device found by discovery.
struct DispositivoEncontrado {
    std::string id;
    std::string name;
};

// One audio endpoint.
struct DispositivoAudio {
    std::string id;
    std::string name;
    bool predeterminado = false;  // written under "default"
};

struct DispositivosAudio {
    std::vector<DispositivoAudio> outputs;  // playback
    std::vector<DispositivoAudio> inputs;   // capture
};

// What the media controls report as playing.
struct SesionMultimedia {
    std::string app;
    std::string title;
    std::string artist;
    bool playing = false;
    double position = 0;  // seconds
    double duration = 0;  // seconds, 0 when unknown
    std::optional<std::string> cover;  // data URL
};

// JSON forms; keys in the order the front end reads them, absent values as null.
Json a_json(EstadoMusica estado);
Json a_json(ResultadoWifi resultado);
Json a_json(const RedWifi& red);
Json a_json(const DispositivoBluetooth& dispositivo);
Json a_json(const DispositivoEncontrado& dispositivo);
Json a_json(const DispositivoAudio& dispositivo);
Json a_json(const DispositivosAudio& dispositivos);
// Taken by value: a session that is not kept gives up its cover (up to 8 MiB) instead of copying it.
Json a_json(SesionMultimedia sesion);

// ---- Controls of the window in front ----

// One control of a window, as listed for the model and acted on later.
struct ControlVentana {
    std::string nombre;                // the control's name
    std::optional<std::string> valor;  // a field's text, a slider's position
    std::string tipo;                  // Spanish word for its kind; static texts are "texto"
    std::int32_t x = 0;                // centre of its bounding rectangle, screen pixels
    std::int32_t y = 0;
    bool activo = true;                // false when disabled
    std::uint8_t marcado = 2;          // 0 not ticked, 1 ticked, 2 not a check box or toggle
};
using plataforma::accesibilidad::Ventana;

// The words for the kinds of control that are ever listed; every other kind is left out.
inline constexpr std::string_view TIPOS_DE_CONTROL[] = {
    "botón", "casilla", "desplegable", "campo", "enlace", "elemento", "menú", "opción",
    "deslizador", "contador", "pestaña", "texto", "nodo", "celda", "columna",
};

// Browser windows already woken; only grows.
struct Despertadas {
    std::mutex cerrojo;
    std::set<Ventana> ventanas;
};
Despertadas& ventanas_despertadas();

// The word for an object of the tree, empty when its kind is never listed.
std::string_view palabra_de(const plataforma::accesibilidad::Nodo& nodo,
                            const plataforma::accesibilidad::Nodo* padre);

// White space collapsed to single blanks, then cut to 90 characters.
std::string normalizar_texto(std::string_view texto);
// The first n characters, with "…" when the text was longer.
std::string cortar_texto(std::string_view texto, std::size_t n);
// Lower case with the grave, acute and diaeresis vowels folded.
std::string plegar_texto(std::string_view texto);

// The listed controls of one reading of the tree, in tree order, at most `maximo`.
std::vector<ControlVentana> controles_de_arbol(const plataforma::accesibilidad::Arbol& arbol, bool incluir_textos,
                                               std::size_t maximo);

// The name of a window's program as its window class gives it ("chromium" → "Chromium"); empty when
// the window has none.
std::string nombre_de_programa(Ventana ventana);

// The controls of a window; a browser's first reading waits until the count is stable (≤ 2.5 s).
// A program that is not on the accessibility bus is named, with what makes it readable.
Resultado<std::vector<ControlVentana>> elementos_de_ventana(plataforma::accesibilidad::Accesibilidad& a11y,
                                                            Ventana ventana, bool incluir_textos, std::size_t maximo);
// Same, over the accessibility implementation in use; an error when there is none.
Resultado<std::vector<ControlVentana>> elementos_de_ventana(Ventana ventana, bool incluir_textos, std::size_t maximo);

// Score of one control for the folded query; 0 or below is not a candidate.
int puntuar_control(const ControlVentana& control, std::string_view plegado);
// The best match for the text: its position and the control; none for a blank text.
std::optional<std::pair<std::size_t, ControlVentana>> elegir_elemento(const std::vector<ControlVentana>& controles,
                                                                      std::string_view texto);
// One line for the model: casilla «Recordarme» [x]
std::string describir_ventana(const ControlVentana& control);

// ---- Browser address ----

// The address a field's value shows, completed with "https://" when it has no scheme; none when
// the value does not look like an address.
std::optional<std::string> direccion_de_campo(std::string_view valor);
// The first address field outside the page content, breadth first, at most 800 objects expanded.
std::optional<std::string> direccion_en_arbol(const plataforma::accesibilidad::Arbol& arbol);
std::optional<std::string> url_del_navegador(Ventana ventana);

// ---- Acting on a control ----

// Acts on a live object; true when it did its work.
using AccionControl = std::function<bool(plataforma::accesibilidad::Accesibilidad&,
                                         const plataforma::accesibilidad::Nodo&, Ventana)>;
bool activar_elemento(plataforma::accesibilidad::Accesibilidad& a11y, const plataforma::accesibilidad::Nodo& nodo,
                      Ventana ventana);
bool enfocar_elemento(plataforma::accesibilidad::Accesibilidad& a11y, const plataforma::accesibilidad::Nodo& nodo,
                      Ventana ventana);

// The worker's body: finds the object for the record (under its centre, else the nearest one
// within 40 px in the window) and acts on it.
bool hilo_automatizar(plataforma::accesibilidad::Accesibilidad& a11y, Ventana ventana, const ControlVentana& control,
                      const AccionControl& accion);
// Runs the worker on a detached thread and waits at most 500 ms; a late or silent worker counts
// as done (true), so the caller does not click.
bool automatizar_ventana(std::shared_ptr<plataforma::accesibilidad::Accesibilidad> a11y, Ventana ventana,
                         const ControlVentana& control, AccionControl accion);

}  // namespace kuvo::controles
