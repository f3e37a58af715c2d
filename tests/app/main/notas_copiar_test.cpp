#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "plataforma/portapapeles_falso.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/datos/notas.hpp"

namespace kuvo::main {
namespace {

using namespace std::chrono_literals;
namespace pp = plataforma::portapapeles;

// Puts a clipboard in use for one test and brings the previous one back.
struct ConPortapapeles {
    std::shared_ptr<pp::Portapapeles> antes = pp::actual();
    explicit ConPortapapeles(std::shared_ptr<pp::Portapapeles> p) { pp::usar(std::move(p)); }
    ~ConPortapapeles() { pp::usar(antes); }
};

class NotasCopiar : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d) << d.error().mensaje;
        auto s = estado::AppState::nuevo(*d);
        ASSERT_TRUE(s);
        g.estado = *s;
        g.app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    }
    Respuesta copiar(std::int64_t id) {
        auto p = std::make_shared<std::promise<Respuesta>>();
        auto f = p->get_future();
        despachar(g, "notas_copiar", Json{{"id", id}}, [p](Respuesta r) { p->set_value(std::move(r)); });
        if (f.wait_for(5s) != std::future_status::ready) return {false, "<sin respuesta>"};
        return f.get();
    }
    Gestionados g;
    std::shared_ptr<pp::PortapapelesFalso> falso = std::make_shared<pp::PortapapelesFalso>();
};

TEST_F(NotasCopiar, ElTextoEnteroDeLaNotaVaAlPortapapeles) {
    ConPortapapeles con(falso);
    // Longer than the 400 characters a list shows, and not ASCII.
    std::string texto = "Comprar ñame y café. ";
    while (texto.size() < 1000) texto += texto;
    auto id = datos::crear_nota(*g.estado->datos, "voz", "lista", "compras", texto);
    ASSERT_TRUE(id) << id.error().mensaje;

    auto r = copiar(*id);
    EXPECT_TRUE(r.ok) << r.valor;
    EXPECT_EQ(r.valor, "null");
    ASSERT_EQ(falso->escritos().size(), 1u);
    EXPECT_EQ(falso->escritos()[0], texto);
}

TEST_F(NotasCopiar, CadaFalloRechazaConSuTextoYNoCopiaNada) {
    auto id = datos::crear_nota(*g.estado->datos, "voz", "lista", "t", "hola");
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
