// The literal catalogue of the 36 tools: every name, stored description and parameter schema, in
// the order the model receives them. `catalogo` builds the JSON anew from these on every call, so
// nobody shares or changes a copy.

#include <span>
#include <string_view>

#include "app/herramientas/herramientas.hpp"

namespace kuvo::herramientas {

namespace {

// These fill the `requerido` column of the rows below: a SI row has its name listed in the tool's
// `required`, a NO row appears only under `properties`.
constexpr bool SI = true;
constexpr bool NO = false;

// One member of `properties`: its `type`, then its `description` when it has one (a null view for
// none) or its `enum` when it has values.
struct Parametro {
    // Becomes the key under `properties`, so it must be unique within its tool. `emplace` keeps
    // the first of two equal keys, and a repeated required row would still be listed twice in
    // `required`.
    std::string_view nombre;
    // Written to the schema exactly as it stands; nothing here checks that it is a valid JSON
    // Schema type such as "string", "integer", "number" or "boolean".
    std::string_view tipo;
    bool requerido;
    // Absence is told by the null data pointer, not by length. A row that writes {} or leaves the
    // field out gets no `description` member, while a row that wrote "" would get an empty one.
    std::string_view descripcion = {};
    // A view over a separate constexpr array, which has static storage and so outlives every use.
    // It comes after `descripcion`, so a row with values must fill that place first, with {} when
    // it has no text. No row gives both, though esquema would write both if one did.
    std::span<const std::string_view> valores = {};
};

// One row of the catalogue. It owns nothing: the name and description view string literals and
// `parametros` views one of the arrays below, whose length the span takes from the array type. An
// empty span means a tool without arguments.
struct Herramienta {
    std::string_view nombre;
    std::string_view descripcion;
    std::span<const Parametro> parametros;
};

// clang-format off
// 1. abrir
constexpr Parametro ABRIR[] = {
    {"que", "string", SI, "Lo que hay que abrir tal como lo dijo: «Spotify», «YouTube», «descargas», «configuración de sonido», «el navegador»."},
};

// 2. buscar_en
constexpr std::string_view BUSCAR_EN_DONDE[] = {"google", "youtube", "mapas", "wikipedia", "imagenes"};
// Shows the two short row forms. `donde` passes {} as its description to reach the values, giving
// a schema with `type` and `enum`. `que` stops after SI and gets `type` alone.
constexpr Parametro BUSCAR_EN[] = {
    {"donde", "string", SI, {}, BUSCAR_EN_DONDE},
    {"que", "string", SI},
};

// 3. poner_video
constexpr Parametro PONER_VIDEO[] = {
    {"que", "string", SI, "Lo que hay que poner: «Bohemian Rhapsody de Queen», «tutorial de Excel»."},
};

// 4. manejar_navegador
constexpr std::string_view MANEJAR_NAVEGADOR_ACCION[] = {"nueva_pestana", "cerrar_pestana", "reabrir_pestana", "siguiente_pestana", "anterior_pestana", "atras", "adelante", "recargar", "bajar", "subir", "inicio", "final", "zoom_mas", "zoom_menos", "zoom_normal"};
// `accion_de_navegador` finds an action only by its exact text, so a value renamed or added here
// needs the same spelling in the table behind that function; otherwise the model could send an
// action that finds no match.
constexpr Parametro MANEJAR_NAVEGADOR[] = {
    {"accion", "string", SI, {}, MANEJAR_NAVEGADOR_ACCION},
};

// 5. ventana
constexpr std::string_view VENTANA_ACCION[] = {"minimizar", "maximizar", "restaurar", "cerrar", "pantalla_completa", "escritorio", "cambiar"};
// There is no argument for choosing a window, because the tool acts on the one in front. Closing
// by name belongs to `cerrar_app`, which takes a `nombre`.
constexpr Parametro VENTANA[] = {
    {"accion", "string", SI, {}, VENTANA_ACCION},
};

// 6. cerrar_app
constexpr Parametro CERRAR_APP[] = {
    {"nombre", "string", SI},
};

// 7. leer_pantalla
constexpr Parametro LEER_PANTALLA[] = {
    {"filtro", "string", NO, "Una o dos palabras: solo los controles que las contengan (también busca en los textos sueltos), p. ej. «configuración» o «tema». Vacío para todos."},
};

// 8. pulsar
constexpr Parametro PULSAR[] = {
    {"numero", "integer", NO, "El [n] de leer_pantalla."},
    {"texto", "string", NO, "El texto del control, si no se tiene el número."},
};

// 9. escribir_en
constexpr Parametro ESCRIBIR_EN[] = {
    {"numero", "integer", NO, "El [n] del campo en leer_pantalla."},
    {"campo", "string", NO, "El texto o la etiqueta del campo, si no se tiene el número."},
    {"texto", "string", SI},
    {"enviar", "boolean", NO},
};

// 10. captura
constexpr std::string_view CAPTURA_TIPO[] = {"pantalla", "recorte"};
constexpr Parametro CAPTURA[] = {
    {"tipo", "string", SI, {}, CAPTURA_TIPO},
};

// 11. volumen
constexpr std::string_view VOLUMEN_ACCION[] = {"poner", "subir", "bajar", "silenciar", "quitar_silencio", "consultar"};
// `valor` is optional because "silenciar", "quitar_silencio" and "consultar" have no use for a
// number. The schema cannot tie it to the action, and it carries no bounds or default either: the
// range of 0 to 100 and the usual step of 10 are stated only in the description. That text is
// absent from the compact declarations, where `valor` is just a number.
constexpr Parametro VOLUMEN[] = {
    {"accion", "string", SI, {}, VOLUMEN_ACCION},
    {"valor", "number", NO, "Para «poner», el volumen de 0 a 100; para «subir» o «bajar», cuánto (10 si no lo dice)."},
};

// 12. brillo
constexpr Parametro BRILLO[] = {
    {"valor", "number", NO, "Brillo de 0 a 100."},
    {"cambio", "number", NO, "Cuánto subirlo (positivo) o bajarlo (negativo); 15 si no lo dice."},
};

// 13. interruptor
constexpr std::string_view INTERRUPTOR_QUE[] = {"wifi", "bluetooth", "luz_nocturna", "modo_oscuro"};
// Both parameters are required, so a call names the state it wants instead of flipping the current
// one; repeating the same call asks for the same state again.
constexpr Parametro INTERRUPTOR[] = {
    {"que", "string", SI, {}, INTERRUPTOR_QUE},
    {"encender", "boolean", SI},
};

// 14. musica
constexpr std::string_view MUSICA_ACCION[] = {"reproducir", "pausar", "alternar", "siguiente", "anterior", "que_suena"};
// "que_suena" only asks, yet the tool is not on the read-only list of catalogo.cpp. That list goes
// by tool name and not by action, so every call to `musica` is asked for a `motivo`, as is
// `volumen` with "consultar".
constexpr Parametro MUSICA[] = {
    {"accion", "string", SI, {}, MUSICA_ACCION},
};

// 15. energia
constexpr std::string_view ENERGIA_ACCION[] = {"bloquear", "suspender", "reiniciar", "apagar"};
// `confirmado` concerns only "reiniciar" and "apagar", so it stays optional and `required` is just
// ["accion"]. A call to lock or suspend can leave it out.
constexpr Parametro ENERGIA[] = {
    {"accion", "string", SI, {}, ENERGIA_ACCION},
    {"confirmado", "boolean", NO, "El usuario dijo que sí a reiniciar o apagar."},
};

// 16. estado_del_equipo

// 17. abrir_panel
constexpr std::string_view ABRIR_PANEL_PANEL[] = {"controles", "hoy", "notas", "portapapeles", "apps", "fondos", "recursos", "energia", "ajustes", "claves"};
// `id_de_panel` matches these names exactly, case included. A new panel therefore needs its spoken
// name both here, so that the model may say it, and in that lookup, so that it resolves to an id.
constexpr Parametro ABRIR_PANEL[] = {
    {"panel", "string", SI, {}, ABRIR_PANEL_PANEL},
};

// 18. buscar_web
constexpr Parametro BUSCAR_WEB[] = {
    {"consulta", "string", SI, "Lo que hay que buscar, claro y completo, como se escribiría en un buscador. Para noticias o algo reciente, incluye «hoy» o la fecha."},
};

// 19. buscar_notas
constexpr Parametro BUSCAR_NOTAS[] = {
    {"consulta", "string", NO, "Palabras clave de lo que busca, con sinónimos o variantes separados por espacios (encuentra cualquiera de ellas). Vacía para las más recientes."},
    {"desde", "string", NO, "Solo notas desde este día, AAAA-MM-DD."},
    {"hasta", "string", NO, "Solo notas hasta este día (incluido), AAAA-MM-DD."},
};

// 20. leer_nota
constexpr Parametro LEER_NOTA[] = {
    {"id", "integer", SI},
};

// 21. recordar
constexpr Parametro RECORDAR[] = {
    {"regla", "string", SI},
};

// 22. olvidar
constexpr Parametro OLVIDAR[] = {
    {"texto", "string", SI},
};

// 23. poner_recordatorio
constexpr Parametro PONER_RECORDATORIO[] = {
    {"texto", "string", SI, "Lo que hay que recordarle, claro y corto («llamar a mamá», «sacar la ropa de la lavadora»)."},
    {"cuando", "string", SI, "Fecha y hora local, AAAA-MM-DDTHH:MM, calculada desde la fecha del contexto («en 20 minutos», «mañana a las 9»)."},
};

// 24. agendar
constexpr Parametro AGENDAR[] = {
    {"titulo", "string", SI, "Qué es, corto («Dentista», «Reunión con Ana»)."},
    {"inicio", "string", SI, "Fecha y hora local de inicio, AAAA-MM-DDTHH:MM."},
    {"fin", "string", NO, "Fecha y hora local de fin, si la dijo."},
    {"aviso_minutos", "integer", NO, "Cuántos minutos antes avisarle: 0 a la hora, -1 sin aviso; 10 si no lo dijo."},
};

// 25. ver_agenda
constexpr Parametro VER_AGENDA[] = {
    {"desde", "string", NO, "AAAA-MM-DD; hoy si no lo dice."},
    {"hasta", "string", NO, "AAAA-MM-DD, incluido; una semana después si no lo dice."},
};

// 26. quitar_de_agenda
constexpr Parametro QUITAR_DE_AGENDA[] = {
    {"id", "integer", SI},
};

// 27. anadir_tarea
constexpr Parametro ANADIR_TAREA[] = {
    {"texto", "string", SI, "La tarea, corta y clara; si dijo una hora, al final («Ver una película a las 17:00»)."},
};

// 28. marcar_tarea
constexpr Parametro MARCAR_TAREA[] = {
    {"texto", "string", SI, "Su nombre o parte de él."},
    {"hecha", "boolean", NO, "true: hecha; false: pendiente otra vez."},
};

// 29. redactar_correo
constexpr Parametro REDACTAR_CORREO[] = {
    {"para", "string", SI, "La dirección o direcciones de correo (separadas por comas). Si solo sabes el nombre, busca antes su correo en sus reglas y notas."},
    {"cc", "string", NO, "Direcciones en copia, si las dijo."},
    {"asunto", "string", SI, "Un asunto corto y claro."},
    {"cuerpo", "string", SI, "El texto entero: saludo, lo que quiere decir bien redactado, despedida y su nombre si lo sabes. Saltos de línea con \n."},
};

// 30. grabar_llamada
constexpr std::string_view GRABAR_LLAMADA_ACCION[] = {"empezar", "terminar"};
// One tool both starts and ends a recording, and no argument says which recording is meant.
// "terminar" can only refer to the one in progress.
constexpr Parametro GRABAR_LLAMADA[] = {
    {"accion", "string", SI, {}, GRABAR_LLAMADA_ACCION},
};

// 31. anotar
constexpr Parametro ANOTAR[] = {
    {"titulo", "string", SI, "Título corto, de 2 a 7 palabras."},
    {"texto", "string", SI, "Lo que hay que guardar, completo y claro, con sus fechas, nombres y cifras."},
};

// 32. crear_documento
constexpr std::string_view CREAR_DOCUMENTO_DONDE[] = {"escritorio", "documentos", "descargas"};
// Every parameter is optional, so an empty argument object fits the schema and `catalogo` writes
// no `required` for this tool. The meaning of an empty name or text is given in the descriptions,
// while `donde` has no description and relies on its three values.
constexpr Parametro CREAR_DOCUMENTO[] = {
    {"nombre", "string", NO, "Nombre del archivo sin extensión. Vacío: «Nuevo documento de texto»."},
    {"texto", "string", NO, "Lo que hay que escribir dentro, completo. Vacío para un documento en blanco."},
    {"donde", "string", NO, {}, CREAR_DOCUMENTO_DONDE},
};

// 33. escribir_en_documento
constexpr std::string_view ESCRIBIR_EN_DOCUMENTO_DONDE[] = {"al_final", "reemplazar", "cursor"};
// Only the text is required. The stored schema says nothing about which place applies when `donde`
// is left out, so that choice falls to the code that runs the tool.
constexpr Parametro ESCRIBIR_EN_DOCUMENTO[] = {
    {"texto", "string", SI, "Lo que hay que escribir, completo y tal cual."},
    {"donde", "string", NO, {}, ESCRIBIR_EN_DOCUMENTO_DONDE},
};

// 34. borrar_archivo
constexpr Parametro BORRAR_ARCHIVO[] = {
    {"que", "string", SI, "El archivo como lo dijo («el documento de la compra», «foto.png») o la ruta que te dio la herramienta."},
    {"confirmado", "boolean", NO, "El usuario acaba de decir que sí a borrar ESE archivo."},
};

// 35. abrir_archivo
constexpr Parametro ABRIR_ARCHIVO[] = {
    {"nombre", "string", SI, "El nombre tal como lo dijo, con el tipo si lo dijo («informe trimestral», «el excel del presupuesto», «foto de la playa.jpg»), o la ruta que te dio la herramienta."},
};

// 36. buscar_archivos
constexpr Parametro BUSCAR_ARCHIVOS[] = {
    {"nombre", "string", SI, "El nombre o las palabras que recuerda, con el tipo si lo dijo («fotos de la playa», «el pdf del contrato»)."},
};

// Each row joins a name, a description and the parameter array of the same tool. The count check
// below catches a lost or extra row, but not two rows swapped or a row given another tool's array.
// The compact form keeps only the first sentence of a description, up to its limit, so what tells
// a tool apart belongs at the start: the opening sentence of `abrir` is already longer than that.
// The names are also matched by the read-only list in catalogo.cpp; renaming such a tool in one
// place only would make it ask for a `motivo`.
constexpr Herramienta HERRAMIENTAS[] = {
    {"abrir",
     "Abre lo que pida por su nombre: una app o un juego instalado, una web («YouTube», «Gmail» o una dirección), una carpeta (Descargas, Documentos, Escritorio, Imágenes…), una página de Configuración del sistema («configuración de bluetooth»), el administrador de tareas o el navegador. Úsala SIEMPRE que pida abrir algo, aunque suene a una web o a una IA (Claude, ChatGPT…): mira primero las apps de su equipo. Si no lo encuentra, te dice lo más parecido para que le preguntes.",
     ABRIR},
    {"buscar_en",
     "Abre en el navegador una búsqueda en Google, YouTube, Google Maps, Wikipedia o imágenes. Úsala cuando diga «busca X en Google/YouTube/el navegador», «muéstrame», «quiero ver», o pida buscar sin preguntarte un dato: lo quiere ver él.",
     BUSCAR_EN},
    {"poner_video",
     "Pone en YouTube el primer vídeo de lo que pida (una canción, un vídeo, un programa).",
     PONER_VIDEO},
    {"manejar_navegador",
     "Maneja el navegador que ya está abierto y delante: pestañas, atrás y adelante, recargar, bajar o subir la página y el zoom. Para abrir el navegador (o una web) usa abrir.",
     MANEJAR_NAVEGADOR},
    {"ventana",
     "La ventana que tiene delante: minimizar, maximizar, restaurar, cerrarla o ponerla a pantalla completa; o mostrar el escritorio o cambiar de ventana.",
     VENTANA},
    {"cerrar_app",
     "Cierra las ventanas de una app por su nombre (como pulsar su X: si hay algo sin guardar, la app lo pregunta).",
     CERRAR_APP},
    {"leer_pantalla",
     "Lee los controles de la ventana que tiene delante (botones, enlaces, campos, menús, vídeos de una página…) numerados [n] con su texto. Úsala antes de pulsar algo que no conoces por su texto exacto («el primer vídeo», «el segundo resultado») o para saber qué hay en pantalla. En webs grandes (Gmail, YouTube) pasa un filtro con la palabra que buscas: es mucho más rápido.",
     LEER_PANTALLA},
    {"pulsar",
     "Pulsa un control de la ventana de delante (sin mover el ratón si se puede): por su número de la última lectura o por su texto tal como se ve («Iniciar sesión», «Aceptar», el título de un vídeo). Devuelve lo que apareció después (un menú, un diálogo), ya numerado para el siguiente paso.",
     PULSAR},
    {"escribir_en",
     "Escribe en un campo de la ventana de delante (un buscador, un formulario): lo pulsa, borra lo que había y teclea. Con enviar=true pulsa Enter después.",
     ESCRIBIR_EN},
    {"captura",
     "Hace una captura de la pantalla (se guarda en Imágenes y se copia) o abre el recorte del sistema para elegir una parte.",
     CAPTURA},
    {"volumen",
     "Cambia o consulta el volumen del altavoz.",
     VOLUMEN},
    {"brillo",
     "Cambia el brillo de la pantalla (a un valor de 0 a 100, o subirlo o bajarlo) o, sin nada, dice el actual.",
     BRILLO},
    {"interruptor",
     "Enciende o apaga el Wi-Fi, el Bluetooth, la luz nocturna o el modo oscuro. Apagar el Wi-Fi te deja sin conexión unos segundos después.",
     INTERRUPTOR},
    {"musica",
     "Controla lo que está sonando en cualquier app (Spotify, YouTube en el navegador…) o dice qué suena.",
     MUSICA},
    {"energia",
     "Bloquea, suspende, reinicia o apaga el equipo. Para reiniciar o apagar, antes pregunta al usuario si está seguro y solo con su sí llama con confirmado=true.",
     ENERGIA},
    {"estado_del_equipo",
     "Lee cómo está el equipo: volumen, Wi-Fi y red, Bluetooth, luz nocturna, modo oscuro, brillo, lo que suena y cuánto se usa la CPU, la GPU, la memoria, la red y el disco, y la batería.",
     {}},
    {"abrir_panel",
     "Abre un panel de la isla: controles (Wi-Fi, sonido, brillo), hoy (reloj, clima, semana, temporizador, tareas), notas, portapapeles, apps, fondos de pantalla, recursos (uso de CPU, GPU, memoria, red y disco), energía, ajustes de Kuvo (color, voz, ciudad del clima) o claves.",
     ABRIR_PANEL},
    {"buscar_web",
     "Consulta internet para contestar tú una pregunta (noticias, precios, resultados, horarios, datos de personas, lugares o productos). Solo cuando te pregunta algo y quiere oír la respuesta; si quiere ver resultados en el navegador, usa buscar_en.",
     BUSCAR_WEB},
    {"buscar_notas",
     "Busca en las notas del usuario: las notas de voz que grabó (pasadas a texto) y lo que te pidió anotar. Úsala siempre que pregunte por algo que te contó, grabó o anotó antes, o cuando la respuesta pueda estar en sus notas. Devuelve título, fecha, resumen y el trozo que coincide; para leer una entera, usa leer_nota.",
     BUSCAR_NOTAS},
    {"leer_nota",
     "Lee una nota entera por su id (sale en buscar_notas).",
     LEER_NOTA},
    {"recordar",
     "Guarda una regla que mandará en todas las conversaciones: cómo quiere que actúes («cuando pida música, abre https://music.youtube.com»), un dato suyo («su cumpleaños es el 3 de mayo»), una preferencia («responde más corto»). Escríbela completa y clara, con la dirección o el nombre exacto si lo hay; si se refiere a lo que tiene delante, lee la pantalla antes para saber la dirección.",
     RECORDAR},
    {"olvidar",
     "Borra las reglas recordadas que hablen de algo.",
     OLVIDAR},
    {"poner_recordatorio",
     "Le avisa a una hora: a esa hora Kuvo sale en la isla y le dice el recordatorio en voz alta. Antes pregúntale siempre qué quiere (aviso, agenda, tarea o nota) y úsala solo si elige el aviso.",
     PONER_RECORDATORIO},
    {"agendar",
     "Pone en su agenda un evento con fecha y hora (una cita, una reunión, un cumpleaños…), que se ve en el panel Hoy, y le avisa unos minutos antes. Antes pregúntale siempre qué quiere (aviso, agenda, tarea o nota) y úsala solo si elige la agenda.",
     AGENDAR},
    {"ver_agenda",
     "Lo que tiene en su agenda (eventos y recordatorios) entre dos días, con su id. Úsala cuando pregunte qué tiene y antes de quitar algo.",
     VER_AGENDA},
    {"quitar_de_agenda",
     "Quita de su agenda un evento o un recordatorio por su id (sale en ver_agenda).",
     QUITAR_DE_AGENDA},
    {"anadir_tarea",
     "Añade una tarea a su lista de hoy (el panel Hoy), donde la marca como hecha cuando la termine. Cuando diga «tarea» («añade una tarea», «ponme en las tareas…»), úsala directamente, sin preguntar.",
     ANADIR_TAREA},
    {"marcar_tarea",
     "Marca como hecha (o pendiente otra vez) una tarea de hoy o algo de la agenda de hoy, por su nombre.",
     MARCAR_TAREA},
    {"redactar_correo",
     "Deja listo en Gmail un correo nuevo, con a quién, el asunto y el texto ya puestos, para que lo revise y lo envíe. Escribe tú el asunto y el cuerpo a partir de lo que quiere decir. NO lo envía.",
     REDACTAR_CORREO},
    {"grabar_llamada",
     "Empieza o termina la grabación de una llamada o reunión: graba su micrófono y lo que suena en el equipo, y al terminar la pasa a texto con quién dijo qué, un resumen y sus tareas (van a «Hoy»). Úsala cuando pida grabar (o dejar de grabar) una llamada, reunión o videollamada.",
     GRABAR_LLAMADA},
    {"anotar",
     "Guarda una nota de texto cuando el usuario te pida que anotes o apuntes información (una idea, una lista, lo que te cuenta). Para reglas sobre cómo actuar o datos suyos, usa recordar.",
     ANOTAR},
    {"crear_documento",
     "Crea en el equipo un documento de texto NUEVO (.txt) y lo abre, vacío o con lo que te pida que ponga. Nunca pisa uno que ya exista. Úsala cuando pida crear o empezar un documento o un archivo de texto; no abras el Bloc de notas para eso.",
     CREAR_DOCUMENTO},
    {"escribir_en_documento",
     "Escribe en el documento que ya está abierto (el que tiene delante o el que acabas de crear) sin crear otro: al final, reemplazando todo o donde está el cursor. Para añadir en una línea nueva, empieza el texto con un salto de línea.",
     ESCRIBIR_EN_DOCUMENTO},
    {"borrar_archivo",
     "Manda a la papelera de reciclaje (se puede recuperar) un archivo de su Escritorio, Documentos, Descargas o Imágenes. Llámala en cuanto pida borrar un archivo: ella lo busca y te dice qué preguntarle; no preguntes tú antes. No borra carpetas.",
     BORRAR_ARCHIVO},
    {"abrir_archivo",
     "Abre por su nombre un archivo o una carpeta suya de cualquier disco, con su app predeterminada. Vale para documentos, PDF, Excel, fotos, vídeos, canciones… Si no hay uno que se llame exactamente así, abre el más parecido y te dice cuál para que se lo cuentes; si nada se parece lo bastante, te da los más cercanos para preguntarle.",
     ABRIR_ARCHIVO},
    {"buscar_archivos",
     "Solo para saber dónde está un archivo o qué archivos hay en sus discos, sin abrirlos (para abrir uno, usa directamente abrir_archivo).",
     BUSCAR_ARCHIVOS},
};

// clang-format on

static_assert(std::size(HERRAMIENTAS) == 36);

// Copies the view into a string that the JSON value owns, so the result holds no pointers into the
// table. A null view would come out as an empty string, which is why esquema tests for one before
// calling this.
Json texto(std::string_view t) { return Json(std::string(t)); }

// Builds the schema of one parameter. `accion` of `energia` becomes
// {"type":"string","enum":["bloquear","suspender","reiniciar","apagar"]}, and `id` of `leer_nota`
// becomes {"type":"integer"}.
Json esquema(const Parametro& p) {
    Json s = Json::object();
    s.emplace("type", texto(p.tipo));
    // Tests the pointer and not `empty()`, keeping "no description" apart from "an empty
    // description".
    if (p.descripcion.data() != nullptr) s.emplace("description", texto(p.descripcion));
    // An empty `enum` would admit no value at all, so a parameter without a fixed list must have
    // no such member.
    if (!p.valores.empty()) {
        Json valores = Json::array();
        for (auto v : p.valores) valores.push_back(texto(v));
        s.emplace("enum", std::move(valores));
    }
    return s;
}

}  // namespace

// Turns each table row into an object with `name`, `description` and `parameters`, in table order.
// The caller owns the whole result, and `declaraciones` depends on that: it moves names and
// parameters out of the entries it receives. The cost is a full rebuild per call, so a caller that
// needs several lookups does better to keep the value it got.
Json catalogo() {
    Json c = Json::array();
    for (const Herramienta& h : HERRAMIENTAS) {
        // Both containers start afresh for each tool. They are moved from further down, so
        // declaring them outside the loop would carry state from one tool into the next.
        Json propiedades = Json::object();
        Json requeridos = Json::array();
        for (const Parametro& p : h.parametros) {
            // The key is a copy as well, and the value comes complete from esquema. Whether the
            // parameter is required is not part of its own schema; JSON Schema keeps that in a
            // list beside `properties`.
            propiedades.emplace(std::string(p.nombre), esquema(p));
            // Names enter in row order. `agendar` yields ["titulo","inicio"], and `escribir_en`
            // yields ["texto"] although that is its third row.
            if (p.requerido) requeridos.push_back(texto(p.nombre));
        }
        // Written even for a tool without arguments: `estado_del_equipo` gets
        // {"type":"object","properties":{}}. Code that adds a parameter later, as `declaraciones`
        // does, thus finds an object to extend and not a null.
        Json parametros = Json::object();
        parametros.emplace("type", "object");
        parametros.emplace("properties", std::move(propiedades));
        // Left out when nothing is required, as with `pulsar`, whose two parameters are both
        // optional. Readers must therefore accept a missing `required`; the step that adds
        // `motivo` creates the list in that case.
        if (!requeridos.empty()) parametros.emplace("required", std::move(requeridos));
        Json e = Json::object();
        e.emplace("name", texto(h.nombre));
        // The full stored text goes in here. Shortening happens only in compactar, so a direct
        // caller of `catalogo` sees every sentence along with the parameter descriptions.
        e.emplace("description", texto(h.descripcion));
        e.emplace("parameters", std::move(parametros));
        // The entry is moved because it is not used again; this avoids copying a whole tree of
        // schemas for each tool.
        c.push_back(std::move(e));
    }
    return c;
}

}  // namespace kuvo::herramientas
