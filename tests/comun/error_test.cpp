/*
 * Checks that an Error carries a type beside its message, so that como<T>() finds the matching
 * cause and gives null for another.
 */
#include "comun/error.hpp"

#include <gtest/gtest.h>

namespace kuvo {
namespace {

TEST(Error, TiposConMensajeYFormaDeDepuracion) {
    auto s = Error::sin_clave();
    EXPECT_EQ(s.mensaje, "no hay clave de búsqueda web");
    EXPECT_EQ(s.depuracion(), "SinClave");
    ASSERT_NE(s.como<SinClave>(), nullptr);
    EXPECT_EQ(s.como<Preguntar>(), nullptr);

    auto p = Error::preguntar("¿Cuál, \"Fotos\" o Foto?");
    EXPECT_EQ(p.mensaje, "¿Cuál, \"Fotos\" o Foto?");
    EXPECT_EQ(p.depuracion(), "Preguntar(\"¿Cuál, \\\"Fotos\\\" o Foto?\")");
    ASSERT_NE(p.como<Preguntar>(), nullptr);
    EXPECT_EQ(p.como<Preguntar>()->texto, p.mensaje);
}

TEST(Error, ContextoEncadenaLasCausasYConservaElTipo) {
    auto e = Error::sin_clave().con_contexto("falló la búsqueda").con_contexto("no pude responder");
    // mensaje holds only the latest context, while cadena() joins the messages from the newest
    // context down to the original cause.
    EXPECT_EQ(e.mensaje, "no pude responder");
    EXPECT_EQ(e.cadena(), "no pude responder: falló la búsqueda: no hay clave de búsqueda web");
    EXPECT_NE(e.como<SinClave>(), nullptr);
}

}  // namespace
}  // namespace kuvo
