// A call's two tracks into one transcript with speakers.

#include "app/llamadas/transcripcion.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

#include <cerrno>
#include <cmath>
#include <compare>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "app/audio/audio.hpp"
#include "app/llamadas/llamadas.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo::llamadas {

namespace {

// Times in seconds. A turn shorter than this can take its neighbour's speaker.
constexpr double CORTO = 0.6;
// The largest gap, exclusive, at which a neighbour counts as adjoining a short turn.
constexpr double PEGADO = 0.15;
// Turns of one speaker closer than this become one.
constexpr double UNIR = 1.0;
// Extra audio taken on both sides of a turn, so that its first and last words are not clipped.
constexpr double MARGEN = 0.25;
// A silence this long between two words starts a new segment.
constexpr double PAUSA = 1.4;
// Keeps a long monologue from becoming one endless segment with a single time stamp.
constexpr double LARGO_MAXIMO = 40.0;

// Closes the file on every return path of abrir_pista. The mapping does not need the descriptor
// once it exists.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

Error error_de_lectura(const std::filesystem::path& ruta, int codigo) {
    return Error(std::error_code(codigo, std::generic_category()).message()).con_contexto("no pude leer " +
                                                                                           ruta.string());
}

// Seconds to a sample index within 0..q. Negative and NaN give 0, and the comparison with q comes
// before the cast because converting infinity or an oversized double to an integer is undefined.
// At 16 kHz, 1.5 s is sample 24000.
std::size_t muestra_de(double segundos, std::size_t q) {
    if (!(segundos > 0)) return 0;
    const double m = segundos * static_cast<double>(MUESTRAS_POR_SEGUNDO);
    if (m >= static_cast<double>(q)) return q;
    return static_cast<std::size_t>(m);
}

// Lower-cased so that the echo comparison ignores capitals; order and repeated words are kept.
std::vector<std::string> palabras_de_texto(std::string_view texto) {
    const std::string bajo = texto::minusculas(texto);
    std::vector<std::string> palabras;
    std::size_t pos = 0;
    while (auto p = siguiente_palabra(bajo, pos)) palabras.push_back(std::move(*p));
    return palabras;
}

void anadir_palabra(std::string& destino, std::string_view palabra) {
    // The panel reads a segment as one block: no line breaks inside.
    for (char c : palabra) destino.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

}  // namespace

// The diarizer is created afresh for each call that asks for one.
Motor motor_del_programa() {
    Motor m;
    m.modelo_completo = modelo_de_voz_completo;
    m.reconocer = [](std::span<const std::int16_t> muestras) { return parakeet::transcribir(muestras); };
    m.diarizador_completo = parakeet::diarizador_completo;
    m.crear_diarizador = [] { return parakeet::crear_diarizador_sherpa(parakeet::configuracion_del_diarizador()); };
    return m;
}

// The source is left without a mapping, so munmap runs once. A span into `copia_` stays valid
// because moving a vector hands over its buffer.
Pista::Pista(Pista&& otra) noexcept
    : mapa_(std::exchange(otra.mapa_, nullptr)), bytes_(std::exchange(otra.bytes_, 0)), copia_(std::move(otra.copia_)),
      muestras_(std::exchange(otra.muestras_, {})) {}

Pista& Pista::operator=(Pista&& otra) noexcept {
    if (this != &otra) {
        // The mapping held so far has to go first, or its address would be lost.
        soltar();
        mapa_ = std::exchange(otra.mapa_, nullptr);
        bytes_ = std::exchange(otra.bytes_, 0);
        copia_ = std::move(otra.copia_);
        muestras_ = std::exchange(otra.muestras_, {});
    }
    return *this;
}

Pista::~Pista() { soltar(); }

void Pista::soltar() {
    if (mapa_) ::munmap(mapa_, bytes_);
    mapa_ = nullptr;
    bytes_ = 0;
    copia_.clear();
    muestras_ = {};
}

// A missing, too short, non-WAV or nearly silent track is an empty Pista and not an error, so a
// call with one working device can still be transcribed. Errors are kept for files that exist and
// cannot be read.
Resultado<Pista> abrir_pista(const std::filesystem::path& ruta) {
    static_assert(std::endian::native == std::endian::little, "the samples are read in place as little-endian");
    Pista pista;
    Descriptor d;
    // Non-blocking, so that a pipe in the track's place cannot hold the open.
    d.fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (d.fd < 0) {
        if (errno == ENOENT) return pista;
        return std::unexpected(error_de_lectura(ruta, errno ? errno : EIO));
    }
    struct stat st {};
    if (::fstat(d.fd, &st) != 0) return std::unexpected(error_de_lectura(ruta, errno ? errno : EIO));
    if (S_ISDIR(st.st_mode)) return std::unexpected(error_de_lectura(ruta, EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(error_de_lectura(ruta, EINVAL));
    const auto tamano = static_cast<std::size_t>(st.st_size);
    // Too short for a RIFF header; this also keeps a zero length away from mmap, which rejects it.
    if (tamano < 12) return pista;
    // The recorder has closed the track for good and nothing shortens it afterwards, so the mapping
    // stays whole while it is read.
    void* mapa = ::mmap(nullptr, tamano, PROT_READ, MAP_PRIVATE, d.fd, 0);
    if (mapa == MAP_FAILED) return std::unexpected(error_de_lectura(ruta, errno ? errno : EIO));
    // From here the Pista owns the mapping, and the early returns below unmap it through the
    // destructor.
    pista.mapa_ = mapa;
    pista.bytes_ = tamano;

    const std::string_view bytes(static_cast<const char*>(mapa), tamano);
    if (!bytes.starts_with("RIFF")) return Pista();
    // Takes the first "data" tag and skips 8 bytes, the tag and its length. The length is not
    // read: samples run to the end of the file, so a track left with its placeholder header is
    // still usable. With the 44-byte header the tag is at 36 and samples start at 44.
    const auto datos = bytes.find("data");
    if (datos == std::string_view::npos || tamano <= datos + 8) return Pista();
    const std::size_t desde = datos + 8;
    // An odd last byte is dropped.
    const std::size_t n = (tamano - desde) / 2;
    if (n == 0) return Pista();
    // A mapping starts on a page boundary, so an even offset can be read in place; an odd one
    // needs the aligned copy.
    if (desde % alignof(std::int16_t) == 0) {
        pista.muestras_ = std::span(reinterpret_cast<const std::int16_t*>(bytes.data() + desde), n);
    } else {
        pista.copia_.resize(n);
        std::memcpy(pista.copia_.data(), bytes.data() + desde, n * 2);
        pista.muestras_ = pista.copia_;
    }
    // Less than a second of voice is silence.
    if (audio::tramas_con_voz(pista.muestras_, TRAMAS_DE_VOZ_DE_PISTA) < TRAMAS_DE_VOZ_DE_PISTA) return Pista();
    return pista;
}

// Changes speakers, not times. A 0.3 s turn ending at 2.3 takes the speaker of a 1 s turn starting
// at 2.4, the gap being under PEGADO. Neighbours are read from the input and not from `salida`, so
// a new label does not spread along a run of short turns.
std::vector<TurnoHablante> suavizar_turnos(std::span<const TurnoHablante> t) {
    std::vector<TurnoHablante> salida(t.begin(), t.end());
    auto largo = [](const TurnoHablante& x) { return x.fin - x.inicio >= CORTO; };
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (largo(t[i])) continue;
        // The following turn is preferred; the previous one is tried when that does not fit.
        if (i + 1 < t.size() && largo(t[i + 1]) && t[i + 1].inicio - t[i].fin < PEGADO)
            salida[i].hablante = t[i + 1].hablante;
        else if (i > 0 && largo(t[i - 1]) && t[i].inicio - t[i - 1].fin < PEGADO)
            salida[i].hablante = t[i - 1].hablante;
    }
    return salida;
}

// Needs turns sorted by start and returns them in order, without overlaps or empty ones. Speaker 0
// at 0–3 and 3.5–5 becomes 0–5.
std::vector<TurnoHablante> fusionar_turnos(std::span<const TurnoHablante> turnos) {
    std::vector<TurnoHablante> m;
    for (TurnoHablante t : turnos) {
        if (!m.empty() && t.hablante == m.back().hablante && t.inicio - m.back().fin < UNIR) {
            m.back().fin = std::max(m.back().fin, t.fin);
            continue;
        }
        // Where two speakers overlap, the earlier turn keeps the shared time: 0–5 followed by 4–7
        // leaves the second 5–7. A turn wholly inside the earlier one ends up empty and is
        // dropped.
        if (!m.empty()) t.inicio = std::max(t.inicio, m.back().fin);
        if (t.fin > t.inicio) m.push_back(t);
    }
    return m;
}

// Turns speaker times into sample ranges to recognise, and gives stretches without a speaker to
// "Los demás" when they exceed the slack `h`. `c` is where the last speaker's range ended.
std::vector<TramoOtros> tramos(std::span<const TurnoHablante> m, std::size_t q) {
    std::vector<TramoOtros> salida;
    const std::size_t h = std::min(q, HOLGURA);
    const Quien demas{TipoQuien::LosDemas, 0};
    std::size_t c = 0;
    for (std::size_t j = 0; j < m.size(); ++j) {
        // The midpoint to each neighbour limits the margins. Turns ending at 5.0 and starting at
        // 5.2 would reach 5.25 and 4.95; both stop at 5.1, so no word is recognised twice.
        const double izquierda = j == 0 ? 0.0 : (m[j - 1].fin + m[j].inicio) / 2;
        const double derecha =
            j + 1 < m.size() ? (m[j].fin + m[j + 1].inicio) / 2 : std::numeric_limits<double>::infinity();
        const std::size_t inicio = muestra_de(std::max(m[j].inicio - MARGEN, izquierda), q);
        const std::size_t desde = std::max(c, inicio);
        const std::size_t fin = muestra_de(std::min(m[j].fin + MARGEN, derecha), q);
        if (inicio > c + h) salida.push_back({demas, c, desde});
        if (fin > desde) {
            salida.push_back({{TipoQuien::Persona, m[j].hablante}, desde, fin});
            c = fin;
        }
    }
    // The tail follows the same slack rule. Without turns the whole track is one range, however
    // short. `c` is at most q, so the subtraction cannot wrap.
    if (q - c > h || m.empty()) {
        if (q > c) salida.push_back({demas, c, q});
    }
    return salida;
}

// The recogniser counts from the start of the range; adding its offset puts the words back on the
// call's clock. A range from sample 32000 shifts them by 2 s.
std::vector<PalabraLlamada> palabras_de_tramo(const parakeet::Reconocimiento& r, const TramoOtros& tramo) {
    const double desplazamiento = static_cast<double>(tramo.desde) / static_cast<double>(MUESTRAS_POR_SEGUNDO);
    std::vector<PalabraLlamada> salida;
    salida.reserve(r.palabras.size());
    for (const auto& p : r.palabras)
        salida.push_back({p.texto, p.inicio + desplazamiento, p.fin + desplazamiento, tramo.quien});
    return salida;
}

// Expects words in time order. A word joins the current segment if the speaker is the same, the
// pause is under PAUSA and the segment would stay under LARGO_MAXIMO: a 1.3 s pause joins, 1.5 s
// splits.
std::vector<SegmentoLlamada> agrupar(std::span<const PalabraLlamada> palabras) {
    std::vector<SegmentoLlamada> segmentos;
    for (const auto& p : palabras) {
        if (!segmentos.empty()) {
            auto& s = segmentos.back();
            if (p.quien == s.quien && p.inicio - s.fin < PAUSA && p.fin - s.inicio < LARGO_MAXIMO) {
                s.texto += ' ';
                anadir_palabra(s.texto, p.texto);
                s.fin = p.fin;
                continue;
            }
        }
        SegmentoLlamada s{{}, p.quien, p.inicio, p.fin};
        anadir_palabra(s.texto, p.texto);
        segmentos.push_back(std::move(s));
    }
    return segmentos;
}

// Drops microphone segments that repeat what the other side said at about the same time, as
// happens when the microphone picks up the loudspeakers.
std::vector<SegmentoLlamada> filtrar_eco(std::vector<SegmentoLlamada> microfono, std::span<const SegmentoLlamada> otros) {
    // The other side by start, with its words, so each microphone segment looks only at a window.
    std::vector<std::size_t> orden(otros.size());
    for (std::size_t i = 0; i < orden.size(); ++i) orden[i] = i;
    std::stable_sort(orden.begin(), orden.end(),
                     [&](std::size_t a, std::size_t b) { return otros[a].inicio < otros[b].inicio; });
    std::vector<double> inicios;
    std::vector<std::vector<std::string>> palabras;
    inicios.reserve(orden.size());
    palabras.reserve(orden.size());
    double mas_largo = 0;
    for (std::size_t i : orden) {
        inicios.push_back(otros[i].inicio);
        auto p = palabras_de_texto(otros[i].texto);
        // Sorted and without duplicates, as the binary search for one-word segments requires.
        std::sort(p.begin(), p.end());
        p.erase(std::unique(p.begin(), p.end()), p.end());
        palabras.push_back(std::move(p));
        mas_largo = std::max(mas_largo, otros[i].fin - otros[i].inicio);
    }
    // Candidates for a window w around s: o.inicio < s.fin + w and o.fin > s.inicio - w, where
    // o.fin <= o.inicio + mas_largo.
    auto cercanos = [&](const SegmentoLlamada& s, double w, auto&& visitar) {
        // Only starts are sorted, so the search steps back by the longest segment to catch one
        // that began early and is still running. For a start at 100 s, a 1.5 s window and a
        // longest of 40 s, it begins at 58.5.
        const double bajo = s.inicio - w - mas_largo;
        auto it = std::lower_bound(inicios.begin(), inicios.end(), bajo);
        for (std::size_t k = static_cast<std::size_t>(it - inicios.begin()); k < inicios.size(); ++k) {
            const SegmentoLlamada& o = otros[orden[k]];
            // Starts only grow from here, so no later segment can reach the window.
            if (!(s.fin + w > o.inicio)) break;
            if (o.fin + w > s.inicio) visitar(k);
        }
    };

    std::vector<SegmentoLlamada> kept;
    kept.reserve(microfono.size());
    for (auto& s : microfono) {
        const auto propias = palabras_de_texto(s.texto);
        bool eco = false;
        // Text without letters or numbers has nothing worth keeping.
        if (propias.empty()) {
            eco = true;
        } else if (propias.size() == 1) {
            // One word matches by chance easily, so it gets a narrower window than longer
            // segments.
            cercanos(s, 0.8, [&](std::size_t k) {
                if (std::binary_search(palabras[k].begin(), palabras[k].end(), propias[0])) eco = true;
            });
        } else {
            // The views point into `palabras`, which is complete by now and outlives this set.
            std::unordered_set<std::string_view> cerca;
            cercanos(s, 1.5, [&](std::size_t k) {
                for (const auto& p : palabras[k]) cerca.insert(p);
            });
            std::size_t halladas = 0;
            for (const auto& p : propias) halladas += cerca.contains(p);
            // Three of five words found nearby is 0.6 and counts as echo; two of four is 0.5 and
            // stays. Repeated words count each time.
            eco = static_cast<double>(halladas) / static_cast<double>(propias.size()) >= 0.6;
        }
        if (!eco) kept.push_back(std::move(s));
    }
    return kept;
}

Resultado<Transcripcion> transcribir(const std::filesystem::path& carpeta, const Motor& motor) {
    if (!motor.modelo_completo || !motor.modelo_completo()) return fallo(std::string(SIN_MODELO_DE_VOZ));
    // A missing recogniser looks like one that could not load, so both end in the same error.
    auto reconocer = [&](std::span<const std::int16_t> m) -> std::optional<parakeet::Reconocimiento> {
        if (!motor.reconocer) return std::nullopt;
        return motor.reconocer(m);
    };

    Transcripcion t;
    std::vector<PalabraLlamada> mias;
    {
        // The block ends the microphone track's mapping before the other track is opened.
        auto tu = abrir_pista(carpeta / "tu.wav");
        if (!tu) return std::unexpected(std::move(tu.error()));
        const auto muestras = tu->muestras();
        t.segundos = static_cast<double>(muestras.size()) / MUESTRAS_POR_SEGUNDO;
        if (!muestras.empty()) {
            auto r = reconocer(muestras);
            if (!r) return fallo(std::string(NO_CARGA_EL_MODELO));
            // The track is recognised in one piece, so its times are already on the call's clock.
            for (auto& p : r->palabras) mias.push_back({std::move(p.texto), p.inicio, p.fin, {TipoQuien::Tu, 0}});
        }
    }

    std::vector<PalabraLlamada> suyas;
    auto otros = abrir_pista(carpeta / "otros.wav");
    if (!otros) return std::unexpected(std::move(otros.error()));
    const auto muestras = otros->muestras();
    const std::size_t q = muestras.size();
    t.segundos = std::max(t.segundos, static_cast<double>(q) / MUESTRAS_POR_SEGUNDO);
    if (q > 0) {
        // Stays empty when the track is too short or the diarizer is missing or fails; tramos then
        // makes one "Los demás" range, so the call is still transcribed without separate speakers.
        std::vector<TurnoHablante> turnos;
        if (q >= MINIMO_PARA_DIARIZAR && motor.diarizador_completo && motor.diarizador_completo()) {
            auto d = motor.crear_diarizador ? motor.crear_diarizador() : nullptr;
            if (!d) {
                diag::linea("parakeet", "no se pudo cargar el diarizador");
            } else if (auto r = d->diarizar(muestras)) {
                turnos = std::move(*r);
            }
        }
        // fusionar_turnos relies on this order. strong_order ranks even NaN, which a plain < would
        // not, and sorting needs a consistent order.
        std::stable_sort(turnos.begin(), turnos.end(), [](const TurnoHablante& a, const TurnoHablante& b) {
            return std::strong_order(a.inicio, b.inicio) < 0;
        });
        const auto fusionados = fusionar_turnos(suavizar_turnos(turnos));
        for (const auto& tramo : tramos(fusionados, q)) {
            const auto parte = muestras.subspan(tramo.desde, tramo.hasta - tramo.desde);
            // Ranges with too little voice are not worth a recognition run.
            if (audio::tramas_con_voz(parte, TRAMAS_DE_VOZ_DE_TRAMO) < TRAMAS_DE_VOZ_DE_TRAMO) continue;
            auto r = reconocer(parte);
            if (!r) return fallo(std::string(NO_CARGA_EL_MODELO));
            auto p = palabras_de_tramo(*r, tramo);
            std::move(p.begin(), p.end(), std::back_inserter(suyas));
        }
    }
    *otros = Pista();

    // Each side is grouped on its own, so people talking over each other do not break one
    // another's segments.
    const auto de_otros = agrupar(suyas);
    t.segmentos = filtrar_eco(agrupar(mias), de_otros);
    t.segmentos.insert(t.segmentos.end(), de_otros.begin(), de_otros.end());
    // Stable, so at equal starts the microphone's segment comes first.
    std::stable_sort(t.segmentos.begin(), t.segmentos.end(),
                     [](const SegmentoLlamada& a, const SegmentoLlamada& b) { return a.inicio < b.inicio; });
    return t;
}

// Whole seconds, truncated: 65.9 gives "1:05" and 3725 gives "1:02:05".
std::string sello(double inicio) {
    std::uint64_t s = 0;
    // Negative and NaN stay 0, and the cap keeps the cast within range.
    if (inicio > 0) s = inicio >= 1e15 ? static_cast<std::uint64_t>(1e15) : static_cast<std::uint64_t>(inicio);
    char b[48];
    if (s < 3600)
        std::snprintf(b, sizeof b, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    else
        std::snprintf(b, sizeof b, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    return b;
}

// Speakers are numbered by first appearance, not by the diarizer's own number: 7, 2, 7 become
// Persona 1, 2, 1.
std::vector<std::string> lineas(std::span<const SegmentoLlamada> segmentos) {
    std::unordered_map<int, int> numeros;
    std::vector<std::string> salida;
    salida.reserve(segmentos.size());
    for (const auto& s : segmentos) {
        std::string nombre;
        switch (s.quien.tipo) {
        case TipoQuien::Tu: nombre = "Tú"; break;
        case TipoQuien::LosDemas: nombre = "Los demás"; break;
        case TipoQuien::Persona: {
            // The size is taken before the insertion, so the first speaker gets 1; one already
            // known keeps its number.
            auto [it, nuevo] = numeros.try_emplace(s.quien.hablante, static_cast<int>(numeros.size()) + 1);
            nombre = "Persona " + std::to_string(it->second);
            break;
        }
        }
        salida.push_back("[" + sello(s.inicio) + "] " + nombre + ": " + s.texto);
    }
    return salida;
}

// The form in which the transcript is stored in the note and sent to the model, with a blank line
// between segments.
std::string texto_de_segmentos(std::span<const SegmentoLlamada> segmentos) {
    std::string texto;
    for (const auto& l : lineas(segmentos)) {
        if (!texto.empty()) texto += "\n\n";
        texto += l;
    }
    return texto;
}

}  // namespace kuvo::llamadas
