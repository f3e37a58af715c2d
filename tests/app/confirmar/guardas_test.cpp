/*
 * Checks the guards that hold back power actions and deletions until the person has agreed in a
 * later turn. A guard either lets the call go ahead or returns an instruction telling the model to
 * ask, and remembers what was held; anotar_pregunta_delicada remembers what the assistant itself
 * asked. The next call is judged against that memory, the turn number, the time elapsed and the
 * person's words. The memory is process-wide, so each fixture test starts by clearing it, and time
 * moves only when a test advances the clock.
 */
#include <gtest/gtest.h>

#include "app/acciones/confirmacion.hpp"
#include "app/herramientas/confirmacion.hpp"

namespace kuvo::herramientas {
namespace {

using namespace std::chrono_literals;

// A monotonic clock the test moves by hand.
struct Fixture : ::testing::Test {
    std::chrono::steady_clock::time_point ahora = std::chrono::steady_clock::time_point{} + 1000h;
    // The monotonic half reads ahora through this on each call, so adding to ahora is seen at once
    // by the guards. The wall-clock half stays real.
    Reloj reloj{[] { return std::chrono::system_clock::now(); }, [this] { return ahora; }};

    // Also called in the middle of a test to forget what was asked. Each lock lasts one pass of
    // the loop, so no two are held together.
    void SetUp() override {
        for (auto* g : {&ACCION_PREGUNTADA(), &BORRADO_PREGUNTADO()}) {
            std::lock_guard l(g->cerrojo);
            g->valor.reset();
        }
        std::lock_guard l(TURNO_RETENIDO().cerrojo);
        TURNO_RETENIDO().valor.reset();
    }

