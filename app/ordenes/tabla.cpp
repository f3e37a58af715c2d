// The table of local rules: each pattern, in the order they are tried, and the tool call it makes.

#include <array>

#include "app/acciones/normalizar.hpp"
#include "app/ordenes/ordenes.hpp"
#include "app/paneles/nombres.hpp"

namespace kuvo::ordenes {

namespace {

using namespace std::string_literals;

// These fragments are joined into the patterns in reglas(). Words are written folded and in lower
// case because the text is matched in that form, and their groups do not capture, apart from
// NUMERO and INTERRUPTOR, so the group numbers an action reads do not shift. The strings are built
// when the program starts, so reglas() must not run from the initialiser of a global in another
// source file.
const std::string SUBIR = "(?:sube|subes|subir|subele|subirle|aumenta|aumentas|aumentar|aumentale)";
const std::string BAJAR = "(?:baja|bajas|bajar|bajale|bajarle|disminuye|disminuir|reduce|reducir)";
const std::string PONER = "(?:pon|pones|poner|ponme|ponle|deja|dejar|ajusta|ajustar|cambia|cambiar)";
const std::string VOLUMEN = "(?:el |la )?(?:volumen|sonido|audio)";
const std::string BRILLO = "(?:el )?brillo(?: de la pantalla)?";
// One to three digits are captured and the percent sign or words stay outside, so "50 %" and "50
// por ciento" both hand "50" to numero. A rule using this must not capture anything before it,
// since numero reads group 1.
const std::string NUMERO = "(\\d{1,3})(?: ?%| por ciento)?";
// Captured as group 1 for interruptor_de, which must learn each name added here: one it does not
// list comes out as "wifi".
const std::string INTERRUPTOR = "(wifi|wi fi|bluetooth|luz nocturna|modo oscuro|tema oscuro)";
const std::string ENCENDER = "(?:enciende|enciendes|encender|prende|prendes|prender|activa|activas|activar|pon|ponme)";
const std::string APAGAR = "(?:apaga|apagas|apagar|desactiva|desactivas|desactivar|quita|quitar)";
const std::string ABRIR =
    "(?:abre|abres|abrir|abreme|abrime|abrirme|ejecuta|ejecutar|inicia|iniciar|lanza|lanzar|entra a|entrar a|ve a|"
    "ir a|llevame a)";
const std::string CERRAR = "(?:cierra|cierras|cerrar|cierrame)";
const std::string BUSCAR = "(?:busca|buscas|buscar|buscame|googlea|googlear)";

// A string literal cannot be a template argument, but an array with static storage can, so the
// fixed words passed to volumen_paso and fija are named arrays.
constexpr char SUBIR_V[] = "subir", BAJAR_V[] = "bajar";

Orden orden(std::string herramienta, Json argumentos) { return Orden{std::move(herramienta), std::move(argumentos)}; }

// A call with one fixed text argument.
template <const char* H, const char* K, const char* V>
std::optional<Orden> fija(const Coincidencia&) {
    // The call is fixed in the template arguments because Accion is a plain function pointer,
    // which cannot carry values. With ENERGIA, ACCION and BLOQUEAR, "bloquea la pc" becomes a call
    // to "energia" with accion "bloquear".
    Json a = Json::object();
    a[K] = V;
    return orden(H, std::move(a));
}

// Counts blanks plus one, which works because preparar leaves single spaces and grupo trims the
// ends: "bloc de notas" gives 3.
std::size_t palabras(std::string_view t) {
    if (t.empty()) return 0;
    std::size_t n = 1;
    for (char c : t)
        if (c == ' ') ++n;
    return n;
}

bool contiene(std::string_view t, std::string_view s) { return t.find(s) != std::string_view::npos; }

// The number is an absolute level whichever verb came with it: "sube el volumen a 30" and "baja el
// volumen a 30" both send accion "poner" with valor 30. Without a readable number it declines and
// later rules are tried.
std::optional<Orden> volumen_a(const Coincidencia& c) {
    auto n = numero(c);
    if (!n) return std::nullopt;
    Json a = Json::object();
    a["accion"] = "poner";
    a["valor"] = *n;
    return orden("volumen", std::move(a));
}

// A relative step, with the direction in accion and a positive valor: "sube el volumen" sends
// "subir" and 10, "sube el volumen mucho" sends "subir" and 25.
template <const char* ACCION_V, int VALOR>
std::optional<Orden> volumen_paso(const Coincidencia&) {
    Json a = Json::object();
    a["accion"] = ACCION_V;
    a["valor"] = VALOR;
    return orden("volumen", std::move(a));
}

// An absolute level goes in "valor", while brillo_cambio sends a relative change in "cambio":
// "brillo al 70" gives valor 70.
std::optional<Orden> brillo_a(const Coincidencia& c) {
    auto n = numero(c);
    if (!n) return std::nullopt;
    Json a = Json::object();
    a["valor"] = *n;
    return orden("brillo", std::move(a));
}

// The sign gives the direction here, unlike in volumen_paso: "mas brillo" sends cambio 15 and
// "menos brillo" sends -15.
template <int CAMBIO>
std::optional<Orden> brillo_cambio(const Coincidencia&) {
    Json a = Json::object();
    a["cambio"] = CAMBIO;
    return orden("brillo", std::move(a));
}

std::string interruptor_de(const Coincidencia& c) {
    // grupo returns the text before folding, so it is folded again to compare it with the plain
    // names. "wifi" and "wi fi" both reach the last return.
    const std::string n = acciones::normalizar(grupo(c, 1));
    if (n == "luz nocturna") return "luz_nocturna";
    if (n == "modo oscuro" || n == "tema oscuro") return "modo_oscuro";
    if (n == "bluetooth") return "bluetooth";
    return "wifi";
}

template <bool ENCENDIDO>
std::optional<Orden> interruptor(const Coincidencia& c) {
    Json a = Json::object();
    a["que"] = interruptor_de(c);
    a["encender"] = ENCENDIDO;
    return orden("interruptor", std::move(a));
}

// The light theme has no switch name of its own: "activa el modo claro" is sent as dark mode with
// encender false.
std::optional<Orden> modo_claro(const Coincidencia&) {
    Json a = Json::object();
    a["que"] = "modo_oscuro";
    a["encender"] = false;
    return orden("interruptor", std::move(a));
}

std::optional<Orden> panel(const Coincidencia& c) {
    Json a = Json::object();
    a["panel"] = std::string(paneles::panel_por_nombre(acciones::normalizar(grupo(c, 1))));
    return orden("abrir_panel", std::move(a));
}

// Both video rules capture the title as group 1 and leave the words that introduce it outside:
// "pon el video de gatos en youtube" sends que "gatos".
std::optional<Orden> video(const Coincidencia& c) {
    Json a = Json::object();
    a["que"] = grupo(c, 1);
    return orden("poner_video", std::move(a));
}

// The first group is lazy but the pattern must reach the end of the text, so it grows until a
// known site closes the phrase: "busca cafe en madrid en google maps" gives que "cafe en madrid"
// and donde "google maps".
std::optional<Orden> buscar_que_donde(const Coincidencia& c) {
    Json a = Json::object();
    a["donde"] = grupo(c, 2);
    a["que"] = grupo(c, 1);
    return orden("buscar_en", std::move(a));
}

// The place comes first in this word order, so the groups swap: "busca en wikipedia volcanes"
// gives donde "wikipedia" and que "volcanes".
std::optional<Orden> buscar_donde_que(const Coincidencia& c) {
    Json a = Json::object();
    a["donde"] = grupo(c, 1);
    a["que"] = grupo(c, 2);
    return orden("buscar_en", std::move(a));
}

// The rule for a named site stands earlier in the table, so "busca fotos de gatos" arrives here
// but "busca fotos de gatos en google" goes to buscar_que_donde.
std::optional<Orden> buscar_imagenes(const Coincidencia& c) {
    Json a = Json::object();
    a["donde"] = "imagenes";
    a["que"] = grupo(c, 1);
    return orden("buscar_en", std::move(a));
}

// Searches in the user's notes, memory or the web are left to the model, which has tools for them.
std::optional<Orden> buscar_general(const Coincidencia& c) {
    const std::string que = grupo(c, 1);
    // The folded copy is for the checks only; the query that is sent keeps its accents.
    const std::string n = acciones::normalizar(que);
    // Declining here ends with no call, as no later rule starts with a search verb. "busca en mis
    // documentos el contrato" contains "en mis " and is declined this way.
    for (std::string_view s : {"nota", "notas", "lo que te dije", "lo que te conte", "en mis ", "en internet"})
        if (contiene(n, s)) return std::nullopt;
    Json a = Json::object();
    a["donde"] = "google";
    a["que"] = que;
    return orden("buscar_en", std::move(a));
}

// An item named by its place needs the last screen reading, which only the model has.
std::optional<Orden> pulsar(const Coincidencia& c) {
    const std::string texto = grupo(c, 1);
    const std::string n = acciones::normalizar(texto);
    // Stems cover both genders, as "segund" does for "segundo" and "segunda". Only the start
    // counts: "pulsa el tercer enlace" is declined once the pattern has taken "el ", while "pulsa
    // boton siguiente" goes through.
    for (std::string_view p : {"primer", "segund", "tercer", "cuart", "quint", "ultim", "siguiente", "anterior"})
        if (n.starts_with(p)) return std::nullopt;
    if (palabras(texto) > 6) return std::nullopt;
    Json a = Json::object();
    a["texto"] = texto;
    return orden("pulsar", std::move(a));
}

std::optional<Orden> cerrar_app(const Coincidencia& c) {
    const std::string nombre = grupo(c, 1);
    // Names of up to three words pass. The folded check also catches "sesión", so "cierra la
    // sesión" does not become a request to close an app of that name.
    if (palabras(nombre) > 3 || contiene(acciones::normalizar(nombre), "sesion")) return std::nullopt;
    Json a = Json::object();
    a["nombre"] = nombre;
    return orden("cerrar_app", std::move(a));
}

std::optional<Orden> abrir(const Coincidencia& c) {
    const std::string que = grupo(c, 1);
    // Both limits apply, and the length is in UTF-8 bytes, so an accented letter such as "é"
    // counts as two. This is the last rule in the table, so declining means that no local call is
    // made.
    if (palabras(que) > 5 || que.size() > 40) return std::nullopt;
    Json a = Json::object();
    a["que"] = que;
    return orden("abrir", std::move(a));
}

// Names for the fixed calls.
constexpr char VOLUMEN_T[] = "volumen", MUSICA[] = "musica", ENERGIA[] = "energia", NAV[] = "manejar_navegador",
               VENTANA[] = "ventana", CAPTURA[] = "captura", ACCION[] = "accion", TIPO[] = "tipo";
// SUBIR, BAJAR and CERRAR already name pattern fragments, so these words carry a suffix here. The
// contents are what the tool receives, so changing one changes the call.
constexpr char SILENCIAR[] = "silenciar", QUITAR_SILENCIO[] = "quitar_silencio", PAUSAR[] = "pausar",
               REPRODUCIR[] = "reproducir", SIGUIENTE[] = "siguiente", ANTERIOR[] = "anterior",
               BLOQUEAR[] = "bloquear", SUSPENDER[] = "suspender", NUEVA_PESTANA[] = "nueva_pestana",
               CERRAR_PESTANA[] = "cerrar_pestana", REABRIR_PESTANA[] = "reabrir_pestana",
               SIGUIENTE_PESTANA[] = "siguiente_pestana", ANTERIOR_PESTANA[] = "anterior_pestana",
               ATRAS[] = "atras", ADELANTE[] = "adelante", RECARGAR[] = "recargar", BAJAR_P[] = "bajar",
               SUBIR_P[] = "subir", INICIO[] = "inicio", FINAL[] = "final", ZOOM_MAS[] = "zoom_mas",
               ZOOM_MENOS[] = "zoom_menos", ZOOM_NORMAL[] = "zoom_normal", MINIMIZAR[] = "minimizar",
               MAXIMIZAR[] = "maximizar", RESTAURAR[] = "restaurar", CERRAR_V[] = "cerrar",
               PANTALLA_COMPLETA[] = "pantalla_completa", ESCRITORIO[] = "escritorio", CAMBIAR[] = "cambiar",
               PANTALLA[] = "pantalla", RECORTE[] = "recorte";

}  // namespace

// Order matters because the first rule that matches and accepts wins. Rules with a free (.+) stand
// after the fixed phrases: "cierra la pestaña" must meet its browser rule before cerrar_app, which
// would take it as an app named "pestaña", and "busca recetas en youtube" must meet
// buscar_que_donde before buscar_general takes the whole phrase as the query. A new fixed phrase
// that starts with such a verb belongs above them.
Resultado<std::vector<Regla>> reglas() {
    const std::pair<std::string, Accion> fuentes[] = {
        // Volume
        {SUBIR + " " + VOLUMEN + "(?: a| al| hasta| hasta el) " + NUMERO, volumen_a},
        {BAJAR + " " + VOLUMEN + "(?: a| al| hasta| hasta el) " + NUMERO, volumen_a},
        {"(?:" + PONER + " )?" + VOLUMEN + " (?:a|al|en|en el) " + NUMERO, volumen_a},
        {SUBIR + " " + VOLUMEN + " mucho|" + SUBIR + "le mucho al volumen", volumen_paso<SUBIR_V, 25>},
        {SUBIR + " " + VOLUMEN + "(?: un poco| un poquito| mas)?|mas volumen|" + SUBIR + " al volumen",
         volumen_paso<SUBIR_V, 10>},
        {BAJAR + " " + VOLUMEN + " mucho", volumen_paso<BAJAR_V, 25>},
        {BAJAR + " " + VOLUMEN + "(?: un poco| un poquito| mas)?|menos volumen|" + BAJAR + " al volumen",
         volumen_paso<BAJAR_V, 10>},
        {"(?:silencia|silenciar|mutea|mutear|silencio|quita el sonido|quitale el sonido|silencia (?:el volumen|el "
         "sonido|el audio|el equipo|la pc|la computadora))",
         fija<VOLUMEN_T, ACCION, SILENCIAR>},
        {"(?:quita el silencio|quitale el silencio|desilencia|desmutea|activa el sonido|reactiva el sonido)",
         fija<VOLUMEN_T, ACCION, QUITAR_SILENCIO>},
        // Brightness
        {"(?:" + SUBIR + "|" + BAJAR + "|" + PONER + ") " + BRILLO + " (?:a|al|en|hasta|hasta el) " + NUMERO, brillo_a},
        {BRILLO + " (?:a|al) " + NUMERO, brillo_a},
        {SUBIR + " " + BRILLO + "(?: un poco| mas)?|mas brillo", brillo_cambio<15>},
        {BAJAR + " " + BRILLO + "(?: un poco| mas)?|menos brillo", brillo_cambio<-15>},
        // Switches
        {ENCENDER + " (?:el |la )?" + INTERRUPTOR, interruptor<true>},
        {APAGAR + " (?:el |la )?" + INTERRUPTOR, interruptor<false>},
        {ENCENDER + " (?:el )?(?:modo|tema) claro", modo_claro},
        // Media
        {"(?:pausa|pausar|pausala|pon pausa|para|parar|deten|detener|para la (?:musica|cancion)|deten la musica|"
         "pausa la (?:musica|cancion|reproduccion))",
         fija<MUSICA, ACCION, PAUSAR>},
        {"(?:reproduce|reproducir|continua|continuar|reanuda|reanudar|sigue|play|dale play|pon play|quita la pausa|"
         "reproduce la musica|continua la musica|sigue la musica|pon la musica|pon musica)",
         fija<MUSICA, ACCION, REPRODUCIR>},
        {"(?:siguiente|la siguiente|siguiente cancion|pasa(?: la)? cancion|salta(?: la)? cancion|saltala|otra "
         "cancion|cambia(?: la)? cancion|la que sigue)",
         fija<MUSICA, ACCION, SIGUIENTE>},
        {"(?:anterior|la anterior|cancion anterior|pon la anterior|vuelve a la cancion anterior)",
         fija<MUSICA, ACCION, ANTERIOR>},
        // Power
        {"(?:bloquea|bloquear|bloquealo)(?: el equipo| la pc| la computadora| el computador| la compu| la pantalla| "
         "la sesion)?",
         fija<ENERGIA, ACCION, BLOQUEAR>},
        {"(?:suspende|suspender|suspendelo)(?: el equipo| la pc| la computadora| el computador| la compu)?",
         fija<ENERGIA, ACCION, SUSPENDER>},
        // Browser
        {"(?:" + ABRIR + " )?(?:una |otra )?(?:nueva pesta[ñn]a|pesta[ñn]a nueva|otra pesta[ñn]a)",
         fija<NAV, ACCION, NUEVA_PESTANA>},
        {CERRAR + " (?:la |esta |esa )?pesta[ñn]a", fija<NAV, ACCION, CERRAR_PESTANA>},
        {"(?:reabre|recupera|vuelve a abrir|abre otra vez) (?:la )?(?:ultima )?pesta[ñn]a(?: cerrada| que cerre)?",
         fija<NAV, ACCION, REABRIR_PESTANA>},
        {"(?:ve a la |pasa a la |cambia a la )?(?:siguiente pesta[ñn]a|pesta[ñn]a siguiente)",
         fija<NAV, ACCION, SIGUIENTE_PESTANA>},
        {"(?:ve a la |pasa a la |cambia a la )?(?:pesta[ñn]a anterior)", fija<NAV, ACCION, ANTERIOR_PESTANA>},
        {"(?:atras|ve atras|ir atras|vuelve atras|regresa|regresa atras|pagina anterior|vuelve a la pagina "
         "anterior|regresa a la pagina anterior)",
         fija<NAV, ACCION, ATRAS>},
        {"(?:adelante|ve adelante|ir adelante|pagina siguiente|avanza)", fija<NAV, ACCION, ADELANTE>},
        {"(?:recarga|recargar|actualiza|actualizar|refresca|refrescar)(?: la pagina| la web| esto)?",
         fija<NAV, ACCION, RECARGAR>},
        {"(?:baja|bajar|bajale|baja la pagina|bajale a la pagina|ve abajo|mas abajo|desplaza hacia abajo|scroll "
         "abajo|scroll)(?: un poco| mas)?",
         fija<NAV, ACCION, BAJAR_P>},
        {"(?:sube la pagina|subele a la pagina|ve arriba|mas arriba|desplaza hacia arriba|scroll arriba)(?: un "
         "poco| mas)?",
         fija<NAV, ACCION, SUBIR_P>},
        {"(?:ve al |ir al |vete al )?(?:principio|inicio) de la pagina", fija<NAV, ACCION, INICIO>},
        {"(?:ve al |ir al |vete al )?final de la pagina", fija<NAV, ACCION, FINAL>},
        {"(?:acerca|haz zoom|amplia|mas zoom|aumenta el zoom|agranda la letra|letra mas grande)",
         fija<NAV, ACCION, ZOOM_MAS>},
        {"(?:aleja|menos zoom|reduce el zoom|achica la letra|letra mas peque[ñn]a)", fija<NAV, ACCION, ZOOM_MENOS>},
        {"(?:zoom normal|tama[ñn]o normal|quita el zoom)", fija<NAV, ACCION, ZOOM_NORMAL>},
        // The window in front
        {"(?:minimiza|minimizar|minimizala|minimiza esto)(?: la| esta)?(?: ventana)?", fija<VENTANA, ACCION, MINIMIZAR>},
        {"(?:maximiza|maximizar|maximizala|agranda la ventana)(?: la| esta)?(?: ventana)?",
         fija<VENTANA, ACCION, MAXIMIZAR>},
        {"(?:restaura|restaurar)(?: la| esta)? ventana", fija<VENTANA, ACCION, RESTAURAR>},
        {CERRAR + " (?:la |esta |esa )?(?:ventana|aplicacion|app)|" + CERRAR + " esto", fija<VENTANA, ACCION, CERRAR_V>},
        {"(?:" + PONER + " )?(?:en |la )?pantalla completa|ponlo en pantalla completa|modo pantalla completa",
         fija<VENTANA, ACCION, PANTALLA_COMPLETA>},
        {"(?:muestra|muestrame|ve al|ir al|ense[ñn]ame) (?:el )?escritorio|escritorio|minimiza todo|minimiza todas "
         "las ventanas",
         fija<VENTANA, ACCION, ESCRITORIO>},
        {"(?:cambia de ventana|cambiar de ventana|siguiente ventana|otra ventana)", fija<VENTANA, ACCION, CAMBIAR>},
        // Screenshots
        {"(?:(?:haz|hazme|toma|tomame|saca|sacame) )?(?:una )?captura(?: de pantalla)?|captura la pantalla",
         fija<CAPTURA, TIPO, PANTALLA>},
        {"(?:(?:haz|hazme|toma) )?(?:un )?recorte(?: de pantalla)?|recorta la pantalla", fija<CAPTURA, TIPO, RECORTE>},
        // Panels
        {"(?:" + ABRIR + " |muestra |muestrame )?(?:el )?panel (?:de |del )?(controles|hoy|notas|portapapeles|apps|"
                         "aplicaciones|fondos|recursos|rendimiento|energia|ajustes|claves)",
         panel},
        {"(?:" + ABRIR + " |muestra |muestrame )(mis notas|las notas|el portapapeles|los ajustes de kuvo)", panel},
        // Videos and searches
        {"(?:pon|ponme|reproduce|reproduceme|quiero ver|quiero escuchar)(?: el video de| un video de| la cancion "
         "de)? (.+?) en youtube",
         video},
        {"(?:pon|ponme|reproduce) en youtube (.+)", video},
        {BUSCAR + " (.+?) en (youtube|google|mapas|google maps|maps|wikipedia)", buscar_que_donde},
        {BUSCAR + " en (youtube|google|mapas|google maps|maps|wikipedia) (.+)", buscar_donde_que},
        {BUSCAR + " (?:imagenes|fotos) de (.+)", buscar_imagenes},
        {BUSCAR + " (.+)", buscar_general},
        // Anything by name
        {"(?:haz clic en|haz click en|dale clic a|dale click a|clic en|click en|pulsa|pulsar|presiona|presionar|"
         "toca|tocar|dale a|dale en) (?:el |la |los |las )?(.+)",
         pulsar},
        {CERRAR + " (?:el |la |los |las )?(.+)", cerrar_app},
        {ABRIR + " (.+)", abrir},
    };
    std::vector<Regla> tabla;
    tabla.reserve(std::size(fuentes));
    for (const auto& [patron, accion] : fuentes) {
        auto p = compilar_regla(patron);
        // One bad pattern drops the whole table, so REGLAS() never holds just a part of the rules.
        if (!p) return fallo(std::move(p.error()));
        tabla.push_back(Regla{std::move(*p), accion});
    }
    return tabla;
}

}  // namespace kuvo::ordenes
