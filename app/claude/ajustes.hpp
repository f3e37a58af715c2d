#pragma once
// Our hook entries in Claude Code's settings file: finding the file, reading it without ever damaging
// it, installing and removing the entries, and writing it back through a dated backup, a separate
// new file and an atomic replace.

#include <array>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::claude {

struct EventoDeGancho {
    std::string_view nombre;
    int timeout;  // seconds
};

// Installation order, also the order of the "eventos" list.
inline constexpr std::array<EventoDeGancho, 7> EVENTOS = {{
    {"SessionStart", 10},
    {"UserPromptSubmit", 10},
    {"PreToolUse", 10},
    {"PermissionRequest", 120},
    {"Notification", 10},
    {"Stop", 10},
    {"SessionEnd", 10},
}};

// KUVO_CLAUDE_AJUSTES when set; otherwise the home folder's .claude/settings.json.
std::filesystem::path ruta_ajustes();

// This program's hook executable: the small sibling "kuvo-gancho" when it is installed beside us,
// else our own executable. Bytes that are not UTF-8 are replaced; empty when it cannot be found.
std::string ruta_del_programa();

// The hook command for an event: the quoted program path, " --claude-hook " and the event.
std::string orden_de_gancho(std::string_view programa, std::string_view evento);

// A missing file is an empty object; an unreadable one, or one that is not a JSON object, an error
// whose text ends "no lo toco".
Resultado<Json> leer_ajustes(const std::filesystem::path& ruta);

// The text written: two-space indentation, members in order, UTF-8 as it is, a final line feed.
std::string texto_de_ajustes(const Json& ajustes);

// Backup beside the file (named by the local time `hora`), new text into a separate file with the
// same mode, then an atomic replace. A settings file that is a symbolic link is written through to
// its target. Gives the backup's path, also when there was no file to copy.
Resultado<std::string> guardar_ajustes(const std::filesystem::path& ruta, const Json& ajustes, std::time_t hora);

// The program paths of the entries in our groups, sorted by bytes, without repeats.
std::vector<std::string> programas_instalados(const Json& ajustes);

// The event list without our entries: groups that are not ours unchanged, groups of ours without our
// entries, and groups left empty by that dropped.
Json grupos_ajenos(const Json& lista);

// The command bodies over a given settings file and program path.
Json conexion(const std::filesystem::path& ruta, const std::string& programa);
Resultado<Json> conectar(const std::filesystem::path& ruta, const std::string& programa, std::time_t hora);
Resultado<Json> desconectar(const std::filesystem::path& ruta, std::time_t hora);

// The commands, on the real settings file, this program and the current time.
Json claude_conexion();
Resultado<Json> claude_conectar();
Resultado<Json> claude_desconectar();

}  // namespace kuvo::claude
