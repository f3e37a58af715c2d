// The notes, memory and agenda arms through the dispatcher, on a temporary store: the notes as the
// model reads them, the day bounds, the rule notice only after the store took the rule, and the
// agenda services reached with the arguments as read.

#include "app/herramientas/brazos_notas.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/estado/estado.hpp"
#include "app/herramientas/interno.hpp"
#include "app/main/despacho.hpp"
#include "app/preferencias.hpp"
#include "app/voz/voz.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/notas.hpp"
#include "comun/json_prueba.hpp"

namespace kuvo::herramientas {
namespace {

using namespace std::chrono_literals;

using kuvo::prueba::leer;

// Every test starts on its own in-memory store, and `datos` and `app.estado` share that one store.
// A helper can therefore write a note straight into it, and a call through the dispatcher then
// reads it back.
class BrazosNotas : public ::testing::Test {
protected:
    // The order matters: the state is built over the store opened just before it. A failed
    // ASSERT_TRUE leaves SetUp at once, so neither result is dereferenced when it holds an error.
    void SetUp() override {
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d);
        // The member has the same name as the namespace. `datos::` still finds the namespace,
        // because lookup before `::` skips variables, while a bare `datos` means the member.
        datos = *d;
        auto e = estado::AppState::nuevo(datos);
        ASSERT_TRUE(e);
        app.estado = *e;
    }

    // A finished note created at the given local date and time ("2025-03-01 10:00").
    std::int64_t nota(std::string_view titulo, std::string_view texto, std::string_view cuando,
                      std::string_view estado = "lista") {
        // Zeroed first, because the format below sets no seconds, and the instant must not depend
        // on leftover stack contents.
        std::tm t{};
        strptime(std::string(cuando).c_str(), "%Y-%m-%d %H:%M", &t);
        // -1 lets mktime work out whether summer time applied on that date. A fixed 0 would move
        // summer notes by an hour in zones that use it.
        t.tm_isdst = -1;
        const auto instante = std::chrono::system_clock::from_time_t(std::mktime(&t));
        auto id = datos::crear_nota(*datos, "voz", estado, titulo, texto, instante);
        EXPECT_TRUE(id);
        // Only a "lista" note is finished, and finishing is what gives it a summary. With another
        // state, such as "transcribiendo", the note stays as created, so the tests can see how an
        // unfinished one is reported.
        if (estado == "lista") {
            EXPECT_TRUE(datos::terminar_nota(*datos, *id, titulo, "resumen de " + std::string(titulo)));
        }
        return *id;
    }

    // Returns the raw result rather than its text, so that a test can check a refusal as well as
    // an answer. `args` is JSON text, parsed here before it reaches the dispatcher.
    Resultado<Salida> llamar(std::string_view nombre, std::string_view args) {
        return despachar(app, nombre, leer(args), 1, std::nullopt);
    }
    // The error text after `<<` is evaluated only when the expectation fails, so `error()` is not
    // called on a good result. An answer of another kind is reported and gives a null Json.
    static Json json_de(const Resultado<Salida>& r) {
        EXPECT_TRUE(r) << r.error().cadena();
        const auto* j = std::get_if<Salida::Json>(&r->valor);
        EXPECT_NE(j, nullptr);
        return j ? j->valor : Json();
    }
    static std::string texto_de(const Resultado<Salida>& r) {
        EXPECT_TRUE(r) << r.error().cadena();
        const auto* t = std::get_if<Salida::Texto>(&r->valor);
        EXPECT_NE(t, nullptr);
        return t ? t->texto : "";
    }

