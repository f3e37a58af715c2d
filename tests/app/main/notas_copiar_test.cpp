#include <gtest/gtest.h>

#include <string>

#include "plataforma/portapapeles_falso.hpp"
#include "sistema/datos/notas.hpp"
#include "tests/app/main/despacho_fixture.hpp"

namespace kuvo::main {
namespace {

namespace pp = plataforma::portapapeles;

// Puts a clipboard in use for one test and brings the previous one back.
struct ConPortapapeles {
    std::shared_ptr<pp::Portapapeles> antes = pp::actual();
    explicit ConPortapapeles(std::shared_ptr<pp::Portapapeles> p) { pp::usar(std::move(p)); }
    ~ConPortapapeles() { pp::usar(antes); }
};

class NotasCopiar : public prueba::ConDatos {
protected:
    Respuesta copiar(std::int64_t id) { return prueba::llamar(g, "notas_copiar", Json{{"id", id}}); }
    std::shared_ptr<pp::PortapapelesFalso> falso = std::make_shared<pp::PortapapelesFalso>();
};

TEST_F(NotasCopiar, ElTextoEnteroDeLaNotaVaAlPortapapeles) {
    ConPortapapeles con(falso);
    // Longer than the 400 characters a list shows, and not ASCII.
    std::string texto = "Comprar ñame y café. ";
    while (texto.size() < 1000) texto += texto;
    auto id = datos::crear_nota(db(), "voz", "lista", "compras", texto);
    ASSERT_TRUE(id) << id.error().mensaje;

    auto r = copiar(*id);
    EXPECT_TRUE(r.ok) << r.valor;
    EXPECT_EQ(r.valor, "null");
    ASSERT_EQ(falso->escritos().size(), 1u);
    EXPECT_EQ(falso->escritos()[0], texto);
}

TEST_F(NotasCopiar, CadaFalloRechazaConSuTextoYNoCopiaNada) {
    auto id = datos::crear_nota(db(), "voz", "lista", "t", "hola");
    ASSERT_TRUE(id);
    {
        ConPortapapeles con(falso);
        auto r = copiar(*id + 1);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.valor, "esa nota ya no está");

        falso->fallar_con("el portapapeles está ocupado");
        r = copiar(*id);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.valor, "el portapapeles está ocupado");
        EXPECT_TRUE(falso->escritos().empty());
    }
    // No clipboard on this desktop: the command's own failure, not a pretended success.
    ConPortapapeles ninguno(nullptr);
    auto r = copiar(*id);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.valor, "no hay portapapeles en este escritorio");
}

}  // namespace
}  // namespace kuvo::main
