// The key/value settings and the remembered rules as the store hands them back: whatever text a
// key holds (an older version's, a damaged file's), every reader gives a value and every
// read-change-write stores one that reads back.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/ajustes.hpp"
#include "app/paneles/fondos.hpp"
#include "app/paneles/lanzador.hpp"
#include "app/paneles/portapapeles.hpp"
#include "app/paneles/usadas.hpp"
#include "app/preferencias.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/historial.hpp"
#include "sistema/datos/valores.hpp"
#include "sistema/portapapeles.hpp"
#include "sistema/registro.hpp"

using namespace kuvo;

namespace {

constexpr std::string_view REGISTRO = "Software\\Kuvo\\Fuzz";
constexpr std::string_view CLAVES[] = {"ajustes", "preferencias", "portapapeles.ajustes", "lanzador.favoritas",
                                       "lanzador.abiertas", "fondos.carpeta", "registro:software\\kuvo\\fuzz"};

std::shared_ptr<datos::Datos> DATOS;

// A fixed list of installed apps and a fixed clock, as the launcher's tests give them.
paneles::SistemaDelLanzador sistema_fijo() {
    paneles::SistemaDelLanzador s;
    s.instaladas = [] {
        return std::vector<apps::AppInstalada>{{"Firefox", "firefox-esr.desktop"}, {"Archivos", "org.gnome.Nautilus.desktop"},
                                               {"Terminal", "org.gnome.Terminal.desktop"}};
    };
    s.uso = [] { return std::map<std::string, apps::UsoDeApp>{}; };
    s.juegos = [] { return std::set<std::string>{}; };
    s.archivos = [](std::string_view, std::size_t) { return std::vector<discos::ArchivoEncontrado>{}; };
    s.reloj.pared = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
    s.reloj.monotono = [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(1000)); };
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    auto d = datos::abrir_en_memoria();
    fuzz::exigir(d.has_value(), "valores: no se pudo abrir la base en memoria");
    DATOS = *d;
    sistema::registro::usar_datos(DATOS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t n) {
    const std::string_view texto = fuzz::como_texto(bytes, n);
    auto& d = *DATOS;
    {
        datos::Conexion c(d);
        for (auto clave : CLAVES)
            fuzz::exigir(datos::escribir_valor(c, clave, texto).has_value(), "valores: no se pudo guardar el valor");
    }

    // The settings: whatever is stored, the defaults fill in, and what is saved reads back.
    const ajustes::Ajustes a = ajustes::leer(d);
    fuzz::exigir(ajustes::es_color(a.color) && ajustes::es_voz(a.voz), "valores: ajustes con color o voz desconocidos");
    fuzz::exigir(ajustes::guardar([](std::string_view, const Json&) {}, d, a).has_value(), "valores: no se guardaron");
    const ajustes::Ajustes otra = ajustes::leer(d);
    fuzz::exigir(otra.a_texto_json() == a.a_texto_json(), "valores: los ajustes guardados no se leen igual");

    // The rules: read for the prompt, matched against a call's arguments, changed and read again.
    (void)preferencias::bloque_de_reglas(d);
    const Json argumentos = json::leer(texto).value_or(Json{{"consulta", std::string(texto)}});
    (void)preferencias::normalizar_reglas(argumentos);
    (void)preferencias::alguna_regla_coincide(d, argumentos);
    (void)preferencias::recordar(d, "Cuando pida música, pon la radio.");
    (void)preferencias::olvidar(d, "radio");
    (void)preferencias::bloque_de_reglas(d);

    // The clipboard history settings.
    (void)portapapeles::ajustes_de_texto(texto);
    (void)datos::leer_ajustes_portapapeles(d);
    (void)paneles::historial_portapapeles(d);
    (void)paneles::ajustar_portapapeles(d, std::nullopt, true);
    fuzz::exigir(datos::leer_ajustes_portapapeles(d).has_value(), "valores: los ajustes del portapapeles no se leen");

    // The launcher's favourites and openings.
    const auto s = sistema_fijo();
    (void)json::escribir(paneles::inicio_apps(d, s));
    (void)json::escribir(paneles::buscar_apps(d, "fire", s));
    (void)paneles::alternar_favorita(d, "firefox-esr.desktop");
    (void)paneles::alternar_favorita(d, "firefox-esr.desktop");
    paneles::anotar_abierta(d, "org.gnome.Terminal.desktop");
    (void)json::escribir(paneles::inicio_apps(d, s));

    // The wallpaper folder and the program's own registry values.
    (void)paneles::carpeta_de_fondos(d);
    (void)sistema::registro::leer_texto(sistema::registro::Raiz::usuario, REGISTRO, "Nombre");
    (void)sistema::registro::leer_dword(REGISTRO, "Numero");
    (void)sistema::registro::leer_binario(REGISTRO, "Bytes");
    (void)sistema::registro::valores(REGISTRO);
    (void)sistema::registro::subclaves(REGISTRO);
    return 0;
}
