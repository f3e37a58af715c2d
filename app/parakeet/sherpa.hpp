#pragma once
// The recogniser over sherpa-onnx's C API, for the loader and its tests.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/parakeet/parakeet.hpp"
#include "app/parakeet/sherpa_c.hpp"

namespace kuvo::parakeet::sherpa {

// Loads the library at `ruta` and looks up each of its functions; none when it cannot be loaded
// (the log says why). A loaded library stays for the rest of the process.
std::optional<Biblioteca> abrir(const std::filesystem::path& ruta);

// The library that this build names, loaded on the first call from any thread; null when the
// build has none or it cannot be loaded.
const Biblioteca* biblioteca();

// Whether every function the recogniser calls is present in `b`.
bool disponible(const Biblioteca* b);
// The same for the library of this build (loading it).
bool disponible();

// The library's own version ("2.0.3"); none when it is not there.
std::optional<std::string> version();

// The library's offline configuration for the Parakeet transducer. The strings stay owned by
// `configuracion`, which must outlive the result's use.
SherpaOnnxOfflineRecognizerConfig configuracion_sherpa(const ConfiguracionDelReconocedor& configuracion);

// A recogniser over `b`; null when `b` is null or incomplete or the model files are unusable.
std::shared_ptr<Reconocedor> cargar_con(const Biblioteca* b, const ConfiguracionDelReconocedor& configuracion);

}  // namespace kuvo::parakeet::sherpa
