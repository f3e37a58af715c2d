/*
 * Spoken Spanish sentences go into buscar_orden, and the tool call that comes back is flattened by
 * como_texto into one string and compared with the expected one. The main table covers the rules
 * and the sentences that two rules could claim, and the tests after it cover the length limit,
 * malformed bytes, the compiled rule table and the lookup of a panel by its spoken name. A
 * sentence with no match gives an empty optional rather than an error, so unrecognised and
 * unusable input look the same to the caller. The tests share no state and can run in any order.
 */
#include "app/ordenes/ordenes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/paneles/nombres.hpp"

namespace kuvo::ordenes {
namespace {

// Both fields are C strings, so a row cannot hold a NUL byte; that input is tested separately with
// a std::string of explicit length.
struct Caso {
    const char* texto;
    const char* llamada;  // "tool {json}", or "" when nothing may come back
};

// Turns "no order" into "", the value the table uses for such rows. The dump keeps the number type
// and the key order, so the comparison is strict: 80.0 differs from 80, and "que" has to come
// before "encender".
std::string como_texto(const std::optional<Orden>& o) {
    if (!o) return "";
    return o->herramienta + " " + o->argumentos.dump();
}

// Short and long forms of the same words show which rule wins: "baja" alone scrolls the browser
// but "baja el volumen" lowers the sound, and "siguiente" skips a song but "siguiente pestaña"
// moves to the next tab. A new rule that is too broad shows up here as a changed row.
TEST(Ordenes, CadaReglaYSusPrecedencias) {
    // Captured levels are expected unclamped, so 150 comes out as 150.0. Fixed steps are integers,
    // for instance 10 for a plain "sube" and 25 with "mucho".
    const Caso casos[] = {
        // 1-3: a level, captured numbers as floats
        {"sube el volumen al 80", R"(volumen {"accion":"poner","valor":80.0})"},
        {"Oye Kuvo, sube el volumen al 50 por ciento, por favor.", R"(volumen {"accion":"poner","valor":50.0})"},
        {"sube el volumen al 50%", R"(volumen {"accion":"poner","valor":50.0})"},
        {"sube el volumen al 50 %", R"(volumen {"accion":"poner","valor":50.0})"},
        {"baja el volumen a 20", R"(volumen {"accion":"poner","valor":20.0})"},
        {"pon el volumen a 50", R"(volumen {"accion":"poner","valor":50.0})"},
        {"volumen en 30", R"(volumen {"accion":"poner","valor":30.0})"},
        {"sube el volumen a 150", R"(volumen {"accion":"poner","valor":150.0})"},
        // 4-9
        {"subele mucho al volumen", R"(volumen {"accion":"subir","valor":25})"},
        {"sube el volumen mucho", R"(volumen {"accion":"subir","valor":25})"},
        {"sube el volumen un poquito", R"(volumen {"accion":"subir","valor":10})"},
        {"más volumen", R"(volumen {"accion":"subir","valor":10})"},
        {"baja el sonido mucho", R"(volumen {"accion":"bajar","valor":25})"},
        {"baja el volumen", R"(volumen {"accion":"bajar","valor":10})"},
        {"menos volumen", R"(volumen {"accion":"bajar","valor":10})"},
        {"silencia la pc", R"(volumen {"accion":"silenciar"})"},
        {"mutea", R"(volumen {"accion":"silenciar"})"},
        {"quítale el silencio", R"(volumen {"accion":"quitar_silencio"})"},
        // 10-13
        {"pon el brillo a 70", R"(brillo {"valor":70.0})"},
        {"brillo al 30", R"(brillo {"valor":30.0})"},
        {"sube el brillo", R"(brillo {"cambio":15})"},
        {"menos brillo", R"(brillo {"cambio":-15})"},
        // 14-16
        {"activa la luz nocturna", R"(interruptor {"que":"luz_nocturna","encender":true})"},
        {"pon el wifi", R"(interruptor {"que":"wifi","encender":true})"},
        {"enciende el bluetooth", R"(interruptor {"que":"bluetooth","encender":true})"},
        {"apaga el wi fi", R"(interruptor {"que":"wifi","encender":false})"},
        {"desactiva el tema oscuro", R"(interruptor {"que":"modo_oscuro","encender":false})"},
        {"enciende el modo claro", R"(interruptor {"que":"modo_oscuro","encender":false})"},
        // 17-20
        {"¿Puedes pausar?", R"(musica {"accion":"pausar"})"},
        {"para la canción", R"(musica {"accion":"pausar"})"},
        {"pon la música", R"(musica {"accion":"reproducir"})"},
        {"siguiente", R"(musica {"accion":"siguiente"})"},
        {"la siguiente", R"(musica {"accion":"siguiente"})"},
        {"salta la canción", R"(musica {"accion":"siguiente"})"},
        {"canción anterior", R"(musica {"accion":"anterior"})"},
        // 21-22
        {"bloquea el pc", ""},  // "el pc" is not among the words rule 21 takes, and nothing else matches
        {"bloquea la pc", R"(energia {"accion":"bloquear"})"},
        {"suspende el equipo", R"(energia {"accion":"suspender"})"},
        // 23-37
        {"abre una nueva pestaña", R"(manejar_navegador {"accion":"nueva_pestana"})"},
        {"otra pestana", R"(manejar_navegador {"accion":"nueva_pestana"})"},
        {"cierra la pestaña", R"(manejar_navegador {"accion":"cerrar_pestana"})"},
        {"reabre la última pestaña cerrada", R"(manejar_navegador {"accion":"reabrir_pestana"})"},
        {"siguiente pestaña", R"(manejar_navegador {"accion":"siguiente_pestana"})"},
        {"ve a la pestaña anterior", R"(manejar_navegador {"accion":"anterior_pestana"})"},
        {"atrás", R"(manejar_navegador {"accion":"atras"})"},
        {"adelante", R"(manejar_navegador {"accion":"adelante"})"},
        {"recarga la página", R"(manejar_navegador {"accion":"recargar"})"},
        {"baja", R"(manejar_navegador {"accion":"bajar"})"},
        {"más arriba", R"(manejar_navegador {"accion":"subir"})"},
        {"ve al principio de la página", R"(manejar_navegador {"accion":"inicio"})"},
        {"final de la página", R"(manejar_navegador {"accion":"final"})"},
        {"haz zoom", R"(manejar_navegador {"accion":"zoom_mas"})"},
        {"letra más pequeña", R"(manejar_navegador {"accion":"zoom_menos"})"},
        {"tamaño normal", R"(manejar_navegador {"accion":"zoom_normal"})"},
        // 38-44
        {"minimiza esta ventana", R"(ventana {"accion":"minimizar"})"},
        {"maximízala", R"(ventana {"accion":"maximizar"})"},
        {"restaura la ventana", R"(ventana {"accion":"restaurar"})"},
        {"cierra esta ventana", R"(ventana {"accion":"cerrar"})"},
        {"pon pantalla completa", R"(ventana {"accion":"pantalla_completa"})"},
        {"muéstrame el escritorio", R"(ventana {"accion":"escritorio"})"},
        {"cambia de ventana", R"(ventana {"accion":"cambiar"})"},
        // 45-46
        {"hazme una captura de pantalla", R"(captura {"tipo":"pantalla"})"},
        {"haz un recorte", R"(captura {"tipo":"recorte"})"},
        // 47-48
        {"abre el panel de energía", R"(abrir_panel {"panel":"energia"})"},
        {"muestra el panel del rendimiento", R"(abrir_panel {"panel":"recursos"})"},
        {"abre mis notas", R"(abrir_panel {"panel":"notas"})"},
        {"abre el portapapeles", R"(abrir_panel {"panel":"portapapeles"})"},
        // The suffix " kuvo" goes first, so "los ajustes de kuvo" never reaches rule 48; rule 57 opens it.
        {"muestrame los ajustes de kuvo", ""},
        {"abre los ajustes de kuvo", R"(abrir {"que":"los ajustes de"})"},
        // 49-54
        {"pon el video de la lluvia en youtube", R"(poner_video {"que":"la lluvia"})"},
        {"pon gatos en youtube", R"(poner_video {"que":"gatos"})"},
        {"reproduce en youtube Canción Triste", R"(poner_video {"que":"canción triste"})"},
        {"busca gatos en google maps", R"(buscar_en {"donde":"google maps","que":"gatos"})"},
        {"busca en wikipedia la luna", R"(buscar_en {"donde":"wikipedia","que":"la luna"})"},
        {"busca fotos de gatos", R"(buscar_en {"donde":"imagenes","que":"gatos"})"},
        {"busca recetas fáciles", R"(buscar_en {"donde":"google","que":"recetas fáciles"})"},
        {"busca en internet el tiempo", ""},
        {"busca lo que te conté ayer", ""},
        {"busca en mis notas la receta", ""},
        // 55-57
        {"haz clic en Aceptar", R"(pulsar {"texto":"aceptar"})"},
        {"pulsa el segundo", ""},
        {"pulsa el último", ""},
        {"pulsa uno dos tres cuatro cinco seis siete", ""},
        {"cierra la sesión", ""},
        {"cierra el bloc de notas", R"(cerrar_app {"nombre":"bloc de notas"})"},
        {"cierra uno dos tres cuatro", ""},
        {"abre spotify", R"(abrir {"que":"spotify"})"},
        {"abre configuración", R"(abrir {"que":"configuración"})"},
        {"abre el bloc de notas", R"(abrir {"que":"el bloc de notas"})"},
        {"abre la aplicación de fotos de mi hermana", ""},
        {"abre aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""},  // 41 bytes
        // Fillers and chains
        {"oye kuvo porfa sube el volumen ya por favor", R"(volumen {"accion":"subir","valor":10})"},
        {"ya", ""},
        {"por favor", ""},
        {"oye ya", ""},
        {"sube", ""},
        {"abre el navegador y luego pon música", ""},
        // Bad input
        {"", ""},
        {"¿¡!?...", ""},
        {"\xff\xfe sube el volumen", R"(volumen {"accion":"subir","valor":10})"},
        {"sube el volumen al ٥٠", ""},  // Arabic-Indic digits match \d but are not a number here
    };
    // EXPECT keeps the loop going after a mismatch, and the sentence is printed because the
    // failing line is the same for the whole table. The left side is a std::string, so the
    // contents are compared, not the pointers.
    for (const auto& c : casos) EXPECT_EQ(como_texto(buscar_orden(c.texto)), c.llamada) << c.texto;
}

// Pins both sides of the length limit, and that it counts characters rather than bytes.
TEST(Ordenes, OchentaCaracteresSiOchentaYUnoNo) {
    // "abre " + a name: rule 57 takes up to 40 bytes, so use a text that rule 49 takes whole.
    auto texto_de = [](std::size_t n) {
        // The fixed text takes 15 bytes, 4 for "pon " and 11 for " en youtube", so n = 80 leaves
        // 65 letters. n must be at least 15, or the unsigned subtraction wraps around.
        return "pon " + std::string(n - 15, 'x') + " en youtube";
    };
    // Checks the helper itself first; a wrong fixed length would move the boundary without anyone
    // noticing.
    ASSERT_EQ(texto_de(80).size(), 80u);
    EXPECT_TRUE(buscar_orden(texto_de(80)));
    // One more letter in the same pattern gives no order, so it is the length that rejects it and
    // not the wording.
    EXPECT_FALSE(buscar_orden(texto_de(81)));
    // Characters, not bytes: 80 "ñ" count as 80.
    std::string enes;
    // In UTF-8 "ñ" takes two bytes, so these 65 letters are 130 bytes and the whole sentence is
    // 145 bytes but 80 characters.
    for (int i = 0; i < 80 - 15; ++i) enes += "ñ";
    EXPECT_TRUE(buscar_orden("pon " + enes + " en youtube"));
}

// An exception would fail the test, so these lines check both that nothing is thrown and that no
// order is found.
TEST(Ordenes, EntradasMalasNuncaLanzan) {
    EXPECT_FALSE(buscar_orden(std::string(10'000, 'a')));
    // 0xC3 opens a two-byte UTF-8 sequence, and here no continuation byte ever follows, so the
    // text is malformed from end to end.
    EXPECT_FALSE(buscar_orden(std::string(10'000, '\xc3')));
    // The length of 3 is required: built from the literal alone, the string would stop at the
    // first NUL and be empty.
    EXPECT_FALSE(buscar_orden(std::string("\0\0\0", 3)));
    EXPECT_FALSE(buscar_orden("   "));
}

// The size is pinned to the numbering used in the sentence table, so adding or removing a rule
// means updating this count and those headings together.
TEST(Ordenes, TablaDeCincuentaYSiete) {
    auto r = reglas();
    // ASSERT, because the next line dereferences the result and there is no table to read if a
    // rule failed to compile.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 57u);
    // An unbalanced parenthesis has to come back as an error value and not as an exception from
    // the regular expression library.
    EXPECT_FALSE(compilar_regla("(sin cerrar"));
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // rest of the message is left open.
    EXPECT_EQ(compilar_regla("(sin cerrar").error().mensaje.rfind("regla de órdenes", 0), 0u);
}

// Here the lookup gets the full phrase, so "los ajustes de kuvo" finds its panel, although the
// same words inside a sentence lose their ending before the rules see them. "Hoy" and "claves"
// lead to the same panel.
TEST(Ordenes, PanelPorNombre) {
    EXPECT_EQ(paneles::panel_por_nombre("los ajustes de kuvo"), "ajustes");
    EXPECT_EQ(paneles::panel_por_nombre("fondos de pantalla"), "fondos");
    EXPECT_EQ(paneles::panel_por_nombre("Hoy"), "claves");
    EXPECT_EQ(paneles::panel_por_nombre("claves"), "claves");
}

}  // namespace
}  // namespace kuvo::ordenes
