#include "sistema/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kuvo::sistema {
namespace {

// Values computed apart with Python 3.11's hash() of the same bytes under PYTHONHASHSEED=0,
// read as an unsigned 64-bit number.
TEST(SipHash, CoincideConValoresCalculadosAparte) {
    std::string secuencia;
    for (int i = 0; i < 64; ++i) secuencia.push_back(static_cast<char>(i));
    struct Caso {
        std::string bytes;
        std::uint64_t esperado;
    };
    const Caso casos[] = {
        {"a", 0x407448d2b89b1813},
        {std::string("ext:pdf\xff", 8), 0xb77d90bf9db51816},
        {std::string("ext:exe\xff", 8), 0xfa7ca7ed1e66be22},
        {std::string("folder\xff", 7), 0x283a0461f28dc400},
        {std::string("\xff", 1), 0x30406ea523c53def},
        {"hello world", 0xb1b1f2e707e4ac8a},
        {"abcdefg", 0x6db12aae9070f506},   // one short of a block
        {"abcdefgh", 0x3f7b849c0b8e35ea},  // exactly one block
        {"abcdefghi", 0xf89b34a3d11eb6e5}, // one past
        {secuencia, 0x75e05fd5bbc870c6},
        {std::string("shell:AppsFolder\\firefox.desktop\xff"), 0xfb08e7220d48a4af},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(siphash13(c.bytes), c.esperado) << "bytes: " << c.bytes;
    }
}

TEST(SipHash, MismoResultadoPorSpanYPorTexto) {
    const std::uint8_t b[] = {'e', 'x', 't', ':', 'p', 'd', 'f', 0xFF};
    EXPECT_EQ(siphash13(std::span<const std::uint8_t>(b)), siphash13(std::string_view("ext:pdf\xff", 8)));
}

}  // namespace
}  // namespace kuvo::sistema
