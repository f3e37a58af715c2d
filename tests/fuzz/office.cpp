// A dropped Word, Excel or PowerPoint file: the zip archive's entries and the text scanned out of
// their XML. The input is read both as the archive and as one XML part.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/adjunto/adjunto.hpp"
#include "app/adjunto/lector.hpp"
#include "app/adjunto/office.hpp"
#include "app/claude/gancho.hpp"
#include "fuzz.hpp"

using namespace kuvo;

namespace {

void texto_valido(const std::optional<std::string>& t) {
    if (t) fuzz::exigir(claude::es_utf8(*t), "office: el texto leído no es UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view bytes = fuzz::como_texto(datos, n);

    // As an archive, in each of the three formats, with a small budget and with none.
    const auto ruta = fuzz::escribir("documento", bytes);
    for (auto formato : {adjunto::FormatoOffice::Word, adjunto::FormatoOffice::Excel, adjunto::FormatoOffice::PowerPoint}) {
        texto_valido(adjunto::leer_office(ruta, formato, 100));
        texto_valido(adjunto::leer_office(ruta, formato));
    }

    // As the XML of each part, when it is text.
    if (!claude::es_utf8(bytes)) return 0;
    static constexpr std::string_view saltos[] = {"w:p", "a:p"};
    static constexpr std::string_view tabs[] = {"w:tab"};
    fuzz::exigir(claude::es_utf8(adjunto::texto_de_xml(bytes, "w:t", saltos, tabs)), "office: texto de XML no UTF-8");
    fuzz::exigir(claude::es_utf8(adjunto::decodificar_entidades(bytes)), "office: entidades decodificadas no UTF-8");
    std::vector<std::string> compartidas;
    std::size_t pos = 0;
    while (auto s = adjunto::siguiente_cadena_compartida(bytes, pos)) compartidas.push_back(std::move(*s));
    pos = 0;
    while (auto s = adjunto::siguiente_atributo(bytes, "<sheet ", "name=\"", pos)) texto_valido(s);
    fuzz::exigir(claude::es_utf8(adjunto::filas_de_hoja(bytes, compartidas)), "office: filas de hoja no UTF-8");
    return 0;
}
