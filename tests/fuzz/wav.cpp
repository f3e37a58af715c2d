// WAV files as the three readers take them: a voice note's pieces, a call's tracks and the test
// turn's recording. Each finds the samples after "data" whatever the header says.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/llamadas/transcripcion.hpp"
#include "app/notas/notas.hpp"
#include "app/voz/voz.hpp"
#include "fuzz.hpp"

using namespace kuvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::span<const std::uint8_t> bytes(datos, n);
    if (auto inicio = notas::inicio_de_muestras(bytes)) {
        fuzz::exigir(*inicio <= n, "wav: las muestras empiezan fuera del archivo");
        const auto muestras = notas::muestras_de_bytes(bytes.subspan(*inicio));
        fuzz::exigir(muestras.size() == (n - *inicio) / 2, "wav: otro número de muestras");
    }

    if (auto muestras = voz::muestras_de_wav(fuzz::como_texto(datos, n)))
        fuzz::exigir(muestras->size() <= n / 2, "wav: más muestras que bytes");

    const auto ruta = fuzz::escribir("pista.wav", fuzz::como_texto(datos, n));
    auto pista = llamadas::abrir_pista(ruta);
    fuzz::exigir(pista.has_value(), "wav: un archivo legible dio error");
    fuzz::exigir(pista->muestras().size() <= n / 2, "wav: más muestras que bytes en la pista");
    return 0;
}