    // "" when the call may go ahead, else the instruction text.
    std::string energia(std::string_view accion, bool confirmado, std::string_view dicho, std::uint32_t turno) {
        auto r = retener_energia(accion, confirmado, dicho, turno, reloj);
        if (!r) return "";
        // std::get throws if a held call returns anything but an instruction, which fails the
        // test.
        return std::get<Salida::Instruccion>(r->valor).texto;
    }
    std::string borrar(std::string_view ruta, bool confirmado, std::string_view dicho, std::uint32_t turno) {
        auto r = retener_borrado(ruta, "el archivo del escritorio", confirmado, dicho, turno, reloj);
        if (!r) return "";
        return std::get<Salida::Instruccion>(r->valor).texto;
    }
};

// Turning off is held even though the person asked for it in so many words and, for the restart,
// even with confirmado already true. Held in turn 1, asked in turn 1, "Sí." in turn 2: only then
// does it pass.
TEST_F(Fixture, ApagarPideUnSiEnOtroTurnoYUnaSegundaLlamada) {
    EXPECT_EQ(energia("apagar", false, "apaga el equipo", 1), ENERGIA_SIN_CONFIRMAR);
    EXPECT_EQ(turno_retenido(), 1u);
    anotar_pregunta_delicada("¿Seguro que quieres apagar el equipo?", 1, reloj);
    ahora += 5s;
    EXPECT_EQ(energia("apagar", true, "Sí.", 2), "");
    // The same with confirmado already in the first call: held back.
    EXPECT_EQ(energia("reiniciar", true, "reinicia el pc", 3), ENERGIA_SIN_CONFIRMAR);
}

TEST_F(Fixture, VentanaDeCientoVeinteSegundos) {
    anotar_pregunta_delicada("¿Bloqueo el equipo?", 1, reloj);
    ahora += 119s;
    EXPECT_EQ(energia("bloquear", false, "vale", 2), "");
    anotar_pregunta_delicada("¿Bloqueo el equipo?", 3, reloj);
    // The window is open-ended at 120: an answer 119 s after the question counts, one at exactly
    // 120 s does not.
    ahora += 120s;
    EXPECT_EQ(energia("bloquear", false, "vale", 4), ENERGIA_SIN_PEDIR);
    // Remembered again with the new turn: a yes in the next turn now passes.
    ahora += 1s;
    EXPECT_EQ(energia("bloquear", false, "sí", 5), "");
}

TEST_F(Fixture, NegativasYPalabrasAjenas) {
    // Locking needs no second turn when the person names it, unlike turning off.
    EXPECT_EQ(energia("bloquear", false, "bloquea el pc", 1), "");
    EXPECT_EQ(energia("suspender", false, "", 2), ENERGIA_SIN_PEDIR);  // unknown words
    EXPECT_EQ(energia("apagar", false, "¿qué tiempo hace?", 3), ENERGIA_SIN_PEDIR);
    // Naming the action while refusing it is not a request.
    EXPECT_EQ(energia("bloquear", false, "no bloquees el equipo", 4), ENERGIA_SIN_PEDIR);
    EXPECT_EQ(energia("suspender", false, "no lo suspendas", 5), ENERGIA_SIN_PEDIR);
    anotar_pregunta_delicada("¿Suspendo el equipo?", 6, reloj);
    // A yes followed by other words is not a yes, even one turn after the matching question.
    EXPECT_EQ(energia("suspender", false, "sí, pero espera", 7), ENERGIA_SIN_PEDIR);
}

TEST_F(Fixture, BorrarPorLaRutaRecordadaOPorLaPregunta) {
    const std::string ruta = "/home/ana/Escritorio/informe de ventas.docx";
    // The first call is held despite confirmado and a clear request, and its path becomes the
    // remembered key for the next turn.
    EXPECT_EQ(borrar(ruta, true, "bórralo", 1),
              "Aún no se borró nada. Pregúntale en una frase si quiere mandar el archivo del escritorio a la papelera "
              "y espera su respuesta. Si dice que sí, vuelve a llamar con confirmado=true y que=«" + ruta + "».");
    EXPECT_EQ(turno_retenido(), 1u);
    EXPECT_EQ(borrar(ruta, true, "vale", 2), "");  // the remembered key

    // The question route: a different call set the key, the assistant named the file.
    EXPECT_NE(borrar("/tmp/otro.txt", false, "", 3), "");
    anotar_pregunta_delicada("Lo encontré. ¿Mando informe de ventas a la papelera?", 3, reloj);
    EXPECT_NE(borrar(ruta, false, "vale", 4), "");  // never without confirmado
    anotar_pregunta_delicada("¿Mando informe de ventas a la papelera?", 4, reloj);
    // The held call just above left ruta as the key. This one replaces it, so the pass in turn 5
    // can rest only on the assistant's question, which names the file.
    EXPECT_NE(borrar("/tmp/otro.txt", false, "", 4), "");
    EXPECT_EQ(borrar(ruta, true, "vale", 5), "");
    // A name with no word of three characters only passes by its key.
    anotar_pregunta_delicada("¿Borro a.txt?", 6, reloj);
    EXPECT_NE(borrar("/tmp/b.txt", false, "", 6), "");
    // Held, but it stores /tmp/a.txt as the key in turn 7, and that is why the same call passes in
    // turn 8.
    EXPECT_NE(borrar("/tmp/a.txt", true, "sí", 7), "");
    EXPECT_EQ(borrar("/tmp/a.txt", true, "sí", 8), "");
}

TEST_F(Fixture, PreguntasRecordadas) {
    auto accion = [&] {
        std::lock_guard l(ACCION_PREGUNTADA().cerrojo);
        return ACCION_PREGUNTADA().valor ? ACCION_PREGUNTADA().valor->texto : std::string();
    };
    anotar_pregunta_delicada("Ya apagué la pantalla. ¿Algo más del equipo?", 1, reloj);
    EXPECT_EQ(accion(), "apagar");
    // Starts again from nothing, so the empty text below shows that a question about the screen
    // alone records no action.
    SetUp();
    anotar_pregunta_delicada("¿Quieres que apague la pantalla?", 1, reloj);
    EXPECT_EQ(accion(), "");
    // Two actions in one question: apagar is kept although reiniciar comes first. The opening "¿"
    // is not required.
    anotar_pregunta_delicada("Reinicio o apago el equipo?", 1, reloj);
    EXPECT_EQ(accion(), "apagar");
    // A text with no question leaves the earlier memory untouched.
    anotar_pregunta_delicada("Sin pregunta, reinicio el equipo.", 2, reloj);
    EXPECT_EQ(accion(), "apagar");
}

TEST(Guardas, SaludosYConfirmaciones) {
    EXPECT_TRUE(es_saludo(""));
    EXPECT_TRUE(es_saludo("Hola, ¿qué tal?"));
    EXPECT_TRUE(es_saludo("hey Kuvo"));
    // Every word is a greeting, yet seven of them are too many: length counts too.
    EXPECT_FALSE(es_saludo("hola hola hola hola hola hola hola"));
    EXPECT_FALSE(es_saludo("hola, abre la música"));
    // Letters lose case and accents, and each punctuation mark becomes a space without merging:
    // the comma and the space after it give two, and the outer marks leave one at each end.
    EXPECT_EQ(normalizar("¿Sí, Ñandú?"), " si  nandu ");
    EXPECT_TRUE(acciones::es_confirmacion(normalizar("vale, hazlo")));
    EXPECT_FALSE(acciones::es_confirmacion(normalizar("perfecto")));
    EXPECT_FALSE(acciones::es_confirmacion(normalizar("no")));
    EXPECT_FALSE(acciones::menciona_energia("otra", "apagar todo"));
    EXPECT_TRUE(permitir_borrar("elimina el archivo"));
    EXPECT_FALSE(permitir_borrar("no lo borres"));
}

}  // namespace
}  // namespace kuvo::herramientas
