#include "app/isla.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "app/estado/estado.hpp"
#include "comun/diag.hpp"
#include "sistema/controles.hpp"

namespace kuvo::isla {

using plataforma::escritorio::Rect;
using plataforma::shell::Monitor;
using plataforma::shell::Posicion;

namespace {

std::mutex CERROJO_ZONA;
Zona ZONA;

constexpr auto PERIODO_VIGIA = std::chrono::milliseconds(30);
constexpr auto PERIODO_NIVEL = std::chrono::milliseconds(66);
constexpr auto PERIODO_MUSICA = std::chrono::seconds(2);
constexpr std::uint32_t CADA_INACTIVO = 33;
constexpr std::uint32_t CADA_GEOMETRIA = 100;
constexpr double TOLERANCIA = 2.0;

// A thread that cannot be started leaves the program without part of itself: stop it.
template <class F>
void en_hilo_suelto(F f) {
    try {
        std::thread(std::move(f)).detach();
    } catch (const std::system_error& e) {
        diag::linea("isla", std::string("no se pudo iniciar un hilo: ") + e.what());
        std::abort();
    }
}

// As a float-to-int cast saturates: towards zero, clamped, NaN is 0.
int a_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::mutex CERROJO_ICONOS;
BuscarIcono BUSCAR_ICONO;

}  // namespace

std::atomic<bool> PANEL_ABIERTO{false};
std::atomic<bool> RODEANDO{false};
std::atomic<bool> ARRASTRANDO{false};
std::atomic<bool> ENCIMA_EN_PAUSA{false};
std::atomic<Ventana> ULTIMA_VENTANA{0};
std::atomic<Ventana> VENTANA_SOLTAR{0};
std::mutex CERROJO_SOLTAR;
SoltarMostrada SOLTAR_MOSTRADA;

Zona zona() {
    std::lock_guard g(CERROJO_ZONA);
    return ZONA;
}

void poner_zona(double x, double y, double w, double h) {
    std::lock_guard g(CERROJO_ZONA);
    ZONA = {x, y, w, h};
}

bool dentro(const Zona& z, double lx, double ly) {
    return lx >= z.x && ly >= z.y && lx <= z.x + z.w && ly <= z.y + z.h;
}

Colocacion colocacion(const Monitor& m) {
    double s = m.escala;
    return {m.x / s + (m.ancho / s - ANCHO) * 0.5, m.y / s, ANCHO, ALTO};
}

bool fuera_de_sitio(const Monitor& m, Posicion p) {
    double esperado = m.x + (m.ancho - ANCHO * m.escala) * 0.5;
    return std::abs(p.x - esperado) > TOLERANCIA || p.y != m.y;
}

void colocar_isla(Aplicacion& app) {
    auto m = app.monitor_principal();
    if (!m) return;
    auto c = colocacion(*m);
    app.poner_tamano(VENTANA, c.ancho, c.alto);
    app.poner_posicion(VENTANA, c.x, c.y);
}

// ---- Events ----

void emitir(Aplicacion& app, std::string_view evento, const Json& carga) { app.emitir(evento, json::escribir(carga)); }

void emitir_actividad(Aplicacion& app, std::optional<std::string_view> actividad) {
    Json c = Json::object();
    c["actividad"] = actividad ? Json(std::string(*actividad)) : Json();
    emitir(app, "isla-actividad", c);
}

void emitir_gesto(Aplicacion& app, std::string_view gesto) {
    Json c = Json::object();
    c["gesto"] = std::string(gesto);
    emitir(app, "isla-gesto", c);
}

void abrir_panel(Aplicacion& app, std::string_view panel) {
    Json c = Json::object();
    c["panel"] = std::string(panel);
    c["solo"] = true;
    emitir(app, "isla-panel", c);
}

void emitir_mostrar(Aplicacion& app) { emitir(app, "isla-mostrar"); }
void emitir_alternar(Aplicacion& app) { emitir(app, "isla-alternar"); }
void emitir_escribir(Aplicacion& app) { emitir(app, "isla-escribir"); }

// ---- Watcher ----

Rect zona_en_pantalla(const Zona& z, const Geometria& g) {
    double s = g.escala;
    return {a_i32(z.x * s + g.posicion.x), a_i32(z.y * s + g.posicion.y), a_i32(z.w * s), a_i32(z.h * s)};
}

void tick(Vigia& v, Aplicacion& app, Escritorio& escritorio) {
    ++v.vueltas;
    if (!app.existe(VENTANA)) return;
    auto isla = app.nativa(VENTANA);

    Ventana delante = escritorio.ventana_delante();
    if (delante != 0 && (!isla || delante != *isla)) ULTIMA_VENTANA.store(delante);

    bool cambio = delante != v.anterior_delante;
    if (cambio) v.vueltas_iguales = 0;
    else if (v.vueltas_iguales < std::numeric_limits<std::uint32_t>::max()) ++v.vueltas_iguales;
    bool reafirmar = cambio || (!cambio && (v.vueltas_iguales == 4 || v.vueltas_iguales == 10 || v.vueltas_iguales == 25)) ||
                     v.vueltas % CADA_INACTIVO == 0;
    if (reafirmar && !ENCIMA_EN_PAUSA.load() && isla) escritorio.poner_encima(*isla);
    v.anterior_delante = delante;

    if (v.vueltas % CADA_INACTIVO == 0) {
        auto ms = escritorio.inactivo_ms();
        bool inactivo = ms && *ms >= INACTIVO_MS;
        if (inactivo != v.inactivo) {
            emitir(app, "isla-inactiva", inactivo);
            v.inactivo = inactivo;
        }
    }

    if (!v.geometria || v.vueltas % CADA_GEOMETRIA == 0) {
        auto m = app.monitor_principal();
        auto p = app.posicion(VENTANA);
        if (m && p && fuera_de_sitio(*m, *p)) colocar_isla(app);
        auto pos = app.posicion(VENTANA);
        auto escala = app.escala(VENTANA);
        if (!pos || !escala) {
            v.geometria.reset();
            return;
        }
        v.geometria = Geometria{*pos, *escala};
    }
    const Geometria g = *v.geometria;

    auto raton = escritorio.puntero();
    if (!raton) return;
    double lx = (raton->x - g.posicion.x) / g.escala;
    double ly = (raton->y - g.posicion.y) / g.escala;

    Zona z = zona();
    bool ahora_dentro = dentro(z, lx, ly);
    if (ahora_dentro != v.dentro) {
        app.ignorar_raton(VENTANA, !ahora_dentro);
        emitir(app, "isla-raton", ahora_dentro);
        v.dentro = ahora_dentro;
    }

    if (RODEANDO.load()) {
        Json c = Json::object();
        c["x"] = json::f64(lx);
        c["y"] = json::f64(ly);
        emitir(app, "isla-puntero", c);
    }

    Ventana soltar = VENTANA_SOLTAR.load();
    if (raton->izquierdo || raton->derecho) {
        if (!v.pulsado) {
            if (!v.dentro) {
                if (PANEL_ABIERTO.load()) emitir(app, "isla-fuera");
                v.empezado_fuera = true;
            } else {
                v.empezado_fuera = false;
            }
        }
        if (v.empezado_fuera && v.dentro && soltar != 0) {
            Rect r = zona_en_pantalla(z, g);
            std::lock_guard l(CERROJO_SOLTAR);
            if (!(SOLTAR_MOSTRADA.mostrada && SOLTAR_MOSTRADA.rect == r)) {
                SOLTAR_MOSTRADA = {true, r};
                escritorio.mostrar_en(soltar, {r.x, r.y, std::max(r.w, 1), std::max(r.h, 1)});
            }
        }
        v.pulsado = true;
    } else {
        v.empezado_fuera = false;
        v.pulsado = false;
        if (!ARRASTRANDO.load() && soltar != 0) {
            std::lock_guard l(CERROJO_SOLTAR);
            bool estaba = SOLTAR_MOSTRADA.mostrada;
            SOLTAR_MOSTRADA.mostrada = false;
            if (estaba) escritorio.ocultar(soltar);
        }
    }
}

void vigilar_isla(std::shared_ptr<Aplicacion> app, std::shared_ptr<Escritorio> escritorio) {
    estado::Vuelta vuelta;
    Vigia v;
    while (estado::dormir(PERIODO_VIGIA)) tick(v, *app, *escritorio);
}

// ---- Level meter ----

void paso_nivel(const FuenteNivel& f, Aplicacion& app) {
    auto palabra = f.actividad();
    if (!palabra) return;
    if (*palabra == "escuchando") {
        emitir(app, "isla-nivel", json::f32(std::min(f.nivel_microfono() * 2.5f, 1.0f)));
        return;
    }
    if (*palabra != "hablando") return;
    auto altavoz = f.altavoz();
    bool pendiente = altavoz && altavoz->pendiente;
    float nivel = altavoz ? std::min(altavoz->nivel * 1.8f, 1.0f) : 0.0f;
    emitir(app, "isla-nivel", json::f32(nivel));
    if (pendiente || f.hablando()) return;
    f.limpiar_actividad([&app] { emitir_actividad(app, std::nullopt); });
}

void vigilar_nivel(FuenteNivel f, std::shared_ptr<Aplicacion> app) {
    estado::Vuelta vuelta;
    while (estado::dormir(PERIODO_NIVEL)) paso_nivel(f, *app);
}

// ---- Media watcher ----

Json musica_a_json(int que) {
    using controles::EstadoMusica;
    return controles::a_json(que == 0 ? EstadoMusica::nada : que == 1 ? EstadoMusica::musica : EstadoMusica::video);
}

void paso_musica(std::optional<int>& anterior, int ahora, Aplicacion& app) {
    // Any value above 1 is a video: compare what is sent, not the raw answer.
    auto clase = [](int q) { return q == 0 ? 0 : q == 1 ? 1 : 2; };
    if (!anterior || clase(*anterior) != clase(ahora)) emitir(app, "isla-musica", musica_a_json(ahora));
    anterior = ahora;
}

void vigilar_musica(std::shared_ptr<Aplicacion> app, QueSuena que_suena) {
    estado::Vuelta vuelta;
    std::optional<int> anterior;
    do {
        paso_musica(anterior, que_suena(), *app);
    } while (estado::dormir(PERIODO_MUSICA));
}

// ---- Notices ----

void poner_buscador_de_iconos(BuscarIcono buscar) {
    std::lock_guard g(CERROJO_ICONOS);
    BUSCAR_ICONO = std::move(buscar);
}

Json carga_popup(const std::optional<std::string>& icono, std::string_view titulo, std::string_view detalle,
                 std::uint64_t ms) {
    Json c = Json::object();
    c["icono"] = icono ? Json(*icono) : Json();
    c["titulo"] = std::string(titulo);
    c["detalle"] = std::string(detalle);
    c["ms"] = ms;
    return c;
}

Json carga_abriendo(std::string_view nombre, const std::optional<std::string>& icono) {
    Json c = Json::object();
    c["nombre"] = std::string(nombre);
    c["icono"] = icono ? Json(*icono) : Json();
    return c;
}

Resultado<std::optional<std::string>> icono_en_hilo(std::string tipo, std::string origen) {
    BuscarIcono buscar;
    {
        std::lock_guard g(CERROJO_ICONOS);
        buscar = BUSCAR_ICONO;
    }
    if (!buscar) return std::optional<std::string>();
    std::optional<std::string> icono;
    bool fallido = false;
    try {
        std::thread t([&] {
            try {
                icono = buscar(tipo, origen);
            } catch (...) {
                fallido = true;
            }
        });
        t.join();
    } catch (const std::system_error& e) {
        diag::linea("isla", std::string("no se pudo iniciar un hilo: ") + e.what());
        std::abort();
    }
    if (fallido) return fallo("hilo STA");
    return icono;
}

void hilo_popup(std::shared_ptr<Aplicacion> app, std::string titulo, std::string detalle, std::string tipo,
                std::string origen, std::uint64_t ms) {
    std::optional<std::string> icono;
    if (!origen.empty()) {
        auto r = icono_en_hilo(std::move(tipo), std::move(origen));
        if (!r) {
            diag::linea("isla", r.error().mensaje);
            return;
        }
        icono = std::move(*r);
    }
    emitir(*app, "isla-popup", carga_popup(icono, titulo, detalle, ms));
}

void hilo_abriendo(std::shared_ptr<Aplicacion> app, std::string origen, std::string tipo, std::string nombre) {
    auto r = icono_en_hilo(std::move(tipo), std::move(origen));
    if (!r) {
        diag::linea("isla", r.error().mensaje);
        return;
    }
    emitir(*app, "isla-abriendo", carga_abriendo(nombre, *r));
}

void mostrar_popup(std::shared_ptr<Aplicacion> app, std::string titulo, std::string detalle, std::string tipo,
                   std::string origen, std::uint64_t ms) {
    en_hilo_suelto([=] { hilo_popup(app, titulo, detalle, tipo, origen, ms); });
}

void mostrar_abriendo(std::shared_ptr<Aplicacion> app, std::string origen, std::string tipo, std::string nombre) {
    en_hilo_suelto([=] { hilo_abriendo(app, origen, tipo, nombre); });
}

// ---- Focus ----

std::optional<Ventana> ventana_isla(Aplicacion& app) {
    if (!app.existe(VENTANA)) return std::nullopt;
    return app.nativa(VENTANA);
}

void devolver_foco(estado::AppState& estado, Escritorio& escritorio) {
    std::lock_guard g(estado.ventana_anterior.cerrojo);
    if (estado.ventana_anterior.valor != 0) escritorio.activar(estado.ventana_anterior.valor);
}

void tomar_foco(Aplicacion& app, estado::AppState& estado, Escritorio& escritorio) {
    Ventana delante = escritorio.ventana_delante();
    if (!app.existe(VENTANA)) return;
    auto isla = app.nativa(VENTANA);
    if (isla) {
        if (delante != *isla) estado.ventana_anterior.poner(delante);
    } else if (delante != 0) {
        estado.ventana_anterior.poner(delante);
    }
    app.enfocar(VENTANA);
}

}  // namespace kuvo::isla
