// The dispatcher: its argument readers, each tool's arguments as read, the exact name match, and
// the arms that are not part of the program yet.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/herramientas/interno.hpp"
#include "app/main/despacho.hpp"
#include "comun/json_prueba.hpp"

namespace kuvo::herramientas {
namespace {

using kuvo::prueba::leer;

// Checks how a tool call made by name becomes a typed record handed to a function. The arg_
// readers turn one JSON member into a value or a default, leer_argumentos builds a tool's record,
// and despachar_con picks the arm by name and passes it the call and the record; despachar does so
// without taking arms from the caller. In the cases here a member of the wrong type reads as if it
// were missing. The dispatch tests share this one App, which their arms do not use.
const App APP{};

// ---- Readers ----

TEST(LectoresDeArgumentos, Tabla) {
    // Each row holds what the six readers must give for the same member, so their differences can
    // be seen side by side.
    struct Caso {
        const char* valor;  // the member "v" of the arguments; nullptr: "v" missing
        // Text with white space removed at both ends. It is empty when the member is missing or
        // not text, so those cases cannot be told apart from a blank one.
        std::string texto;
        std::string crudo;
        // Integers from 0 to 2^64 - 1. A negative number, or one written with a decimal point or
        // exponent, gives no value.
        std::optional<std::uint64_t> control;
        // Integers and decimals alike, as a double, so very large integers are rounded:
        // 18446744073709551615 reads as 2^64.
        std::optional<double> numero;
        // Integers that fit in 64 signed bits: 2^63 - 1 is accepted, while 2^63 gives no value
        // instead of wrapping to a negative.
        std::optional<std::int64_t> entero;
        // Two defaults are needed to tell a value from a fallback: a real true gives true in both
        // columns and a real false gives false in both, while true here and false in the next
        // means the default came back.
        bool bandera_si;  // with default true
        bool bandera_no;  // with default false
    };
    using std::nullopt;
    const std::vector<Caso> casos = {
        {nullptr, "", "", nullopt, nullopt, nullopt, true, false},
        {"null", "", "", nullopt, nullopt, nullopt, true, false},
        {R"("  hola  ")", "hola", "  hola  ", nullopt, nullopt, nullopt, true, false},
        {R"("\u00a0\u3000 hola\t\n\u2028")", "hola", "\u00a0\u3000 hola\t\n\u2028", nullopt, nullopt, nullopt, true, false},
        {R"("   ")", "", "   ", nullopt, nullopt, nullopt, true, false},
        {R"("3")", "3", "3", nullopt, nullopt, nullopt, true, false},
        {R"("true")", "true", "true", nullopt, nullopt, nullopt, true, false},
        {"3", "", "", 3, 3.0, 3, true, false},
        {"0", "", "", 0, 0.0, 0, true, false},
        {"-1", "", "", nullopt, -1.0, -1, true, false},
        {"3.0", "", "", nullopt, 3.0, nullopt, true, false},
        {"3e0", "", "", nullopt, 3.0, nullopt, true, false},
        {"2.5", "", "", nullopt, 2.5, nullopt, true, false},
        {"18446744073709551615", "", "", std::numeric_limits<std::uint64_t>::max(), 18446744073709551615.0, nullopt,
         true, false},
        {"9223372036854775807", "", "", 9223372036854775807ull, 9223372036854775807.0,
         std::numeric_limits<std::int64_t>::max(), true, false},
        {"9223372036854775808", "", "", 9223372036854775808ull, 9223372036854775808.0, nullopt, true, false},
        {"-9223372036854775808", "", "", nullopt, -9223372036854775808.0, std::numeric_limits<std::int64_t>::min(),
         true, false},
        {"true", "", "", nullopt, nullopt, nullopt, true, true},
        {"false", "", "", nullopt, nullopt, nullopt, false, false},
        {"[1]", "", "", nullopt, nullopt, nullopt, true, false},
        {R"({"a":1})", "", "", nullopt, nullopt, nullopt, true, false},
    };
    for (const auto& c : casos) {
        // A null pointer in valor builds an object with w alone, so v is truly missing, while the
        // text "null" builds v with a JSON null. Both must read the same.
        const Json args = c.valor ? leer(std::string(R"({"v":)") + c.valor + "}") : leer(R"({"w":1})");
        const std::string d = c.valor ? c.valor : "(missing)";
        EXPECT_EQ(arg_texto(args, "v"), c.texto) << d;
        EXPECT_EQ(arg_texto_crudo(args, "v"), c.crudo) << d;
        EXPECT_EQ(arg_control(args, "v"), c.control) << d;
        EXPECT_EQ(arg_numero(args, "v"), c.numero) << d;
        EXPECT_EQ(arg_entero(args, "v"), c.entero) << d;
        EXPECT_EQ(arg_bandera(args, "v", true), c.bandera_si) << d;
        EXPECT_EQ(arg_bandera(args, "v", false), c.bandera_no) << d;
    }
}

TEST(LectoresDeArgumentos, ValoresHechosEnCodigo) {
    // Built in code, integers are often signed: both kinds count the same.
    Json a = Json::object();
    a["s"] = std::int64_t{7};
    a["u"] = std::uint64_t{7};
    a["n"] = std::int64_t{-7};
    a["f"] = 7.0;
    // Above the signed range, so arg_entero must give nothing; a plain cast would yield -1.
    a["grande"] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(arg_control(a, "s"), 7u);
    EXPECT_EQ(arg_control(a, "u"), 7u);
    EXPECT_EQ(arg_control(a, "n"), std::nullopt);
    EXPECT_EQ(arg_control(a, "f"), std::nullopt);
    EXPECT_EQ(arg_entero(a, "s"), 7);
    EXPECT_EQ(arg_entero(a, "u"), 7);
    EXPECT_EQ(arg_entero(a, "n"), -7);
    EXPECT_EQ(arg_entero(a, "f"), std::nullopt);
    EXPECT_EQ(arg_entero(a, "grande"), std::nullopt);
    EXPECT_EQ(arg_numero(a, "n"), -7.0);
}

TEST(LectoresDeArgumentos, ArgumentosQueNoSonObjeto) {
    // The array and the text "que" hold the name being looked up, but not as a key, so they must
    // read as missing and must not throw.
    for (auto t : {"null", "[]", R"(["que", "x"])", R"("que")", "3", "true"}) {
        const Json args = leer(t);
        EXPECT_EQ(arg_texto(args, "que"), "") << t;
        EXPECT_EQ(arg_texto_crudo(args, "que"), "") << t;
        EXPECT_EQ(arg_control(args, "que"), std::nullopt) << t;
        EXPECT_EQ(arg_numero(args, "que"), std::nullopt) << t;
        EXPECT_EQ(arg_entero(args, "que"), std::nullopt) << t;
        EXPECT_TRUE(arg_bandera(args, "que", true)) << t;
        // Each tool's record: texts empty, numbers absent, booleans their defaults.
        EXPECT_EQ(leer_argumentos<args::Interruptor>(args).que, "") << t;
        EXPECT_TRUE(leer_argumentos<args::Interruptor>(args).encender) << t;
        EXPECT_TRUE(leer_argumentos<args::MarcarTarea>(args).hecha) << t;
        EXPECT_FALSE(leer_argumentos<args::BorrarArchivo>(args).confirmado) << t;
        EXPECT_FALSE(leer_argumentos<args::EscribirEn>(args).enviar) << t;
        EXPECT_EQ(leer_argumentos<args::Pulsar>(args).numero, std::nullopt) << t;
        // id has no absent state: a missing one reads as 0, while the optional numbers around it
        // stay empty.
        EXPECT_EQ(leer_argumentos<args::LeerNota>(args).id, 0) << t;
        EXPECT_EQ(leer_argumentos<args::Agendar>(args).aviso_minutos, std::nullopt) << t;
        EXPECT_EQ(leer_argumentos<args::Brillo>(args).valor, std::nullopt) << t;
    }
}

TEST(LectoresDeArgumentos, UnTextoDeUnMega) {
    // 1 << 20 is 1048576 characters. Neither reader may shorten the text: the trimmed result has
    // that length and the raw one 1048578, its two spaces included.
    const std::string mega(1 << 20, 'x');
    Json args = Json::object();
    args["que"] = " " + mega + " ";
    args["texto"] = " " + mega + " ";
    EXPECT_EQ(leer_argumentos<args::Abrir>(args).que, mega);
    EXPECT_EQ(leer_argumentos<args::EscribirEnDocumento>(args).texto, " " + mega + " ");
}

// ---- Each tool's arguments ----

TEST(ArgumentosPorHerramienta, TextosYCrudos) {
    // One object with the members of many tools, its texts mostly padded with spaces. A record
    // takes its own members and ignores the others, so the same object serves them all, and the
    // padding shows which fields are trimmed.
    const Json a = leer(R"({"que":" Spotify ","donde":" youtube ","accion":" subir ","nombre":" informe ",
        "filtro":" tema ","texto":"  hola\n","campo":" Buscar ","panel":" notas ","tipo":" recorte ",
        "consulta":" gatos ","desde":" 2025-01-01 ","hasta":" 2025-01-31 ","regla":" responde corto ",
        "cuando":" 2025-05-03T09:00 ","titulo":" Dentista ","inicio":" 2025-05-03T10:00 ","fin":" ",
        "para":" ana@example.com ","cc":" ","asunto":" Hola ","cuerpo":" Querida Ana,\nHola. ","motivo":"no"})");
    EXPECT_EQ(leer_argumentos<args::Abrir>(a).que, "Spotify");
    EXPECT_EQ(leer_argumentos<args::BuscarEn>(a).donde, "youtube");
    EXPECT_EQ(leer_argumentos<args::BuscarEn>(a).que, "Spotify");
    EXPECT_EQ(leer_argumentos<args::ManejarNavegador>(a).accion, "subir");
    EXPECT_EQ(leer_argumentos<args::Ventana>(a).accion, "subir");
    EXPECT_EQ(leer_argumentos<args::CerrarApp>(a).nombre, "informe");
    EXPECT_EQ(leer_argumentos<args::LeerPantalla>(a).filtro, "tema");
    // Trimmed here, while EscribirEn below keeps the spaces and the line break of the same member,
    // since they are part of the text to write.
    EXPECT_EQ(leer_argumentos<args::Pulsar>(a).texto, "hola");
    EXPECT_EQ(leer_argumentos<args::EscribirEn>(a).campo, "Buscar");
    EXPECT_EQ(leer_argumentos<args::EscribirEn>(a).texto, "  hola\n");  // raw
    EXPECT_EQ(leer_argumentos<args::AbrirPanel>(a).panel, "notas");
    EXPECT_EQ(leer_argumentos<args::Captura>(a).tipo, "recorte");
    EXPECT_EQ(leer_argumentos<args::Volumen>(a).accion, "subir");
    EXPECT_EQ(leer_argumentos<args::Interruptor>(a).que, "Spotify");
    EXPECT_EQ(leer_argumentos<args::Musica>(a).accion, "subir");
    EXPECT_EQ(leer_argumentos<args::Energia>(a).accion, "subir");
    const auto bn = leer_argumentos<args::BuscarNotas>(a);
    EXPECT_EQ(bn.consulta, "gatos");
    EXPECT_EQ(bn.desde, "2025-01-01");
    EXPECT_EQ(bn.hasta, "2025-01-31");
    EXPECT_EQ(leer_argumentos<args::Recordar>(a).regla, "responde corto");
    EXPECT_EQ(leer_argumentos<args::Olvidar>(a).texto, "hola");
    const auto pr = leer_argumentos<args::PonerRecordatorio>(a);
    EXPECT_EQ(pr.texto, "hola");
    EXPECT_EQ(pr.cuando, "2025-05-03T09:00");
    const auto ag = leer_argumentos<args::Agendar>(a);
    EXPECT_EQ(ag.titulo, "Dentista");
    EXPECT_EQ(ag.inicio, "2025-05-03T10:00");
    // The member was a single space, so a blank end reads exactly like a missing one. cc below
    // works the same way.
    EXPECT_EQ(ag.fin, "");
    const auto va = leer_argumentos<args::VerAgenda>(a);
    EXPECT_EQ(va.desde, "2025-01-01");
    EXPECT_EQ(va.hasta, "2025-01-31");
    EXPECT_EQ(leer_argumentos<args::AnadirTarea>(a).texto, "hola");
    EXPECT_EQ(leer_argumentos<args::MarcarTarea>(a).texto, "hola");
    EXPECT_EQ(leer_argumentos<args::GrabarLlamada>(a).accion, "subir");
    const auto an = leer_argumentos<args::Anotar>(a);
    EXPECT_EQ(an.titulo, "Dentista");
    EXPECT_EQ(an.texto, "hola");
    const auto rc = leer_argumentos<args::RedactarCorreo>(a);
    EXPECT_EQ(rc.para, "ana@example.com");
    EXPECT_EQ(rc.cc, "");
    EXPECT_EQ(rc.asunto, " Hola ");                 // raw
    EXPECT_EQ(rc.cuerpo, " Querida Ana,\nHola. ");  // raw
    // Trimming is decided field by field, not by record: nombre and donde lose their spaces and
    // texto keeps them.
    const auto cd = leer_argumentos<args::CrearDocumento>(a);
    EXPECT_EQ(cd.nombre, "informe");
    EXPECT_EQ(cd.texto, "  hola\n");  // raw
    EXPECT_EQ(cd.donde, "youtube");
    const auto ed = leer_argumentos<args::EscribirEnDocumento>(a);
    EXPECT_EQ(ed.texto, "  hola\n");
    EXPECT_EQ(ed.donde, "youtube");
    EXPECT_EQ(leer_argumentos<args::BorrarArchivo>(a).que, "Spotify");
    EXPECT_EQ(leer_argumentos<args::AbrirArchivo>(a).nombre, "informe");
    EXPECT_EQ(leer_argumentos<args::BuscarArchivos>(a).nombre, "informe");
}

TEST(ArgumentosPorHerramienta, NumerosYBanderas) {
    auto pulsar = leer_argumentos<args::Pulsar>(leer(R"({"numero":3,"texto":"Aceptar"})"));
    EXPECT_EQ(pulsar.numero, 3u);
    // A value that is not a plain integer leaves the field empty; it is neither rounded nor parsed
    // from text.
    EXPECT_EQ(leer_argumentos<args::Pulsar>(leer(R"({"numero":3.0})")).numero, std::nullopt);
    EXPECT_EQ(leer_argumentos<args::Pulsar>(leer(R"({"numero":"3"})")).numero, std::nullopt);
    const auto esc = leer_argumentos<args::EscribirEn>(leer(R"({"numero":2,"texto":"x","enviar":true})"));
    EXPECT_EQ(esc.numero, 2u);
    EXPECT_TRUE(esc.enviar);
    EXPECT_FALSE(leer_argumentos<args::EscribirEn>(leer(R"({"enviar":"true"})")).enviar);
    const auto vol = leer_argumentos<args::Volumen>(leer(R"({"accion":"poner","valor":40})"));
    EXPECT_EQ(vol.valor, 40.0);
    EXPECT_EQ(leer_argumentos<args::Volumen>(leer(R"({"valor":"40"})")).valor, std::nullopt);
    // null counts as absent, so just cambio is set, and its sign is kept.
    const auto br = leer_argumentos<args::Brillo>(leer(R"({"valor":null,"cambio":-15})"));
    EXPECT_EQ(br.valor, std::nullopt);
    EXPECT_EQ(br.cambio, -15.0);
    EXPECT_TRUE(leer_argumentos<args::Interruptor>(leer(R"({"que":"wifi"})")).encender);
    EXPECT_FALSE(leer_argumentos<args::Interruptor>(leer(R"({"que":"wifi","encender":false})")).encender);
    EXPECT_TRUE(leer_argumentos<args::Interruptor>(leer(R"({"encender":0})")).encender);
    // confirmado only for the two actions that ask.
    EXPECT_TRUE(leer_argumentos<args::Energia>(leer(R"({"accion":"apagar","confirmado":true})")).confirmado);
    EXPECT_TRUE(leer_argumentos<args::Energia>(leer(R"({"accion":"reiniciar","confirmado":true})")).confirmado);
    // The member is a real true, yet it reads as false, because bloquear is not one of the actions
    // that ask.
    EXPECT_FALSE(leer_argumentos<args::Energia>(leer(R"({"accion":"bloquear","confirmado":true})")).confirmado);
    EXPECT_FALSE(leer_argumentos<args::Energia>(leer(R"({"accion":"apagar","confirmado":"true"})")).confirmado);
    EXPECT_EQ(leer_argumentos<args::LeerNota>(leer(R"({"id":42})")).id, 42);
    EXPECT_EQ(leer_argumentos<args::LeerNota>(leer(R"({"id":"42"})")).id, 0);
    EXPECT_EQ(leer_argumentos<args::QuitarDeAgenda>(leer(R"({"id":-5})")).id, -5);
    // 9223372036854775808 is 2^63, one more than a signed 64-bit id can hold, so it reads as 0,
    // the same as an id of the wrong type; -5 above fits and passes unchanged.
    EXPECT_EQ(leer_argumentos<args::QuitarDeAgenda>(leer(R"({"id":9223372036854775808})")).id, 0);
    EXPECT_EQ(leer_argumentos<args::Agendar>(leer(R"({"aviso_minutos":-1})")).aviso_minutos, -1);
    EXPECT_EQ(leer_argumentos<args::Agendar>(leer(R"({"aviso_minutos":10.0})")).aviso_minutos, std::nullopt);
    EXPECT_FALSE(leer_argumentos<args::MarcarTarea>(leer(R"({"hecha":false})")).hecha);
    // null is not false, so hecha keeps its default of true.
    EXPECT_TRUE(leer_argumentos<args::MarcarTarea>(leer(R"({"hecha":null})")).hecha);
    EXPECT_TRUE(leer_argumentos<args::BorrarArchivo>(leer(R"({"que":"x","confirmado":true})")).confirmado);
}

// ---- Dispatch ----

TEST(DespacharHerramienta, NombresQueNoSonHerramientas) {
    // The match takes the full name and its case: a space, a capital, a missing last letter
    // ("abri") or an extra one ("escribir_en_documentos") makes it an unknown tool. The error
    // repeats the name as received, spaces included.
    for (std::string n : {"Ventana", " abrir", "abrir ", "ABRIR", "buscar_web", "poner_video", "", "abri",
                          "escribir_en_documentos", "herramienta_inexistente"}) {
        auto r = despachar(APP, n, Json::object(), 0, std::nullopt);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().cadena(), "herramienta desconocida: " + n);
    }
    // The length is given so that the zero byte is part of the string. A comparison that stopped
    // at the first zero would see "abrir" and match; the whole name has six bytes and must be
    // refused.
    const std::string con_nulo("abrir\0", 6);
    auto r = despachar(APP, con_nulo, Json::object(), 0, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "herramienta desconocida: " + con_nulo);
}

