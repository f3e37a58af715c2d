#pragma once
// Telling the voices of a recording apart on the computer: sherpa-onnx's offline speaker
// diarization (pyannote segmentation and a speaker embedding) behind a small interface, so that
// the code around it runs with a fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/parakeet/sherpa_c.hpp"

namespace kuvo::parakeet {

// One turn: seconds from the start of the samples and the diarizer's own speaker number.
struct TurnoHablante {
    double inicio = 0;
    double fin = 0;
    int hablante = 0;
};

class Diarizador {
public:
    virtual ~Diarizador() = default;
    // The turns of 16 kHz mono 16-bit samples; none when the library gave no result.
    virtual std::optional<std::vector<TurnoHablante>> diarizar(std::span<const std::int16_t> muestras) = 0;
};

struct ConfiguracionDelDiarizador {
    std::string segmentacion;  // segmentation.int8.onnx
    std::string embedding;     // embedding.onnx
    int hilos = 1;
};

// The diarizer model's files in the model folder, threads from the processor count.
ConfiguracionDelDiarizador configuracion_del_diarizador();
// Whether the diarizer's files are on disk, whole.
bool diarizador_completo();

// A diarizer over sherpa-onnx; null when the library or the files are unusable.
std::unique_ptr<Diarizador> crear_diarizador_sherpa(const ConfiguracionDelDiarizador& configuracion);

namespace sherpa {

// Whether every diarization function is present in `b`, or in the library of this build (loading it).
bool diarizacion_disponible(const Biblioteca* b);
bool diarizacion_disponible();

// The library's configuration: clusters found by threshold 0.7, speech of at least 0.3 s, silences
// of at least 0.5 s, provider "cpu". The strings stay owned by `configuracion`.
SherpaOnnxOfflineSpeakerDiarizationConfig configuracion_diarizacion(const ConfiguracionDelDiarizador& configuracion);

}  // namespace sherpa

}  // namespace kuvo::parakeet
