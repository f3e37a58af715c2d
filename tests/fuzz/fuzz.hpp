#pragma once
// What every fuzzer shares: the input as text, a private folder for the files a reader needs, and
// a process cut off from the machine (no display, buses, sound server, programs or network).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kuvo::fuzz {

inline std::string_view como_texto(const std::uint8_t* datos, std::size_t n) {
    return {reinterpret_cast<const char*>(datos), n};
}

// The process's private folder, made on first use and removed when the process ends normally.
const std::filesystem::path& carpeta();

// Writes the bytes to a file of that name in the private folder, replacing it; its path.
std::filesystem::path escribir(std::string_view nombre, std::string_view bytes);

// Points HOME, the XDG folders, KUVO_HOME and the coding agent's settings file into the private
// folder, PATH at an empty folder, both D-Bus buses and the sound server at sockets that do not
// exist, every HTTP request at a proxy that refuses, and takes away the display and every key the
// program would read from the environment.
// Call it first, from LLVMFuzzerInitialize.
void aislar();

// Splits the input at the first occurrence of `separador`: the part before and the part after
// (all of it and nothing when there is none).
std::pair<std::string_view, std::string_view> partir(std::string_view texto, std::string_view separador);

// Aborts with the message when the condition fails, so that libFuzzer keeps the input.
void exigir(bool condicion, const char* mensaje);

}  // namespace kuvo::fuzz
