#pragma once
// A recorded call as one transcript with speakers: the microphone track recognised whole, the
// computer's sound split by the speaker diarizer into stretches recognised apart, words grouped
// into turns, the loudspeakers' echo on the microphone removed, and the transcript's lines.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/parakeet/diarizador.hpp"
#include "app/parakeet/parakeet.hpp"
#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::llamadas {

using parakeet::TurnoHablante;

enum class TipoQuien { Tu, Persona, LosDemas };

// Who spoke: the microphone, a diarizer speaker (its own number), or the other side unassigned.
struct Quien {
    TipoQuien tipo = TipoQuien::Tu;
    int hablante = 0;  // Persona only
    friend bool operator==(const Quien&, const Quien&) = default;
};

struct SegmentoLlamada {
    std::string texto;
    Quien quien;
    double inicio = 0;
    double fin = 0;
};

// A stretch of the computer-sound track: sample indices, `hasta` exclusive.
struct TramoOtros {
    Quien quien;
    std::size_t desde = 0;
    std::size_t hasta = 0;
    friend bool operator==(const TramoOtros&, const TramoOtros&) = default;
};

struct PalabraLlamada {
    std::string texto;
    double inicio = 0;
    double fin = 0;
    Quien quien;
};

struct Transcripcion {
    std::vector<SegmentoLlamada> segmentos;  // by inicio
    double segundos = 0;                     // the longer track with speech
};

inline constexpr std::size_t MUESTRAS_POR_SEGUNDO = 16000;
inline constexpr std::size_t TRAMAS_DE_VOZ_DE_PISTA = 50;   // one second of voice
inline constexpr std::size_t TRAMAS_DE_VOZ_DE_TRAMO = 13;   // 0.26 s
inline constexpr std::size_t MINIMO_PARA_DIARIZAR = 32000;  // 2 s
inline constexpr std::size_t HOLGURA = 8000;                // 0.5 s
inline constexpr std::string_view SIN_MODELO_DE_VOZ = "falta el modelo de voz del equipo";
inline constexpr std::string_view NO_CARGA_EL_MODELO = "no se pudo cargar el modelo de voz";

// The local recogniser and diarizer; the program's own in `motor_del_programa`, fakes in tests.
struct Motor {
    std::function<bool()> modelo_completo;
    // 16 kHz samples to words; none when the model cannot be loaded.
    std::function<std::optional<parakeet::Reconocimiento>(std::span<const std::int16_t>)> reconocer;
    std::function<bool()> diarizador_completo;
    // One diarizer per call; null when it cannot be created.
    std::function<std::unique_ptr<parakeet::Diarizador>()> crear_diarizador;
};

Motor motor_del_programa();

// A call track's 16-bit samples: from 8 bytes after the first "data" to the end of the file, whatever
// the header's lengths say. Missing, not RIFF, cut inside the header, or with less than a second of
// voice: no samples. The file's pages are mapped, not copied: an hour's track costs no fresh buffer,
// and whoever reads the samples brings in only what it reads.
class Pista {
public:
    Pista() = default;
    Pista(Pista&& otra) noexcept;
    Pista& operator=(Pista&& otra) noexcept;
    Pista(const Pista&) = delete;
    Pista& operator=(const Pista&) = delete;
    ~Pista();

    std::span<const std::int16_t> muestras() const { return muestras_; }

private:
    friend Resultado<Pista> abrir_pista(const std::filesystem::path& ruta);
    void soltar();

    void* mapa_ = nullptr;
    std::size_t bytes_ = 0;
    std::vector<std::int16_t> copia_;  // samples starting at an odd byte, which a view cannot align
    std::span<const std::int16_t> muestras_;
};

Resultado<Pista> abrir_pista(const std::filesystem::path& ruta);

// Turns under 0.6 s take a close long neighbour's speaker, decided on the turns as given.
std::vector<TurnoHablante> suavizar_turnos(std::span<const TurnoHablante> turnos);
// Same speaker within 1 s joins; overlaps are cut off the later turn.
std::vector<TurnoHablante> fusionar_turnos(std::span<const TurnoHablante> turnos);
// The stretches of a track of `q` samples around the merged turns; gaps go to "Los demás".
std::vector<TramoOtros> tramos(std::span<const TurnoHablante> fusionados, std::size_t q);
// The recognised words of a stretch, moved to the track's clock and tagged with its speaker.
std::vector<PalabraLlamada> palabras_de_tramo(const parakeet::Reconocimiento& r, const TramoOtros& tramo);
// Words of one side, in order, into turns: same speaker, pauses under 1.4 s, under 40 s long.
std::vector<SegmentoLlamada> agrupar(std::span<const PalabraLlamada> palabras);
// The microphone segments that are not an echo of the other side.
std::vector<SegmentoLlamada> filtrar_eco(std::vector<SegmentoLlamada> microfono, std::span<const SegmentoLlamada> otros);

Resultado<Transcripcion> transcribir(const std::filesystem::path& carpeta, const Motor& motor);

// "0:05", "12:34", "1:02:05".
std::string sello(double inicio);
// "[sello] Quién: texto", one per segment; "Persona n" counted by first appearance.
std::vector<std::string> lineas(std::span<const SegmentoLlamada> segmentos);
std::string texto_de_segmentos(std::span<const SegmentoLlamada> segmentos);

// ---- Call notes ----

struct NotasLlamada {
    std::string titulo;
    std::string resumen;
    std::vector<std::string> puntos;
    std::vector<std::string> tareas;
};

inline constexpr std::size_t CARACTERES_PARA_NOTAS = 400'000;

extern const std::string_view INSTRUCCION_NOTAS;

// The request body, keys in the service's order.
Json cuerpo_notas(std::string_view transcripcion);
// The reply text read as call notes; "sin título" when the title cleans to nothing.
Resultado<NotasLlamada> leer_notas(std::string_view respuesta);
// The text elements of an array, trimmed, empty ones left out.
std::vector<std::string> textos_de_lista(const Json& valor);
std::string componer_resumen(std::string_view resumen, std::span<const std::string> puntos,
                             std::span<const std::string> anadidas);
// "Llamada de las HH:MM" in the offset written in `creada`; "Llamada" when it does not read.
std::string titulo_de_respaldo(std::string_view creada);

}  // namespace kuvo::llamadas
