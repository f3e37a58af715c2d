#pragma once
// The recogniser over sherpa-onnx's C API, for the loader and its tests.

#include <optional>
#include <string>

#include "app/parakeet/parakeet.hpp"
#include "app/parakeet/sherpa_c.hpp"

namespace kuvo::parakeet::sherpa {

// Whether every function the recogniser calls is present (the library is linked and loaded).
bool disponible();

// The library's own version ("2.0.3"); none when it is not linked.
std::optional<std::string> version();

// The library's offline configuration for the Parakeet transducer. The strings stay owned by
// `configuracion`, which must outlive the result's use.
SherpaOnnxOfflineRecognizerConfig configuracion_sherpa(const ConfiguracionDelReconocedor& configuracion);

}  // namespace kuvo::parakeet::sherpa
