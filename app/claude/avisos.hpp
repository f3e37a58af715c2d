#pragma once
// What the user is told when a Claude Code session finishes or needs them: a card on the island,
// a gesture, and for a long task a spoken notice that sums up Claude's last words.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/claude/sesiones.hpp"

namespace kuvo::claude {

// Claude's last text in a session transcript (one JSON object a line), read from at most its last
// 512 KiB and cut to 500 characters; none when the file cannot be read or has no such line.
std::optional<std::string> ultimo_texto(const std::filesystem::path& transcripcion);

// The turn the model answers aloud at the end of a task of `segundos` seconds.
std::string aviso_de_fin(std::string_view proyecto, std::uint64_t segundos, const std::optional<std::string>& ultimo);

// Emits the card "isla-popup" from a thread of its own, once the icon is known; returns at once.
void mostrar_aviso(Puente& p, std::string titulo, std::string detalle, std::uint64_t ms);

// The "Stop" event: the session goes idle, and unless Claude is in front a card, a gesture and,
// after 30 s of work, a spoken notice.
void al_terminar(Puente& p, const std::string& id, const std::string& proyecto, const Json& datos);

// The "Notification" event: a card and a gesture, unless it is only idle, a request already
// waits or Claude is in front.
void aviso_de_notificacion(Puente& p, const Json& datos);

}  // namespace kuvo::claude
