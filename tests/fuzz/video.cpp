// The video site's results page: its first video, decoded by the charset its Content-Type names.
// The input is the Content-Type header's value, a line feed, then the page.

#include <cstddef>
#include <cstdint>

#include "app/acciones/video.hpp"
#include "fuzz.hpp"

using namespace kuvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const auto [tipo, pagina] = fuzz::partir(fuzz::como_texto(datos, n), "\n");
    (void)acciones::juego_de_caracteres(tipo);
    if (auto id = acciones::primer_video(pagina, tipo)) {
        // The id goes into an address as it is.
        fuzz::exigir(id->size() == 11 && id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
                                             std::string::npos,
                     "video: un id que no es de once letras, cifras, _ o -");
    }
    return 0;
}
