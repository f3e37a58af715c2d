// A desktop entry in the user's applications folder, read through GIO as the program lists the
// installed apps: the list, the games, the app of a window by its class, the launcher and the
// prompt's list of apps. GIO notices a changed folder on its own worker thread, so each input is
// written beside a sentinel entry of its own and the list is read once the sentinel shows. GIO also
// leaves out an entry whose program is not installed: the program each entry names is put in the
// private PATH first, so that the rest of the entry is read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <thread>

#include "app/paneles/lanzador.hpp"
#include "app/voz/voz.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "sistema/apps.hpp"

using namespace kuvo;
namespace fs = std::filesystem;

namespace {

std::uint64_t VUELTA = 0;
std::shared_ptr<plataforma::escritorio::EscritorioFalso> ESCRITORIO;

fs::path carpeta_de_apps() { return fs::path(std::getenv("XDG_DATA_HOME")) / "applications"; }
fs::path carpeta_de_programas() { return std::getenv("PATH"); }

void vaciar(const fs::path& carpeta) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(carpeta, ec)) fs::remove(e.path(), ec);
}

// An executable of that name in the private PATH; it is never run.
void instalar(std::string_view nombre) {
    const fs::path ruta = carpeta_de_programas() / nombre;
    fuzz::escribir("programa", "#!/bin/sh\nexit 0\n");
    fs::rename(fuzz::carpeta() / "programa", ruta);
    fs::permissions(ruta, fs::perms::owner_all);
}

// The programs the entry's Exec and TryExec lines name by a plain file name (GIO looks those up
// in PATH).
void instalar_programas_de(std::string_view entrada) {
    for (std::string_view clave : {"\nExec=", "\nTryExec="}) {
        std::string_view linea = fuzz::partir(fuzz::partir(entrada, clave).second, "\n").first;
        std::string_view nombre = linea.substr(0, linea.find_first_of(" \t"));
        if (nombre.size() >= 2 && nombre.front() == '"' && nombre.back() == '"') nombre = nombre.substr(1, nombre.size() - 2);
        if (nombre.empty() || nombre.size() > 255 || nombre == "." || nombre == ".." ||
            nombre.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
            continue;
        instalar(nombre);
    }
}

// The list once it holds the sentinel; GIO takes milliseconds to notice, 5 s means it never will.
std::vector<apps::AppInstalada> lista_con(const std::string& centinela) {
    const auto plazo = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        auto lista = apps::enumerar_apps();
        for (const auto& a : lista)
            if (a.id == centinela) return lista;
        fuzz::exigir(std::chrono::steady_clock::now() < plazo, "apps: GIO no vio la entrada centinela");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    fs::create_directories(carpeta_de_apps());
    ESCRITORIO = std::make_shared<plataforma::escritorio::EscritorioFalso>();
    plataforma::escritorio::usar(ESCRITORIO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const fs::path carpeta = carpeta_de_apps();
    vaciar(carpeta);
    vaciar(carpeta_de_programas());
    const std::string_view texto = fuzz::como_texto(datos, n);
    instalar_programas_de(texto);
    instalar("centinela");

    const std::string numero = std::to_string(++VUELTA);
    const std::string id = "entrada-" + numero + ".desktop";
    const std::string centinela = "centinela-" + numero + ".desktop";
    fuzz::escribir("entrada", texto);
    fs::rename(fuzz::carpeta() / "entrada", carpeta / id);
    fuzz::escribir("centinela", "[Desktop Entry]\nType=Application\nName=Centinela\nExec=centinela\n");
    fs::rename(fuzz::carpeta() / "centinela", carpeta / centinela);

    const auto lista = lista_con(centinela);
    std::vector<std::string> nombres;
    for (const auto& a : lista) {
        fuzz::exigir(!a.nombre.empty() && !a.id.empty(), "apps: una app sin nombre o sin id");
        nombres.push_back(a.nombre);
    }
    const auto juegos = apps::juegos_registrados();
    for (const auto& a : lista) (void)apps::es_juego(a.nombre, a.id, juegos);

    // The window of the entry's app, found by the class it names (the entry's own text, when any).
    apps::refrescar_apps();
    const auto clase = fuzz::partir(fuzz::partir(texto, "StartupWMClass=").second, "\n").first;
    ESCRITORIO->ventanas[7] = {std::nullopt, "", std::string(clase), std::nullopt};
    (void)apps::app_de_ventana(7);

    // The launcher and the prompt over this list.
    paneles::SistemaDelLanzador s;
    s.instaladas = [&] { return lista; };
    s.uso = [] { return std::map<std::string, apps::UsoDeApp>{}; };
    s.juegos = [&] { return juegos; };
    s.archivos = [](std::string_view, std::size_t) { return std::vector<discos::ArchivoEncontrado>{}; };
    s.reloj = reloj_del_sistema();
    paneles::FuentesDelLanzador f;
    f.instaladas = lista;
    f.juegos = juegos;
    const auto del_lanzador = paneles::apps_del_lanzador(f);
    (void)json::escribir(paneles::inicio_apps(del_lanzador, {}));
    for (const auto& a : lista) (void)json::escribir(paneles::buscar_apps(del_lanzador, a.nombre, 0));
    (void)voz::instruccion_del_sistema(voz::apps_instaladas_texto(nombres), "");

    // The shell's record of app usage is read from outside too.
    (void)apps::uso_de_apps_de_texto(texto);
    return 0;
}
