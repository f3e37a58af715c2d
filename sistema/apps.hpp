#pragma once
// Installed apps: the list the desktop's menus show, name matching, usage and games, the default
// program for a file type or an address scheme, the app of a window, and the icons of apps, files
// and folders.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::apps {

// ---- Installed apps ----

// One app the menus show. `id` is its desktop id ("org.gnome.Nautilus.desktop"); it is opened as
// "shell:AppsFolder\" + id. Neither text is empty.
struct AppInstalada {
    std::string nombre;
    std::string id;
    bool operator==(const AppInstalada&) const = default;
};

// The apps that should be shown, sorted by id; empty on any failure. Runs on a thread of its own.
std::vector<AppInstalada> enumerar_apps();
// A copy of the cached list, enumerated first when it is missing or older than 600 s. An empty
// enumeration keeps the old list and its age, so the next call tries again.
std::vector<AppInstalada> apps_instaladas();
// Enumerates outside the lock and stores the result unless it is empty.
void refrescar_apps();

// Desktop ids of the entries in the "Game" category (a fresh read).
std::set<std::string> juegos_registrados();
// A game or a game launcher, by its name, its id or a path, and the ids of juegos_registrados.
bool es_juego(std::string_view nombre, std::string_view id, const std::set<std::string>& juegos);

// How often and when an app was last started, as the desktop shell records it.
struct UsoDeApp {
    double ultima = 0;  // Unix seconds; 0 before 1970
    std::uint32_t veces = 0;
    bool operator==(const UsoDeApp&) const = default;
};
// From $XDG_DATA_HOME/gnome-shell/application_state, by desktop id; empty without that record.
std::map<std::string, UsoDeApp> uso_de_apps();
// The same from the record's text (for tests and for the file reader).
std::map<std::string, UsoDeApp> uso_de_apps_de_texto(std::string_view xml);

// The identities of the app that owns an X11 window, in this order: its desktop id (an entry whose
// StartupWMClass, or whose id without ".desktop", is the window's class), then the full path of its
// process's executable. Empty for window 0 or when nothing can be read.
std::vector<std::string> app_de_ventana(unsigned long ventana);

// ---- Name matching ----

// Lower case, the common accented vowels and ñ folded, letters and numbers kept, every other
// character a separator; single blanks, none at the ends.
std::string normalizar_nombre(std::string_view texto);
// A phonetic key of a normalised text without blanks ("photostudio" → "fotostudio").
std::string clave_fonetica(std::string_view texto);
// Whether the query (at least 3 characters) and the name give the same phonetic key.
bool suenan_igual(std::string_view consulta, std::string_view nombre);
// Where the lower-case query occurs in the name: 200 equal, 150 − length at the start, 110 −
// length at a word's start, 70 − length among its letters and digits, 60 by initials, else 0.
std::int32_t puntuar_nombre(std::string_view consulta, std::string_view nombre);
// Similarity from 0 to 1 of the query to the name's words or the whole name, letters or sounds.
double puntuar_app(std::string_view consulta, std::string_view nombre);
// The same with the query's work done once, for scoring many names.
struct ConsultaApp {
    std::string letras;  // normalised, without blanks
    std::string clave;   // its phonetic key
    bool corta = true;   // under 3 characters: nothing is similar
};
ConsultaApp preparar_consulta_app(std::string_view consulta);
double puntuar_app(const ConsultaApp& consulta, std::string_view nombre);

// ---- Default programs and icons ----

// The program the desktop uses by default.
struct ProgramaPredeterminado {
    std::optional<std::string> ruta;    // its executable, found on PATH, canonical
    std::optional<std::string> id;      // its desktop id ("firefox-esr.desktop")
    std::optional<std::string> nombre;  // its name as menus show it
};

// For an extension with its dot (".pdf") or a scheme without colon ("https"); none when the
// desktop has no program for it.
std::optional<ProgramaPredeterminado> programa_predeterminado(std::string_view tipo);

// PNG (8-bit RGBA, straight alpha) of the icon of a path, or of "shell:AppsFolder\<desktop id>",
// at most `lado` pixels square. A missing item or icon is an error.
Resultado<std::vector<std::uint8_t>> icono(std::string_view nombre, std::uint32_t lado);

}  // namespace kuvo::apps
