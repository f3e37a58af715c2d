// The WAV layout of every recording on disk and the streaming writer of call tracks.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "app/llamadas/llamadas.hpp"

namespace kuvo::llamadas {

namespace {

// Writes 16-bit mono samples at 16 kHz behind a RIFF header, either in one go or as a track that
// grows chunk by chunk. A growing track goes through abrir_wav, then escribir_trozo, then
// cerrar_wav, which returns to the start and replaces the zero lengths with the final ones.
// `escritas` counts the samples sent so far, filled silence included, so it is both the track's
// position in time and the source of those lengths.
void poner_u32(CabeceraWav& c, std::size_t pos, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) c[pos + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void poner_u16(CabeceraWav& c, std::size_t pos, std::uint16_t v) {
    c[pos] = static_cast<std::uint8_t>(v);
    c[pos + 1] = static_cast<std::uint8_t>(v >> 8);
}
void poner_id(CabeceraWav& c, std::size_t pos, const char* id) { std::memcpy(c.data() + pos, id, 4); }

std::unexpected<Error> error_del_sistema(int codigo) {
    return fallo(std::error_code(codigo, std::generic_category()).message());
}

// User-only file, replacing one of that name.
Resultado<std::FILE*> crear_archivo(const std::filesystem::path& ruta) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, instead of
    // truncating the link's target.
    int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return error_del_sistema(errno);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        // Saved first because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return error_del_sistema(e);
    }
    return f;
}

Resultado<void> escribir_muestras(std::FILE* f, std::span<const std::int16_t> muestras) {
    if (muestras.empty()) return {};
    // WAV samples are little-endian, so on such a machine memory already has the file's layout.
    if constexpr (std::endian::native == std::endian::little) {
        if (std::fwrite(muestras.data(), sizeof(std::int16_t), muestras.size(), f) != muestras.size())
            return error_del_sistema(errno ? errno : EIO);
    } else {
        std::vector<std::uint8_t> bytes(muestras.size() * 2);
        for (std::size_t i = 0; i < muestras.size(); ++i) {
            auto v = static_cast<std::uint16_t>(muestras[i]);
            bytes[2 * i] = static_cast<std::uint8_t>(v);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return error_del_sistema(errno ? errno : EIO);
    }
    return {};
}

Resultado<void> escribir_silencio(std::FILE* f, std::uint64_t muestras) {
    // One second of zeros, reused for every gap: 40000 samples go out as 16000, 16000 and 8000.
    static const std::vector<std::int16_t> ceros(16000);
    while (muestras > 0) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(muestras, ceros.size()));
        if (auto r = escribir_muestras(f, std::span(ceros).first(n)); !r) return r;
        muestras -= n;
    }
    return {};
}

}  // namespace

CabeceraWav cabecera_wav(std::uint64_t muestras) {
    // Comparing before doubling keeps 2 * muestras from wrapping; past the limit the lengths stay
    // at the maximum.
    const std::uint64_t datos = muestras > DATOS_MAXIMOS / 2 ? DATOS_MAXIMOS : std::min(2 * muestras, DATOS_MAXIMOS);
    CabeceraWav c{};
    poner_id(c, 0, "RIFF");
    // Counts what follows this field: 36 header bytes plus the data, so 16000 samples give 32036.
    poner_u32(c, 4, static_cast<std::uint32_t>(datos + 36));
    poner_id(c, 8, "WAVE");
    poner_id(c, 12, "fmt ");
    poner_u32(c, 16, 16);
    poner_u16(c, 20, 1);
    poner_u16(c, 22, 1);
    poner_u32(c, 24, 16000);
    poner_u32(c, 28, 32000);
    poner_u16(c, 32, 2);
    poner_u16(c, 34, 16);
    poner_id(c, 36, "data");
    poner_u32(c, 40, static_cast<std::uint32_t>(datos));
    return c;
}

