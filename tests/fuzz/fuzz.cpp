/*
 * Gives the fuzzers one temporary folder per process and turns the environment into one that leads
 * nowhere outside it. The folder is created the first time it is asked for, which is normally
 * inside the isolation call, and both the redirected variables and the input files then live under
 * it. Isolation works only through environment variables, so it has to run before a library reads
 * and caches them. Failed checks abort the process, which skips the folder's cleanup.
 */
#include "fuzz.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kuvo::fuzz {

namespace fs = std::filesystem;

namespace {

struct Carpeta {
    fs::path ruta;
    Carpeta() {
        // In memory when the machine has it: the readers under test sync what they write.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string plantilla = (base / "kuvo-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // final name is read back from it.
        if (!::mkdtemp(plantilla.data())) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        ruta = plantilla;
    }
    ~Carpeta() {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of a destructor.
        fs::remove_all(ruta, ec);
    }
};

}  // namespace

const fs::path& carpeta() {
    // Built on the first call and kept for the process. Isolation calls this before it changes
    // TMPDIR, so the fallback base is still the machine's own temporary folder.
    static Carpeta c;
    return c.ruta;
}

fs::path escribir(std::string_view nombre, std::string_view bytes) {
    const fs::path ruta = carpeta() / nombre;
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a late write error, such as a full disk, shows in the
    // stream state checked next.
    f.close();
    exigir(static_cast<bool>(f), "fuzz: no se pudo escribir el archivo de entrada");
    return ruta;
}

void aislar() {
    const fs::path base = carpeta();
    auto carpeta_en = [&](const char* variable, const char* nombre) {
        const fs::path p = base / nombre;
        fs::create_directories(p);
        ::setenv(variable, p.c_str(), 1);
    };
    carpeta_en("HOME", "casa");
    carpeta_en("XDG_CONFIG_HOME", "casa/.config");
    carpeta_en("XDG_DATA_HOME", "casa/.local/share");
    carpeta_en("XDG_CACHE_HOME", "casa/.cache");
    carpeta_en("XDG_STATE_HOME", "casa/.local/state");
    carpeta_en("XDG_RUNTIME_DIR", "ejecucion");
    carpeta_en("XDG_DATA_DIRS", "sistema");
    carpeta_en("XDG_CONFIG_DIRS", "sistema-config");
    carpeta_en("KUVO_HOME", "kuvo");
    // Lookups by name now find nothing, so a fuzzer that needs a real program must resolve its
    // path before isolating, as the MPRIS one does with dbus-daemon.
    carpeta_en("PATH", "programas");
    carpeta_en("TMPDIR", "tmp");
    ::setenv("KUVO_CLAUDE_AJUSTES", (base / "casa/.claude/settings.json").c_str(), 1);
    const std::string nada = "unix:path=" + (base / "no-hay-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", nada.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", nada.c_str(), 1);
    ::setenv("AT_SPI_BUS_ADDRESS", nada.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (base / "no-hay-sonido").string()).c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // The no_proxy pair goes too, since it could exempt hosts from the refusing proxy set below.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION",
                          "KUVO_GEMINI_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY", "KUVO_TAVILY_KEY", "TAVILY_API_KEY",
                          "CLAUDE_CODE_ENTRYPOINT", "KUVO_KEYTEST", "no_proxy", "NO_PROXY"})
        ::unsetenv(v);
    // Every HTTP request goes to a proxy that refuses at once.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::setenv(v, "http://127.0.0.1:1", 1);
}

std::pair<std::string_view, std::string_view> partir(std::string_view texto, std::string_view separador) {
    // "a\nb\nc" split at "\n" gives "a" and "b\nc". Both parts are views into the input, which
    // must outlive them, and "a\n" gives the same pair as "a".
    const auto p = texto.find(separador);
    if (p == std::string_view::npos) return {texto, {}};
    return {texto.substr(0, p), texto.substr(p + separador.size())};
}

void exigir(bool condicion, const char* mensaje) {
    if (condicion) return;
    std::fprintf(stderr, "%s\n", mensaje);
    std::abort();
}

}  // namespace kuvo::fuzz
