// The coding agent's settings file: read, our hooks merged in, written back, and taken out again.
// A file that cannot be read is never touched; one that can keeps every member that is not ours.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "app/claude/ajustes.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"

using namespace kuvo;
namespace fs = std::filesystem;

namespace {

constexpr std::time_t HORA = 1'700'000'000;
// The space and the non-ASCII letter bring quoting and encoding into play: after connecting, this
// path must come back from the settings file byte for byte.
const std::string PROGRAMA = "/opt/Kuvo Ñ/kuvo-gancho";

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the bytes exact, which the comparisons with the raw input rely on.
std::string contenido(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Every member but "hooks", in order.
Json ajenos(const Json& ajustes) {
    Json r = Json::object();
    for (const auto& [clave, valor] : ajustes.items())
        if (clave != "hooks") r[clave] = valor;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const fs::path carpeta = fuzz::carpeta() / "claude";
    std::error_code ec;
    // Each input starts from an empty folder, so nothing written for an earlier one can change its
    // result.
    fs::remove_all(carpeta, ec);
    fs::create_directories(carpeta);
    const fs::path ruta = carpeta / "settings.json";
    const std::string_view texto = fuzz::como_texto(datos, n);
    {
        // The inner block closes the stream, and so flushes it, before the settings are read by
        // path.
        std::ofstream f(ruta, std::ios::binary);
        f.write(texto.data(), static_cast<std::streamsize>(texto.size()));
    }

    // Taken before connecting rewrites the file: it picks the branch below and is the reference
    // for the members that are not ours.
    const auto antes = claude::leer_ajustes(ruta);
    (void)json::escribir(claude::conexion(ruta, PROGRAMA));
    auto conectado = claude::conectar(ruta, PROGRAMA, HORA);
    if (!antes) {
        fuzz::exigir(!conectado, "ajustes_claude: conectar aceptó un archivo que no se pudo leer");
        fuzz::exigir(contenido(ruta) == texto, "ajustes_claude: se tocó un archivo que no se pudo leer");
        fuzz::exigir(!claude::desconectar(ruta, HORA), "ajustes_claude: desconectar aceptó un archivo ilegible");
        fuzz::exigir(contenido(ruta) == texto, "ajustes_claude: desconectar tocó un archivo que no se pudo leer");
        return 0;
    }
    // A file that reads well may still be refused; that is accepted as long as its bytes are
    // unchanged.
    if (!conectado) {
        fuzz::exigir(contenido(ruta) == texto, "ajustes_claude: un conectar fallido tocó el archivo");
        return 0;
    }

    auto con = claude::leer_ajustes(ruta);
    fuzz::exigir(con.has_value(), "ajustes_claude: lo escrito al conectar no se puede leer");
    // Equality with a one-element list catches a missing hook, a duplicate and another program of
    // ours left behind. An input that already holds this hook must still end with one entry.
    fuzz::exigir(claude::programas_instalados(*con) == std::vector<std::string>{PROGRAMA},
                 "ajustes_claude: tras conectar no está solo nuestro programa");
    fuzz::exigir(ajenos(*con) == ajenos(*antes), "ajustes_claude: conectar cambió miembros ajenos");
    // Formatting what was just read must give the same bytes, so reading and writing again would
    // not alter the file.
    fuzz::exigir(claude::texto_de_ajustes(*con) == contenido(ruta), "ajustes_claude: el archivo no es el texto esperado");

    auto quitado = claude::desconectar(ruta, HORA);
    fuzz::exigir(quitado.has_value(), "ajustes_claude: no se pudo desconectar lo que se conectó");
    auto sin = claude::leer_ajustes(ruta);
    fuzz::exigir(sin.has_value(), "ajustes_claude: lo escrito al desconectar no se puede leer");
    fuzz::exigir(claude::programas_instalados(*sin).empty(), "ajustes_claude: quedó un gancho nuestro");
    // The last member may take the place "hooks" had: the members compare in any order.
    fuzz::exigir(nlohmann::json(ajenos(*sin)) == nlohmann::json(ajenos(*antes)),
                 "ajustes_claude: desconectar cambió miembros ajenos");
    return 0;
}