Resultado<void> escribir_wav(const std::filesystem::path& ruta, std::span<const std::int16_t> muestras) {
    auto f = crear_archivo(ruta);
    if (!f) return std::unexpected(std::move(f.error()));
    const auto cabecera = cabecera_wav(muestras.size());
    Resultado<void> r;
    if (std::fwrite(cabecera.data(), 1, cabecera.size(), *f) != cabecera.size()) r = error_del_sistema(errno ? errno : EIO);
    if (r) r = escribir_muestras(*f, muestras);
    // Closes even after a failed write, and reports buffered data that could not go out; the first
    // error wins.
    if (std::fclose(*f) != 0 && r) r = error_del_sistema(errno ? errno : EIO);
    return r;
}

// The source is left with a null file, so its destructor does not close the same one twice.
EscritorWav::EscritorWav(EscritorWav&& otro) noexcept
    : archivo(std::exchange(otro.archivo, nullptr)), escritas(otro.escritas) {}

EscritorWav& EscritorWav::operator=(EscritorWav&& otro) noexcept {
    if (this != &otro) {
        // The track held until now is closed as it stands, without cerrar_wav's header rewrite.
        if (archivo) std::fclose(archivo);
        archivo = std::exchange(otro.archivo, nullptr);
        escritas = otro.escritas;
    }
    return *this;
}

EscritorWav::~EscritorWav() {
    // What the buffer holds still goes out; its errors have nobody to go to.
    if (archivo) std::fclose(archivo);
}

Resultado<EscritorWav> abrir_wav(const std::filesystem::path& ruta) {
    auto f = crear_archivo(ruta);
    if (!f) return std::unexpected(std::move(f.error()));
    EscritorWav e;
    // From here `e` owns the file, so the early return below closes it.
    e.archivo = *f;
    // One disk write per about 8 s of audio.
    std::setvbuf(e.archivo, nullptr, _IOFBF, BUFER_WAV);
    // Holds the header's place with zero lengths until cerrar_wav knows the count.
    const auto cabecera = cabecera_wav(0);
    if (std::fwrite(cabecera.data(), 1, cabecera.size(), e.archivo) != cabecera.size())
        return error_del_sistema(errno ? errno : EIO);
    return e;
}

std::uint64_t muestra_de_segundos(double t) {
    const double fin = t * 16000.0;
    if (!(fin > 0)) return 0;  // negative or NaN
    // 2^64: converting a double this large to uint64_t would be undefined.
    if (fin >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(fin);
}

// `t` is the second at which the chunk ends, so its start is found by counting back its samples.
// With 16000 written, 1600 samples at t = 3.0 start at 46400, and 30400 zeros go first if that gap
// exceeds RETRASO_TOLERADO. Smaller gaps and chunks that start early are simply appended.
Resultado<void> escribir_trozo(EscritorWav& e, std::span<const std::int16_t> muestras, double t) {
    if (!e.archivo) return fallo("pista cerrada");
    const std::uint64_t fin = muestra_de_segundos(t);
    const std::uint64_t inicio = fin > muestras.size() ? fin - muestras.size() : 0;
    if (inicio > e.escritas + RETRASO_TOLERADO) {
        if (auto r = escribir_silencio(e.archivo, inicio - e.escritas); !r) return r;
        e.escritas = inicio;
    }
    if (auto r = escribir_muestras(e.archivo, muestras); !r) return r;
    e.escritas += muestras.size();
    return {};
}

Resultado<void> cerrar_wav(EscritorWav e) {
    std::FILE* f = std::exchange(e.archivo, nullptr);
    if (!f) return fallo("pista cerrada");
    // Flushing first brings out pending sample errors before the header claims their length.
    if (std::fflush(f) != 0) {
        int codigo = errno ? errno : EIO;
        std::fclose(f);
        return error_del_sistema(codigo);
    }
    Resultado<void> r;
    const auto cabecera = cabecera_wav(e.escritas);
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(cabecera.data(), 1, cabecera.size(), f) != cabecera.size())
        r = error_del_sistema(errno ? errno : EIO);
    if (std::fclose(f) != 0 && r) r = error_del_sistema(errno ? errno : EIO);
    return r;
}

}  // namespace kuvo::llamadas
