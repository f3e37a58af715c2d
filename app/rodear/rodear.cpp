/*
 * Turns a held shortcut into a cut-out of the screen handed to the conversation. `empezar` reads
 * the monitor under the pointer before it shows the overlay, stores picture and scale in `TRAZO`,
 * and starts a detached thread that appends pointer positions. `terminar` takes `TRAZO` out, turns
 * the stroke into a box and launches a coroutine that waits, hides the overlay, cuts and encodes
 * on the blocking pool and sends the result. `RODEANDO` admits one capture at a time and
 * `CERROJO_TRAZO` guards the stroke, which thread, test replay and release all touch. The stroke
 * and box are in logical pixels, the picture in physical ones, so the scale travels with them.
 */
#include "app/rodear/rodear.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "app/adjunto/lector.hpp"
#include "app/estado/asio.hpp"
#include "app/isla.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"
#include "plataforma/sesion.hpp"
#include "sistema/pantalla.hpp"

namespace kuvo::rodear {

std::atomic<bool> RODEANDO{false};
std::mutex CERROJO_TRAZO;
// Holds a value from `empezar` until `terminar` takes it. Code that appends tests it under the
// lock first, because the release can empty it between two points.
std::optional<Trazo> TRAZO;

namespace {

using estado::Tarea;
using plataforma::shell::Monitor;

// Each capture's own number: a cursor thread left over from an earlier capture stops even when a
// new one has set the flag again before it looked.
std::atomic<std::uint64_t> CAPTURA{0};

// Padding and scribble threshold are logical pixels, like the stroke; `MINIMO` is in the picture's
// own pixels, applied after scaling.
constexpr double RELLENO = 10;
constexpr double GARABATO = 24;
constexpr std::uint32_t MINIMO = 8;

// Suspends the coroutine without holding its thread. `as_tuple` turns a timer error into a
// returned value, dropped here, so the wait does not throw for it.
Tarea<void> dormir(std::chrono::milliseconds tiempo) {
    asio::steady_timer t(co_await asio::this_coro::executor, tiempo);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

Json punto_a_json(Punto p) { return Json::array({json::f64(p.x), json::f64(p.y)}); }

void emitir_punto(plataforma::shell::Aplicacion& app, Punto p) {
    app.emitir_a(VENTANA, "rodear-punto", json::escribir(punto_a_json(p)));
}

// Ends a capture that has nothing to send: clears the activity word set by `terminar` and tells
// the island.
void sin_imagen(const Manos& m) {
    if (m.actividad) m.actividad(std::nullopt);
    if (m.app) isla::emitir_gesto(*m.app, "ups");
}

// Polls the pointer until the flag drops or another capture takes the number. Positions become
// logical pixels from the monitor's corner: with its left edge at 1920 and scale 2, a pointer at
// 2120 gives x = 100.
void seguir(const ManosPtr& m, std::int32_t izquierda, std::int32_t arriba, double escala, std::uint64_t captura) {
    std::optional<Punto> ultimo;
    while (RODEANDO.load() && CAPTURA.load() == captura) {
        auto cursor = m->puntero ? m->puntero() : std::nullopt;
        if (cursor) {
            Punto p{(cursor->x - izquierda) / escala, (cursor->y - arriba) / escala};
            // The first point is always kept, later ones only when the horizontal and vertical
            // moves add up to more than 0.5. `ultimo` changes only with a kept point, so a slow
            // drift adds up until it counts.
            if (!ultimo || std::abs(p.x - ultimo->x) + std::abs(p.y - ultimo->y) > 0.5) {
                {
                    std::lock_guard g(CERROJO_TRAZO);
                    if (TRAZO) TRAZO->puntos.push_back(p);
                }
                // Sent after the lock is released, so the shell call does not hold up `terminar`
                // or the test replay.
                if (m->app) emitir_punto(*m->app, p);
                ultimo = p;
            }
        }
        std::this_thread::sleep_for(PERIODO_CURSOR);
    }
}

// After the cut-out: the picture goes to the conversation.
void entregar_jpeg(const ManosPtr& m, Resultado<std::vector<std::uint8_t>> jpeg) {
    if (!jpeg) {
        diag::linea("rodear", jpeg.error().mensaje);
        sin_imagen(*m);
        return;
    }
    // From here the turn is certain to be attempted, so the voice is quieted and the region noted
    // before it is sent. The callback is empty because nothing here waits for the turn to finish.
    std::string texto = adjunto::base64(*jpeg);
    if (m->callar) m->callar();
    if (m->marcar_rodeo) m->marcar_rodeo();
    if (m->app) isla::emitir(*m->app, "isla-esperar", Json(ESPERA_RESPUESTA_MS));
    if (m->enviar_turno) m->enviar_turno(std::move(texto), [] {});
}

// Parameters are taken by value: the coroutine goes on after `enviar_a_voz` has returned, so
// references to the caller's data would dangle.
Tarea<void> entregar(ManosPtr m, std::optional<imagen::Imagen> imagen, double escala, Caja caja) {
    co_await dormir(ESPERA_FIN);
    // A new capture may have taken the overlay meanwhile.
    if (!RODEANDO.load() && m->app) m->app->ocultar(VENTANA);
    if (!imagen) {
        sin_imagen(*m);
        co_return;
    }
    // The cut-out and its JPEG on the blocking pool; the rest follows from there.
    auto captura = std::make_shared<const imagen::Imagen>(std::move(*imagen));
    // The work shares ownership of the picture, which keeps the pixels alive after this coroutine
    // ends and lets the callable be copied without copying them.
    estado::bloqueante([captura, escala, caja] { return capturar_region(*captura, escala, caja); },
                       [m](Resultado<std::vector<std::uint8_t>> jpeg) { entregar_jpeg(m, std::move(jpeg)); });
}

// Runs the real `empezar` and `terminar` around a given picture and stroke. `listo` is called once
// on each path: unreadable file, capture not started, or stroke ended. Success is reported after
// `terminar`, which only launches the hand-over, so the turn may still be pending.
Tarea<void> prueba(ManosPtr m, std::string ruta, std::vector<Punto> puntos,
                   std::function<void(Resultado<void>)> listo) {
    // A test command: its picture is read on its own task.
    auto leida = imagen::leer_archivo(ruta);
    if (!leida) {
        listo(std::unexpected(std::move(leida.error())));
        co_return;
    }
    empezar(m);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> tamano;
    {
        std::lock_guard g(CERROJO_TRAZO);
        if (TRAZO) {
            // Gets back the monitor's physical size. Rounding matters because `entero` truncates:
            // a product of 2559.9999 must give 2560, not 2559. The minimum of 1 keeps the resize
            // from a zero side.
            tamano = std::pair{std::max<std::uint32_t>(1, entero(std::round(TRAZO->ancho * TRAZO->escala))),
                               std::max<std::uint32_t>(1, entero(std::round(TRAZO->alto * TRAZO->escala)))};
        }
    }
    if (!tamano) {
        listo(fallo("no empezó"));
        co_return;
    }
    // Resized away from the lock: the cursor thread appends meanwhile.
    auto propia = imagen::redimensionar(*leida, tamano->first, tamano->second, imagen::Filtro::triangulo);
    {
        // Tested again because a release may have taken the stroke during the resize; the resized
        // picture is then dropped. Clearing removes pointer positions recorded so far.
        std::lock_guard g(CERROJO_TRAZO);
        if (TRAZO) {
            TRAZO->imagen = std::move(propia);
            TRAZO->puntos.clear();
        }
    }
    for (Punto p : puntos) {
        co_await dormir(std::chrono::milliseconds(12));
        {
            std::lock_guard g(CERROJO_TRAZO);
            if (TRAZO) TRAZO->puntos.push_back(p);
        }
        if (m->app) emitir_punto(*m->app, p);
    }
    co_await dormir(std::chrono::milliseconds(300));
    terminar(m);
    listo({});
}

}  // namespace

// ---- Pure parts ----

Caja caja_de(const std::vector<Punto>& puntos, double ancho, double alto) {
    const Caja todo{0, 0, ancho, alto};
    // Two points or fewer enclose no area, so the whole monitor is used.
    if (puntos.size() < 3) return todo;
    // Each axis starts as an empty range that the first number replaces. A NaN is skipped on its
    // own axis only. The stroke is a scribble only when both sides are short: 200 × 3 still gives
    // a box.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Punto& p : puntos) {
        if (!std::isnan(p.x)) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        if (!std::isnan(p.y)) y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    // With every coordinate NaN the differences are NaN too, and the stroke counts as a scribble.
    if (!(x1 - x0 >= GARABATO) && !(y1 - y0 >= GARABATO)) return todo;
    // The corner is clipped first and the size measured from it, so padding lost at an edge does
    // not shift the far side. On a 1920 × 1080 monitor, x 5..100 and y 50..90 give corner (0, 40),
    // width 110 - 0 = 110 and height 100 - 40 = 60.
    Caja c;
    c.x = std::max(x0 - RELLENO, 0.0);
    c.y = std::max(y0 - RELLENO, 0.0);
    c.w = std::min(x1 + RELLENO, ancho) - c.x;
    c.h = std::min(y1 + RELLENO, alto) - c.y;
    return c;
}

Json caja_a_json(const Caja& c) {
    Json j = Json::object();
    j["x"] = json::f64(c.x);
    j["y"] = json::f64(c.y);
    j["w"] = json::f64(c.w);
    j["h"] = json::f64(c.h);
    return j;
}

std::uint32_t entero(double v) {
    // These tests must precede the cast: converting NaN or an out-of-range double to an integer is
    // undefined behaviour.
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::optional<Region> region_de(const Caja& caja, double escala, std::uint32_t ancho, std::uint32_t alto) {
    // The corner is held to the last pixel, so the unsigned subtractions below cannot wrap. A
    // picture with a zero side leaves zero pixels and gives no region.
    const std::uint32_t x0 = std::min(entero(caja.x * escala), ancho == 0 ? 0 : ancho - 1);
    const std::uint32_t y0 = std::min(entero(caja.y * escala), alto == 0 ? 0 : alto - 1);
    const std::uint32_t rw = ancho - x0, rh = alto - y0;
    if (rw < MINIMO || rh < MINIMO) return std::nullopt;
    // Raised to the minimum first, then cut to what remains, which is at least 8 by now. At scale
    // 1.5 in a 2880 × 1620 picture, the box (0, 40, 110, 60) becomes (0, 60, 165, 90); a width of
    // 2 becomes 3 and is raised to 8.
    return Region{x0, y0, std::min(std::max(entero(caja.w * escala), MINIMO), rw),
                  std::min(std::max(entero(caja.h * escala), MINIMO), rh)};
}

Resultado<std::vector<std::uint8_t>> capturar_region(const imagen::Imagen& imagen, double escala, const Caja& caja) {
    // `region_de` keeps the region inside the stated width and height; this check makes sure the
    // buffer really has four bytes for each of those pixels before it is indexed.
    if (imagen.rgba.size() != std::size_t(imagen.ancho) * imagen.alto * 4) return fallo("captura dañada");
    auto r = region_de(caja, escala, imagen.ancho, imagen.alto);
    if (!r) return fallo("región demasiado pequeña");
    // Read in place, rows a whole capture apart: the cut-out is never copied.
    const imagen::Vista recorte(&imagen.rgba[(std::size_t(r->y) * imagen.ancho + r->x) * 4], r->w, r->h,
                                std::size_t(imagen.ancho) * 4);
    return pantalla::reducir_imagen(recorte);
}

// Right and bottom edges are exclusive, so with two 1920-wide monitors side by side x = 1920
// belongs to the second. The sums are made in double, out of reach of integer overflow.
std::optional<Monitor> monitor_bajo(const std::vector<Monitor>& monitores, double x, double y) {
    for (const Monitor& m : monitores)
        if (x >= m.x && y >= m.y && x < double(m.x) + m.ancho && y < double(m.y) + m.alto) return m;
    if (monitores.empty()) return std::nullopt;
    return monitores.front();
}

// ---- The capture ----

void empezar(const ManosPtr& m) {
    // The exchange tests and claims in one step, so a second press during a capture does nothing.
    // Early exits below must clear the flag again, or later presses would be refused.
    if (RODEANDO.exchange(true)) return;
    auto& app = m->app;
    if (!app || !app->existe(VENTANA)) {
        RODEANDO.store(false);
        return;
    }
    plataforma::escritorio::Puntero cursor;
    if (m->puntero)
        if (auto p = m->puntero()) cursor = *p;
    auto monitor = monitor_bajo(app->monitores(), cursor.x, cursor.y);
    if (!monitor || monitor->ancho <= 0 || monitor->alto <= 0) {
        RODEANDO.store(false);
        return;
    }
    // Used as a divisor from here on, so a zero or negative scale counts as 1.
    const double escala = monitor->escala > 0 ? monitor->escala : 1;
    // A failed read does not stop the capture: the user can still circle, and `entregar` reports
    // the missing picture at the end.
    std::optional<imagen::Imagen> imagen;
    if (m->capturar) {
        auto r = m->capturar(monitor->x, monitor->y, monitor->ancho, monitor->alto);
        if (r) imagen = std::move(*r);
        else diag::linea("rodear", r.error().mensaje);
    } else {
        diag::linea("rodear", "sin acceso a la pantalla");
    }
    // Raised before the new stroke is stored, so a leftover cursor thread finds a foreign number
    // at its next check and leaves.
    const std::uint64_t captura = CAPTURA.fetch_add(1) + 1;
    {
        std::lock_guard g(CERROJO_TRAZO);
        // Must be in place before the cursor thread starts, since `seguir` drops points while
        // there is no stroke.
        TRAZO = Trazo{{}, std::move(imagen), escala, monitor->ancho / escala, monitor->alto / escala};
    }
    // The shell speaks logical pixels.
    app->poner_posicion(VENTANA, monitor->x / escala, monitor->y / escala);
    app->poner_tamano(VENTANA, monitor->ancho / escala, monitor->alto / escala);
    app->emitir_a(VENTANA, "rodear-empieza", "null");
    app->mostrar(VENTANA);
    if (m->tomar_puntero) app->ignorar_raton(VENTANA, false);
    if (m->callar) m->callar();
    if (m->actividad) m->actividad("rodeando");
    isla::RODEANDO.store(true);
    // A thread that cannot start is only logged. The capture stays open until `terminar`, which
    // falls back to the whole monitor when no points were added.
    try {
        std::thread([m, x = monitor->x, y = monitor->y, escala, captura] { seguir(m, x, y, escala, captura); }).detach();
    } catch (const std::system_error& e) {
        diag::linea("rodear", std::string("no se pudo iniciar el hilo del cursor: ") + e.what());
    }
}

void seguir_cursor(ManosPtr m, std::int32_t izquierda, std::int32_t arriba, double escala) {
    // Adopts the current capture number, so it follows the capture already under way and returns
    // at once when there is none.
    seguir(std::move(m), izquierda, arriba, escala, CAPTURA.load());
}

void terminar(const ManosPtr& m) {
    // A release without a running capture, or a second release, ends here.
    if (!RODEANDO.exchange(false)) return;
    isla::RODEANDO.store(false);
    if (m->tomar_puntero && m->app) m->app->ignorar_raton(VENTANA, true);
    std::optional<Trazo> trazo;
    {
        std::lock_guard g(CERROJO_TRAZO);
        // Moved out under the lock, so the box is computed without holding it and a late point
        // from the cursor thread finds nothing to append to.
        trazo = std::exchange(TRAZO, std::nullopt);
    }
    if (!trazo) return;
    const Caja caja = caja_de(trazo->puntos, trazo->ancho, trazo->alto);
    // The overlay is still visible and gets the final box now; `entregar` hides it after
    // `ESPERA_FIN`.
    if (m->app) m->app->emitir_a(VENTANA, "rodear-fin", json::escribir(caja_a_json(caja)));
    if (m->actividad) m->actividad("pensando");
    enviar_a_voz(m, std::move(trazo->imagen), trazo->escala, caja);
}

void enviar_a_voz(ManosPtr manos, std::optional<imagen::Imagen> imagen, double escala, Caja caja) {
    estado::lanzar(entregar(std::move(manos), std::move(imagen), escala, caja));
}

void rodear_prueba(ManosPtr manos, std::string imagen, std::vector<Punto> puntos, bool en_pruebas,
                   std::function<void(Resultado<void>)> listo) {
    if (!en_pruebas) return listo(fallo("solo en pruebas"));
    estado::lanzar(prueba(std::move(manos), std::move(imagen), std::move(puntos), std::move(listo)));
}

ManosPtr manos_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<voz::Voz> voz,
                            std::shared_ptr<plataforma::escritorio::Escritorio> escritorio) {
    // A missing service leaves its hooks empty, which is why callers test each one before the
    // call. The lambdas share ownership of the services and keep them alive as long as the hooks.
    auto m = std::make_shared<Manos>();
    m->app = std::move(app);
    m->tomar_puntero = plataforma::sesion::actual().wayland();
    if (escritorio) m->puntero = [escritorio] { return escritorio->puntero(); };
    m->capturar = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        return pantalla::capturar(x, y, w, h);
    };
    if (voz) {
        m->callar = [voz] { voz->callar(); };
        m->actividad = [voz](std::optional<std::string_view> p) { voz->poner_actividad(p); };
        m->marcar_rodeo = [voz] { voz->rodeado_en.poner(voz->ahora()); };
        m->enviar_turno = [voz](std::string b64, std::function<void()> listo) {
            voz::enviar_turno(voz, voz::Entrada{voz::Entrada::Rodeo{std::move(b64)}},
                              [listo = std::move(listo)] {
                                  if (listo) listo();
                              });
        };
    }
    return m;
}

}  // namespace kuvo::rodear
