#pragma once
// The bridge to Claude Code: the pipe's user name, our hook entries in its settings, and the
// questions it asks.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json.hpp"

namespace kuvo::claude {

// The ASCII letters, digits, "_" and "-" of the text, in order. Both ends of the pipe reduce the
// user name this way, so they meet on the same name.
std::string filtrar_usuario(std::string_view texto);

// The program path of a hook command: when it begins with a double quote, the text after it up to
// the next double quote (to the end when there is none); otherwise none.
std::optional<std::string> primer_token(std::string_view orden);

// Whether a group of hook entries is ours: its "hooks" is a list holding at least one entry whose
// "command" is a text containing "--claude-hook". Every entry of such a group counts as ours.
bool es_nuestro_gancho(const Json& grupo);

// Where orden_instalada goes on: event, group within it, hook entry within that.
struct PosicionDeGanchos {
    std::size_t evento = 0;
    std::size_t grupo = 0;
    std::size_t entrada = 0;
};

// Over the "hooks" object of Claude's settings: the next program path of an entry in a group of
// ours (events and groups in file order, entries in group order); entries without a path are
// skipped, as are event values that are not lists. None when no path is left or `ganchos` is not an
// object.
std::optional<std::string> orden_instalada(const Json& ganchos, PosicionDeGanchos& pos);

// Over an AskUserQuestion "questions" list: {"pregunta", "cabecera", "opciones", "varias"}.
std::optional<Json> leer_pregunta(const Json& preguntas, std::size_t& pos);

// Over a question's "options" list: {"etiqueta", "descripcion"}.
std::optional<Json> leer_opcion(const Json& opciones, std::size_t& pos);

}  // namespace kuvo::claude
