#pragma once
// What the writer program (escritor.cpp) and the sudden-death test share: the small model table the
// loopback hub serves, the coding agent's settings the user had before Kuvo, and the program path
// written into the hooks.
//
// The writer prints one line per step on standard output, written whole with one write(2):
//   listo                 set up; the writes start
//   va <clase> <valor>    a write is about to start
//   hecho <clase> <valor> that write was answered as done
// Classes: nota, borrada (a note deleted), cita, tarea, clip, imagen, regla, color, claude
// (conectado / desconectado), modelo (completo / borrado).

#include <string_view>

#include "app/parakeet/parakeet.hpp"

namespace kuvo::escritor {

inline constexpr parakeet::ArchivoDeModelo ARCHIVOS_VOZ[] = {
    {"encoder.int8.onnx", "repo-voz", "rev-voz", "encoder.int8.onnx", 384 * 1024},
    {"tokens.txt", "repo-voz", "rev-voz", "tokens.txt", 9000},
};
inline constexpr parakeet::ArchivoDeModelo ARCHIVOS_DIARIZADOR[] = {
    {"embedding.onnx", "repo-emb", "rev-emb", "campplus.onnx", 96 * 1024},
};
inline const parakeet::Modelo MODELOS[] = {
    {parakeet::MODELO_DE_VOZ, ARCHIVOS_VOZ},
    {parakeet::DIARIZADOR, ARCHIVOS_DIARIZADOR},
};

// The settings file as the user left it: a hook of another program shares "Stop" with ours.
inline constexpr std::string_view AJUSTES_DEL_USUARIO = R"json({
  "model": "opus",
  "permissions": {"allow": ["Bash(ls)"]},
  "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "otro-programa --fin"}]}]}
})json";

inline constexpr std::string_view PROGRAMA = "/opt/kuvo/kuvo-gancho";

}  // namespace kuvo::escritor
