// The WAV layout and the call-track writer that keeps two tracks on one clock.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "app/llamadas/llamadas.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::llamadas {
namespace {

std::vector<std::uint8_t> leer(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t pos) {
    return b[pos] | b[pos + 1] << 8 | b[pos + 2] << 16 | static_cast<std::uint32_t>(b[pos + 3]) << 24;
}

TEST(Wav, CabeceraConLongitudesTopadas) {
    auto c = cabecera_wav(10);
    std::vector<std::uint8_t> b(c.begin(), c.end());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32(b, 4), 56u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(b, 24), 16000u);
    EXPECT_EQ(u32(b, 28), 32000u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32(b, 40), 20u);

    // 2 × samples at or past 4,294,967,260 stops at the largest length that fits.
    for (std::uint64_t muestras : {std::uint64_t{2'147'483'630}, std::numeric_limits<std::uint64_t>::max()}) {
        auto t = cabecera_wav(muestras);
        std::vector<std::uint8_t> v(t.begin(), t.end());
        EXPECT_EQ(u32(v, 40), 4'294'967'259u);
        EXPECT_EQ(u32(v, 4), 4'294'967'295u);
    }
}

TEST(Wav, EscritorInsertaSilencioSoloPasadoElRetraso) {
    datos::prueba::CarpetaTemporal carpeta;
    struct Caso {
        const char* nombre;
        double t_segundo;         // time of the second chunk (the first is 640 samples at 0.04 s)
        std::uint64_t esperadas;  // samples in the file at the end
    };
    const std::vector<std::int16_t> trozo(640, 7);
    const Caso casos[] = {
        {"al dia", 0.08, 1280},
        {"retraso de 4800", (1280.0 + 4800) / 16000, 1280},
        {"retraso de 4801", (1280.0 + 4801) / 16000, 1280 + 4801},
        {"t negativo", -3.0, 1280},
        {"t no es numero", std::numeric_limits<double>::quiet_NaN(), 1280},
        {"adelantado", 0.001, 1280},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto ruta = carpeta.ruta / (std::string(c.nombre) + ".wav");
        auto e = abrir_wav(ruta);
        ASSERT_TRUE(e) << e.error().cadena();
        ASSERT_TRUE(escribir_trozo(*e, trozo, 0.04));
        ASSERT_TRUE(escribir_trozo(*e, trozo, c.t_segundo));
        ASSERT_TRUE(cerrar_wav(std::move(*e)));
        auto b = leer(ruta);
        ASSERT_EQ(b.size(), 44 + 2 * c.esperadas);
        EXPECT_EQ(u32(b, 40), 2 * c.esperadas);
        EXPECT_EQ(u32(b, 4), 2 * c.esperadas + 36);
        // The first chunk goes in at once, with no silence before it.
        EXPECT_EQ(b[44], 7);
        // Inserted silence comes between the chunks, the second chunk at the file's end.
        EXPECT_EQ(b[44 + 2 * 640], c.esperadas > 1280 ? 0 : 7);
        EXPECT_EQ(b[b.size() - 2], 7);
    }
}

TEST(Wav, PistaVaciaYEscritorAbandonado) {
    datos::prueba::CarpetaTemporal carpeta;
    auto vacia = abrir_wav(carpeta.ruta / "vacia.wav");
    ASSERT_TRUE(vacia);
    ASSERT_TRUE(cerrar_wav(std::move(*vacia)));
    auto b = leer(carpeta.ruta / "vacia.wav");
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(u32(b, 4), 36u);
    EXPECT_EQ(u32(b, 40), 0u);

    // Dropped unfinished: what was buffered is on disk behind the placeholder header.
    {
        auto e = abrir_wav(carpeta.ruta / "abandonada.wav");
        ASSERT_TRUE(e);
        ASSERT_TRUE(escribir_trozo(*e, std::vector<std::int16_t>(640, 1), 0.04));
    }
    auto a = leer(carpeta.ruta / "abandonada.wav");
    ASSERT_EQ(a.size(), 44u + 1280u);
    EXPECT_EQ(u32(a, 40), 0u);

    EXPECT_FALSE(abrir_wav(carpeta.ruta / "no-existe" / "x.wav"));
}

}  // namespace
}  // namespace kuvo::llamadas