TEST(DespacharHerramienta, CadaBrazoRecibeSusArgumentosYLaLlamada) {
    // The test sets the arms it calls, each with a function that notes in visto what it received.
    // They capture visto by reference, so it must be alive during the calls.
    Brazos b;
    std::vector<std::string> visto;
    // An arm gets dicho as text even when the caller passed nullopt: the second call below records
    // it as «».
    b.interruptor = [&](const Llamada& l, const args::Interruptor& a) -> Resultado<Salida> {
        visto.push_back("interruptor " + a.que + (a.encender ? " on " : " off ") + std::to_string(l.turno) + " «" +
                        std::string(l.dicho) + "»");
        return Salida::Texto{"hecho"};
    };
    b.pulsar = [&](const Llamada&, const args::Pulsar& a) -> Resultado<Salida> {
        visto.push_back("pulsar " + (a.numero ? std::to_string(*a.numero) : std::string("-")) + " " + a.texto);
        return Salida::SinCambio{"nada"};
    };
    b.energia = [&](const Llamada& l, const args::Energia& a) -> Resultado<Salida> {
        visto.push_back("energia " + a.accion + (a.confirmado ? " sí" : " no") + " «" + std::string(l.dicho) + "»");
        return Salida::Instruccion{"pregunta"};
    };
    EXPECT_TRUE(despachar_con(b, APP, "interruptor", leer(R"({"que":" wifi "})"), 7, "enciende el wifi"));
    // Null arguments do not stop the call: the arm still runs, with an empty que and encender at
    // its default, on.
    EXPECT_TRUE(despachar_con(b, APP, "interruptor", leer("null"), 8, std::nullopt));
    // Neither 3.0 nor, in the next call, "3" is a valid numero, so the arm is left with the text
    // alone and records a dash.
    EXPECT_TRUE(despachar_con(b, APP, "pulsar", leer(R"({"numero":3.0,"texto":" Aceptar "})"), 0, std::nullopt));
    EXPECT_TRUE(despachar_con(b, APP, "pulsar", leer(R"({"numero":"3","texto":"Aceptar"})"), 0, std::nullopt));
    EXPECT_TRUE(despachar_con(b, APP, "pulsar", leer(R"({"numero":3})"), 0, std::nullopt));
    EXPECT_TRUE(despachar_con(b, APP, "energia", leer(R"({"accion":"apagar","confirmado":"true"})"), 0, "apaga"));
    // Compared as a whole, so an arm that is skipped, called twice or run out of order fails the
    // test just as wrong arguments do.
    EXPECT_EQ(visto, (std::vector<std::string>{
                         "interruptor wifi on 7 «enciende el wifi»",
                         "interruptor  on 8 «»",
                         "pulsar - Aceptar",
                         "pulsar - Aceptar",
                         "pulsar 3 ",
                         "energia apagar no «apaga»",
                     }));
    // An arm's error leaves unchanged, causes included.
    b.abrir = [](const Llamada&, const args::Abrir&) -> Resultado<Salida> {
        Error e("no pude abrir «x»");
        // cadena() joins the message and the cause with ": ", so the check below can tell whether
        // the cause was lost on the way.
        e.causas = {"sin permiso"};
        return std::unexpected(e);
    };
    auto r = despachar_con(b, APP, "abrir", leer(R"({"que":"x"})"), 0, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().cadena(), "no pude abrir «x»: sin permiso");
}

TEST(DespacharHerramienta, LosArgumentosNoCambian) {
    Brazos b;
    b.abrir = [](const Llamada&, const args::Abrir&) -> Resultado<Salida> { return Salida::Texto{"ok"}; };
    // que needs trimming and otro is not a member that abrir reads. The written form must be equal
    // before and after, so the trimmed text goes into the record and the arguments keep their
    // spaces and extra members.
    const Json args = leer(R"({"que":"  x  ","otro":[1,2]})");
    const std::string antes = json::escribir(args);
    ASSERT_TRUE(despachar_con(b, APP, "abrir", args, 0, std::nullopt));
    EXPECT_EQ(json::escribir(args), antes);
}

}  // namespace
}  // namespace kuvo::herramientas