    std::shared_ptr<datos::Datos> datos;
    App app;
};

TEST(LimiteDeDia, SoloDiezBytesTrasRecortar) {
    EXPECT_EQ(limite_de_dia("2025-03-01"), "2025-03-01");
    EXPECT_EQ(limite_de_dia(" \t2025-03-01\n"), "2025-03-01");
    EXPECT_EQ(limite_de_dia("abcdefghij"), "abcdefghij");  // nothing else is checked
    // The length is counted after trimming: "2025-03-1 " has ten bytes as written but nine once
    // trimmed, and "2025-03-011" has eleven.
    for (const char* t : {"", "2025-3-1", "2025-03-01T10:00", "2025-03-1 ", "2025-03-011"})
        EXPECT_EQ(limite_de_dia(t), std::nullopt) << t;
}

TEST_F(BrazosNotas, BuscarNotasDaLasNotasParaElModelo) {
    nota("Compra", "Comprar leche y pan para el desayuno", "2025-02-27 09:00");
    nota("Cita", "Llamar al dentista para la revisión", "2025-03-01 10:00");
    nota("Sin terminar", "Una grabación que aún se transcribe", "2025-03-02 11:00", "transcribiendo");

    // Without words: every note, newest first, the text as the fragment.
    auto todas = json_de(llamar("buscar_notas", "{}"));
    // The order is checked through the positions: the note of 27 February is the oldest, so it
    // comes last at index 2, and the unfinished one of 2 March comes at index 0.
    ASSERT_TRUE(todas.is_array());
    ASSERT_EQ(todas.size(), 3u);
    EXPECT_EQ(todas[2]["titulo"], "Compra");
    std::vector<std::string> claves;
    for (const auto& [k, v] : todas[2].items()) claves.push_back(k);
    // Comparing vectors fixes the sequence of the keys as well as their names. Keys sorted by name
    // would put "completa" first and fail.
    EXPECT_EQ(claves, (std::vector<std::string>{"id", "fecha", "titulo", "resumen", "fragmento", "completa"}));
    // The note was created from local time, so the hour reads 09:00 whatever the time zone of the
    // machine that runs the test.
    EXPECT_EQ(todas[2]["fecha"], "jueves 27 de febrero de 2025, 09:00");
    EXPECT_EQ(todas[2]["resumen"], "resumen de Compra");
    EXPECT_EQ(todas[2]["fragmento"], "Comprar leche y pan para el desayuno");
    EXPECT_EQ(todas[2]["completa"], true);
    EXPECT_EQ(todas[0]["completa"], false);

    // A hit: the passage without the store's marks, the word and its neighbours unchanged.
    auto dentista = json_de(llamar("buscar_notas", R"({"consulta":"dentista"})"));
    ASSERT_EQ(dentista.size(), 1u);
    const std::string fragmento = dentista[0]["fragmento"];
    EXPECT_NE(fragmento.find("al dentista para"), std::string::npos) << fragmento;
    EXPECT_EQ(fragmento.find_first_of("\x02\x03"), std::string::npos);

    // Day bounds: used at exactly ten bytes after trimming, ignored at any other length.
    struct Caso {
        const char* args;
        std::size_t notas;
    };
    // The notes are from 27 February, 1 March at 10:00 and 2 March. `hasta` 1 March gives 2, so
    // the bound takes in that whole day and not just its midnight. Both bounds on the same day
    // leave 1. A number as `desde` is ignored like a badly sized text, and all 3 come back.
    for (const auto& c : {Caso{R"({"desde":" 2025-03-01 "})", 2}, Caso{R"({"desde":"2025-3-1"})", 3},
                          Caso{R"({"desde":"2025-03-01T10:00"})", 3}, Caso{R"({"hasta":"2025-03-01"})", 2},
                          Caso{R"({"desde":"2025-03-01","hasta":"2025-03-01"})", 1}, Caso{R"({"desde":5})", 3}}) {
        auto r = json_de(llamar("buscar_notas", c.args));
        // A search without matches answers with a sentence instead of an array, so anything that
        // is not an array counts as 0 notes.
        EXPECT_EQ(r.is_array() ? r.size() : 0u, c.notas) << c.args;
    }

    // Written back as JSON, quotes included, which shows that the answer is a JSON string and not
    // an empty array.
    EXPECT_EQ(json::escribir(json_de(llamar("buscar_notas", R"({"consulta":"inexistente"})"))),
              R"("No hay ninguna nota que coincida.")");
}

TEST_F(BrazosNotas, LeerNotaCortaElTextoYPideUnEnteroDeVerdad) {
    std::string largo;
    // Even positions get "a" (1 byte) and odd ones "ñ" (2 bytes), 30,000 bytes in all. A limit
    // counted in bytes would stop after 10,000 characters and could split an "ñ" at other lengths.
    for (int i = 0; i < 20000; ++i) largo += i % 2 ? "ñ" : "a";
    const auto id = nota("Larga", largo, "2025-03-01 10:00");
    auto r = json_de(llamar("leer_nota", R"({"id":)" + std::to_string(id) + "}"));
    std::vector<std::string> claves;
    for (const auto& [k, v] : r.items()) claves.push_back(k);
    EXPECT_EQ(claves, (std::vector<std::string>{"id", "fecha", "titulo", "resumen", "texto", "completa"}));
    EXPECT_EQ(r["id"], id);
    EXPECT_EQ(r["texto"], largo.substr(0, 7500 * 3));  // 15,000 characters: "a" and "ñ" in turn
    // `completa` tells whether the note is finished, not whether its text fits: it stays true here
    // although 5,000 characters were cut.
    EXPECT_EQ(r["completa"], true);

    const std::string n = std::to_string(id);
    // The id as a string, the id with a decimal part, no id, and an id that no note has. All four
    // get the same answer, so the first two are not converted to the integer they resemble.
    for (const std::string& args :
         {R"({"id":")" + n + R"("})", R"({"id":)" + n + ".0}", std::string("{}"), std::string(R"({"id":99})")}) {
        auto f = llamar("leer_nota", args);
        ASSERT_FALSE(f) << args;
        EXPECT_EQ(f.error().cadena(), "no hay ninguna nota con ese id");
    }
}

TEST_F(BrazosNotas, RecordarAvisaSoloTrasGuardar) {
    std::vector<std::string> avisos;
    auto avisar = [&](std::string_view t) { avisos.emplace_back(t); };

    auto r = recordar_regla(*datos, "  Responde más corto.  ", avisar);
    ASSERT_TRUE(r);
    // The outer spaces and the final full stop are dropped before storing. The notice below adds
    // its own full stop, so it ends in one and not two.
    EXPECT_EQ(*r, "Recordado: Responde más corto");
    EXPECT_EQ(avisos, (std::vector<std::string>{"Regla nueva, que ya manda: Responde más corto."}));
    EXPECT_NE(preferencias::bloque_de_reglas(*datos).find("Responde más corto"), std::string::npos);

    // Without this the first notice would still be in the list, and the empty check below would
    // fail even when the refusal told nobody.
    avisos.clear();
    auto corta = recordar_regla(*datos, "no.", avisar);
    ASSERT_FALSE(corta);
    EXPECT_EQ(corta.error().cadena(), "la regla está vacía");
    EXPECT_TRUE(avisos.empty());

    // Through the dispatcher without a live session: stored, nothing to tell.
    EXPECT_EQ(texto_de(llamar("recordar", R"({"regla":"Llámame Ana"})")), "Recordado: Llámame Ana");
    // Part of the rule is enough to forget it: "Ana" removes "Llámame Ana". The block of rules is
    // then read from the store itself, not taken from the answer.
    EXPECT_EQ(texto_de(llamar("olvidar", R"({"texto":"Ana"})")).empty(), false);
    EXPECT_EQ(preferencias::bloque_de_reglas(*datos).find("Ana"), std::string::npos);
}

TEST_F(BrazosNotas, LaAgendaRecibeLosArgumentosComoSeLeyeron) {
    // The text is trimmed before it is stored. Later calls find the task by a part of it, "pilas",
    // and answer with its full text.
    EXPECT_EQ(texto_de(llamar("anadir_tarea", R"({"texto":" comprar pilas "})")),
              "Tarea añadida a «Hoy»: «comprar pilas»");
    EXPECT_NE(texto_de(llamar("ver_agenda", "{}")).find("comprar pilas"), std::string::npos);
    // `hecha` missing or not a boolean: done.
    for (const char* args : {R"({"texto":"pilas","hecha":"false"})", R"({"texto":"pilas"})"})
        EXPECT_EQ(texto_de(llamar("marcar_tarea", args)), "Tarea «comprar pilas» marcada como hecha") << args;
    // Only a real boolean false makes the task pending again. The string "false" above counts as
    // done.
    EXPECT_EQ(texto_de(llamar("marcar_tarea", R"({"texto":"pilas","hecha":false})")),
              "Tarea «comprar pilas» marcada como pendiente");

    // No id: the service is asked for id 0, and its own error comes back unchanged.
    auto sin_id = llamar("quitar_de_agenda", "{}");
    ASSERT_FALSE(sin_id);
    EXPECT_EQ(sin_id.error().cadena(), "no hay nada en la agenda con el id 0");

    // An array carries no fields, so the call behaves as if no text had been given and ends in the
    // arm's own error, not in a parsing failure.
    auto vacio = llamar("marcar_tarea", "[]");
    ASSERT_FALSE(vacio);
    EXPECT_EQ(vacio.error().cadena(), "no sé qué tarea marcar");
}

}  // namespace
}  // namespace kuvo::herramientas
