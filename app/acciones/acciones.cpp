/*
 * Reads the controls of the window in front, picks the one to act on and reports what an action
 * changed. The last reading lives in LECTURA under its mutex, and the numbers shown to the model
 * are positions in it counted from 1. A reading stored by guardar_lectura is what pulsar later
 * searches by number, so each report must be followed by storing the same list it was numbered
 * from. ventana_delante comes before a fresh reading, so that the island itself is not read.
 */
#include "app/acciones/acciones.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/win.hpp"
#include "comun/texto.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/shell.hpp"
#include "sistema/apps.hpp"
#include "sistema/controles.hpp"

namespace kuvo::acciones {

// The limit counts characters kept, not bytes, so the result can be longer than n bytes. Text with
// nothing usable gives an empty string.
std::string limpiar_nombre_de_archivo(std::string_view texto, std::size_t n) {
    std::string salida;
    std::size_t i = 0;
    std::size_t guardados = 0;
    while (i < texto.size() && guardados < n) {
        const char32_t c = texto::siguiente_caracter(texto, i);
        switch (c) {
            case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
                continue;
            default:
                break;
        }
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        texto::anadir_caracter(salida, c);
        ++guardados;
    }
    return salida;
}

// vistos is only read: if the list holds the same pair twice, both are returned unless the caller
// adds the first to the set.
std::optional<std::string> siguiente_control_nuevo(const std::vector<ControlLeido>& controles,
                                                   const std::set<ParDeControl>& vistos, std::size_t& pos) {
    while (pos < controles.size()) {
        const ControlLeido& c = controles[pos++];
        if (c.tipo == "texto") continue;
        if (vistos.contains(ParDeControl(c.tipo, c.nombre))) continue;
        return "«" + c.nombre + "»";
    }
    return std::nullopt;
}

// ---- Screen reading and pressing controls ----

namespace {

void dormir(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Name and kind are not compared because the caller has already paired the controls by them.
bool sin_cambios(const ControlLeido& a, const ControlLeido& b) {
    return a.valor == b.valor && a.activo == b.activo && a.marcado == b.marcado;
}

// The number is the one pulsar accepts, so it must be the position in the reading plus one.
std::string linea(std::size_t numero, const ControlLeido& c) {
    return "[" + std::to_string(numero) + "] " + controles::describir_ventana(c);
}

}  // namespace

Resultado<Ventana> ventana_delante(plataforma::shell::Aplicacion& app, estado::AppState& estado,
                                   plataforma::escritorio::Escritorio& escritorio) {
    auto isla = isla::ventana_isla(app);
    if (isla && escritorio.ventana_delante() == *isla) {
        isla::devolver_foco(estado, escritorio);
        // Polls until the focus has really moved: at most 10 waits of 30 ms, plus 60 ms to settle,
        // 360 ms in all.
        for (int i = 0; i < 10; ++i) {
            dormir(30);
            if (escritorio.ventana_delante() != *isla) break;
        }
        dormir(60);
    }
    // Asked again after the wait. If the island still has the focus this is an error, never a
    // reading of the island.
    Ventana v = escritorio.ventana_delante();
    if (v == 0 || (isla && v == *isla)) return fallo("no hay ninguna ventana delante");
    return v;
}

void guardar_lectura(Ventana ventana, std::vector<ControlLeido> controles) {
    {
        std::lock_guard g(LECTURA.cerrojo);
        LECTURA.lectura = LecturaDePantalla{ventana, std::move(controles)};
    }
    // Raised after the store, so whoever sees the new number finds the new reading already in
    // place.
    GENERACION_DE_LECTURA.fetch_add(1);
}

// Returns a copy, so the caller can work on it without holding the lock.
LecturaDePantalla copiar_lectura() {
    std::lock_guard g(LECTURA.cerrojo);
    return LECTURA.lectura;
}

Resultado<std::pair<Ventana, ControlLeido>> pulsar(plataforma::shell::Aplicacion& app, estado::AppState& estado,
                                                   plataforma::escritorio::Escritorio& escritorio,
                                                   std::optional<std::uint64_t> numero, std::string_view texto) {
    if (numero) {
        std::pair<Ventana, ControlLeido> elegido;
        {
            // The choice is copied out and the lock released before the desktop is queried.
            std::lock_guard g(LECTURA.cerrojo);
            const auto& l = LECTURA.lectura;
            // Testing for 0 matters: the index below is *numero - 1, which would wrap round for an
            // unsigned 0.
            if (*numero < 1 || *numero > l.controles.size())
                return fallo("no hay ningún control [" + std::to_string(*numero) + "] en la última lectura");
            elegido = {l.ventana, l.controles[*numero - 1]};
        }
        // A reading of a window that has gone would click whatever now sits there.
        if (!escritorio.existe(elegido.first)) return fallo("esa ventana ya no está: vuelve a leer la pantalla");
        return elegido;
    }
    if (texto::recortar(texto).empty()) return fallo("no sé qué control");
    auto ventana = ventana_delante(app, estado, escritorio);
    if (!ventana) return std::unexpected(ventana.error());
    auto lista = controles::elementos_de_ventana(*ventana, true, 600);
    if (!lista) return std::unexpected(lista.error());
    auto elegido = controles::elegir_elemento(*lista, texto);
    // Returns before storing, so after a failed search the numbers of the previous reading still
    // hold.
    if (!elegido) return fallo("no veo nada que se llame «" + std::string(texto) + "»");
    // Copied before the list is moved into the store on the next line.
    ControlLeido control = elegido->second;
    guardar_lectura(*ventana, std::move(*lista));
    return std::pair{*ventana, std::move(control)};
}

std::pair<std::string, bool> informe_de_cambios(const std::vector<ControlLeido>& antes,
                                                const std::vector<ControlLeido>& despues, std::string_view titulo) {
    std::map<ParDeControl, const ControlLeido*> previos;
    // Controls sharing a pair collapse into one entry, and the last of them is the one compared.
    for (const auto& c : antes) previos[ParDeControl(c.tipo, c.nombre)] = &c;
    std::set<ParDeControl> ahora;
    std::vector<std::string> nuevos, cambiados;
    for (std::size_t i = 0; i < despues.size(); ++i) {
        const ControlLeido& c = despues[i];
        ParDeControl par(c.tipo, c.nombre);
        ahora.insert(par);
        auto it = previos.find(par);
        if (it == previos.end())
            nuevos.push_back(linea(i + 1, c));
        else if (!sin_cambios(*it->second, c))
            cambiados.push_back(linea(i + 1, c));
    }
    std::vector<std::string> idos;
    // Static texts that vanish are left out, although new or changed ones are reported above.
    for (const auto& c : antes)
        if (c.tipo != "texto" && !ahora.contains(ParDeControl(c.tipo, c.nombre))) idos.push_back("«" + c.nombre + "»");
    const std::string t(titulo);
    if (nuevos.empty() && cambiados.empty() && idos.empty())
        return {"\nEn «" + t + "» no apareció, cambió ni se cerró nada.", false};
    std::string s;
    auto unir = [](const std::vector<std::string>& l, std::size_t n, std::string_view sep) {
        std::string r;
        for (std::size_t i = 0; i < l.size() && i < n; ++i) {
            if (i) r += sep;
            r += l[i];
        }
        return r;
    };
    if (!idos.empty()) {
        // Names at most six: with nine gone, six are listed, followed by " y 3 más".
        s += "\nYa no está: " + unir(idos, 6, ", ");
        if (idos.size() > 6) s += " y " + std::to_string(idos.size() - 6) + " más";
    }
    if (!cambiados.empty()) s += "\nCambió en «" + t + "»:\n" + unir(cambiados, cambiados.size(), "\n");
    if (!nuevos.empty()) {
        s += "\nAhora aparece en «" + t + "» (lo nuevo, con su número para pulsar):\n" + unir(nuevos, 40, "\n");
        if (nuevos.size() > 40)
            s += "\n… y " + std::to_string(nuevos.size() - 40) + " más; usa leer_pantalla con un filtro.";
    }
    return {s, true};
}

std::pair<std::string, bool> cambios_en_pantalla(plataforma::shell::Aplicacion& app, estado::AppState& estado,
                                                 plataforma::escritorio::Escritorio& escritorio,
                                                 const std::vector<ControlLeido>& antes) {
    dormir(400);
    auto ventana = ventana_delante(app, estado, escritorio);
    // With no window or no reading the answer is an empty text and true: not being able to look is
    // not reported as "nothing changed".
    if (!ventana) return {"", true};
    auto despues = controles::elementos_de_ventana(*ventana, false, 600);
    if (!despues) return {"", true};
    std::string titulo;
    for (const auto& v : win::ventanas_visibles())
        if (v.hwnd == *ventana) {
            titulo = v.titulo;
            break;
        }
    // The report must be built before the next line moves the list away. Storing that same list
    // makes the numbers in the report valid for pulsar.
    auto informe = informe_de_cambios(antes, *despues, titulo);
    guardar_lectura(*ventana, std::move(*despues));
    return informe;
}

bool es_navegador(std::string_view exe) {
    static constexpr std::string_view NAVEGADORES[] = {
        "zen",      "arc",      "brave",     "opera",     "chrome",      "msedge",      "floorp",
        "firefox",  "vivaldi",  "thorium",   "opera_gx",  "waterfox",    "chromium",    "librewolf",
        "firefox-esr", "vivaldi-bin", "epiphany",
    };
    for (std::string_view n : NAVEGADORES)
        if (n == exe) return true;
    // Reached only for names outside the list: the default https program counts as a browser too,
    // so one at "/opt/Foo.bin" matches "foo".
    auto p = apps::programa_predeterminado("https");
    if (!p || !p->ruta) return false;
    std::filesystem::path nombre = std::filesystem::path(*p->ruta).filename();
    if (nombre.empty()) return false;
    return texto::minusculas(nombre.stem().string()) == exe;
}

}  // namespace kuvo::acciones
