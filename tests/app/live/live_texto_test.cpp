// The writer's text of a frame: the same bytes as the serializer's, long payloads put in as they are.

#include <gtest/gtest.h>

#include "app/live/live.hpp"

namespace kuvo::live {
namespace {

TEST(TextoDeMarco, IgualQueElSerializador) {
    std::vector<std::int16_t> largo(40000);
    for (std::size_t i = 0; i < largo.size(); ++i) largo[i] = static_cast<std::int16_t>(i * 37);
    std::vector<Json> partes = {Json{{"text", "una parte con \"data\":\"\\u0001\" escrito"}},
                                Json{{"inlineData", {{"mimeType", "image/png"}, {"data", pcm_a_bytes(largo)}}}},
                                Json{{"inlineData", {{"mimeType", "text/plain"}, {"data", ""}}}}};
    const Json marcos[] = {
        marco::turno_audio("[Contexto: hoy] «dicho»\n", largo),
        marco::turno_audio("corto", std::vector<std::int16_t>(10, 1)),
        marco::turno_audio("vacío", {}),
        marco::turno_archivos("dos archivos", partes),
        marco::audio_en_vivo(),
        marco::turno_texto(std::string(5000, 'A')),
        // Not base64: written by the serializer, escaped.
        Json{{"realtimeInput", {{"audio", {{"data", std::string(5000, '"')}}}}}},
        Json("no es un objeto"),
    };
    for (const auto& m : marcos) EXPECT_EQ(texto_de_marco(m), json::escribir(m));
}

}  // namespace
}  // namespace kuvo::live
