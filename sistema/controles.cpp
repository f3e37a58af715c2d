/*
 * Turns the machine's control types into JSON, and lists, picks and operates a window's controls
 * through its accessibility tree. A reading is filtered into flat ControlVentana records,
 * elegir_elemento scores them against a text, and the chosen record is later matched to a live
 * object by kind, name and position, because it holds no reference to one. Listing and acting both
 * depend on palabra_de and normalizar_texto, so a change to either affects both. Browser addresses
 * come from a separate breadth-first search of the same kind of tree. The set of woken windows is
 * process-wide state guarded by its own mutex.
 */
#include "sistema/controles.hpp"

#include <unicode/uchar.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>

#include "comun/texto.hpp"
#include "plataforma/escritorio.hpp"

namespace kuvo::controles {

// The last enumerator breaks out to the final return, so every path yields a word. Without a
// default label, compilers that check switches can point out a newly added state.
Json a_json(EstadoMusica estado) {
    switch (estado) {
        case EstadoMusica::nada:
            return "nada";
        case EstadoMusica::musica:
            return "musica";
        case EstadoMusica::video:
            break;
    }
    return "video";
}

Json a_json(ResultadoWifi resultado) {
    switch (resultado) {
        case ResultadoWifi::ok:
            return "ok";
        case ResultadoWifi::needs_password:
            return "needs_password";
        case ResultadoWifi::wrong_password:
            return "wrong_password";
        case ResultadoWifi::not_found:
            return "not_found";
        case ResultadoWifi::enterprise:
            return "enterprise";
        case ResultadoWifi::failed:
            break;
    }
    return "failed";
}

// The saved connection's path and the algorithm number stay on this side; they are not written to
// the JSON.
Json a_json(const RedWifi& red) {
    Json o = Json::object();
    o["ssid"] = red.ssid;
    o["signal"] = red.signal;
    o["secure"] = red.secure;
    o["auth"] = red.auth;
    o["known"] = red.known;
    o["connected"] = red.connected;
    return o;
}

Json a_json(const DispositivoBluetooth& dispositivo) {
    Json o = Json::object();
    o["id"] = dispositivo.id;
    o["name"] = dispositivo.name;
    o["connected"] = dispositivo.connected;
    o["kind"] = dispositivo.kind;
    return o;
}

Json a_json(const DispositivoEncontrado& dispositivo) {
    Json o = Json::object();
    o["id"] = dispositivo.id;
    o["name"] = dispositivo.name;
    return o;
}

// The member cannot be called "default", a C++ keyword, so the key and the field differ here.
Json a_json(const DispositivoAudio& dispositivo) {
    Json o = Json::object();
    o["id"] = dispositivo.id;
    o["name"] = dispositivo.name;
    o["default"] = dispositivo.predeterminado;
    return o;
}

Json a_json(const DispositivosAudio& dispositivos) {
    Json o = Json::object();
    o["outputs"] = json::arreglo(dispositivos.outputs);
    o["inputs"] = json::arreglo(dispositivos.inputs);
    return o;
}

Json a_json(SesionMultimedia sesion) {
    Json o = Json::object();
    o["app"] = std::move(sesion.app);
    o["title"] = std::move(sesion.title);
    o["artist"] = std::move(sesion.artist);
    o["playing"] = sesion.playing;
    o["position"] = json::f64(sesion.position);
    o["duration"] = json::f64(sesion.duration);
    // The key is written even without a cover, as null. The string is moved out of the by-value
    // parameter, so a large data URL is not copied at this step.
    o["cover"] = sesion.cover ? Json(std::move(*sesion.cover)) : Json(nullptr);
    return o;
}

// ---- Controls of the window in front ----

namespace a11y = plataforma::accesibilidad;

namespace {

// Uses the Unicode White_Space property, so a no-break space (U+00A0) counts as a blank too, which
// an ASCII test would miss.
bool es_espacio(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// A box under 3 pixels in either direction counts as no box, which keeps objects without a usable
// area to point at out of the list.
std::optional<a11y::Rect> caja_valida(const a11y::Nodo& n) {
    if (!n.caja || n.caja->w < 3 || n.caja->h < 3) return std::nullopt;
    return n.caja;
}

// With x = 10 and w = 5 the sum is 25 and the centre 12; with x = -10 and w = 5 it is -15 and the
// centre -7. Listing and acting must share this rounding, since recorded centres are compared with
// fresh ones.
std::pair<std::int32_t, std::int32_t> centro(const a11y::Rect& r) {
    // (left + right) / 2 with the right edge exclusive, truncating toward zero.
    return {(r.x + (r.x + r.w)) / 2, (r.y + (r.y + r.h)) / 2};
}

// The three roles listed have a tick by nature and give 0 or 1 even when the object does not say
// it can be ticked. Other roles give 2 unless the object says so.
std::uint8_t marcado_de(const a11y::Nodo& n) {
    switch (n.rol) {
        case a11y::rol::CHECK_BOX:
        case a11y::rol::TOGGLE_BUTTON:
        case a11y::rol::CHECK_MENU_ITEM:
            return n.marcado ? 1 : 0;
        default:
            return n.marcable ? (n.marcado ? 1 : 0) : 2;
    }
}

}  // namespace

// The local static is built on the first call, which the language makes thread-safe. Its contents
// are not protected by that: take cerrojo before touching the set.
Despertadas& ventanas_despertadas() {
    static Despertadas d;
    return d;
}

// The views returned point at string literals, so they stay valid after the node is gone. The
// parent may be null and matters for table cells alone. A word added here must also go into
// TIPOS_DE_CONTROL, or hilo_automatizar refuses to search the tree for it.
std::string_view palabra_de(const a11y::Nodo& n, const a11y::Nodo* padre) {
    namespace r = a11y::rol;
    switch (n.rol) {
        case r::PUSH_BUTTON:
        case r::PUSH_BUTTON_MENU:
        case r::TOGGLE_BUTTON:
            return "botón";
        case r::CHECK_BOX:
            return "casilla";
        case r::COMBO_BOX:
            return "desplegable";
        case r::ENTRY:
        case r::PASSWORD_TEXT:
            return "campo";
        case r::TEXT:
            // GTK 3's entry is a TEXT that can be edited; a read-only one reads like a label.
            return n.editable ? "campo" : "texto";
        case r::LINK:
            return "enlace";
        case r::LIST_ITEM:
            return "elemento";
        case r::MENU_ITEM:
        case r::CHECK_MENU_ITEM:
        case r::RADIO_MENU_ITEM:
            return "menú";
        case r::RADIO_BUTTON:
            return "opción";
        case r::SLIDER:
            return "deslizador";
        case r::SPIN_BUTTON:
            return "contador";
        case r::PAGE_TAB:
            return "pestaña";
        case r::LABEL:
        case r::STATIC:
        case r::HEADING:
            return "texto";
        case r::TREE_ITEM:
            return "nodo";
        case r::TABLE_CELL:
            // A tree view's cells are its nodes.
            if (n.expandible || (padre && padre->rol == r::TREE_TABLE)) return "nodo";
            return "celda";
        case r::TABLE_COLUMN_HEADER:
            return "columna";
        default:
            return {};
    }
}

// Counts decoded characters, not bytes, so the cut does not fall inside a UTF-8 sequence. The
// ellipsis comes on top of n: "abcdef" with n = 3 gives "abc…", four characters.
std::string cortar_texto(std::string_view texto, std::size_t n) {
    std::size_t i = 0, cuantos = 0;
    while (i < texto.size() && cuantos < n) {
        texto::siguiente_caracter(texto, i);
        ++cuantos;
    }
    std::string salida(texto.substr(0, i));
    if (i < texto.size()) salida += "…";
    return salida;
}

std::string normalizar_texto(std::string_view texto) {
    std::string junto;
    std::size_t i = 0;
    bool hueco = false;
    while (i < texto.size()) {
        std::size_t inicio = i;
        char32_t c = texto::siguiente_caracter(texto, i);
        if (es_espacio(c)) {
            // A blank is only remembered here and written before the next visible character.
            // Leading blanks are dropped because the result is still empty, and trailing ones
            // because nothing follows them.
            hueco = !junto.empty();
            continue;
        }
        if (hueco) junto += ' ';
        hueco = false;
        // A replacement character is encoded afresh instead of copying the source bytes it was
        // decoded from; other characters are copied unchanged.
        if (c == 0xFFFD)
            texto::anadir_caracter(junto, c);
        else
            junto.append(texto.substr(inicio, i - inicio));
    }
    return cortar_texto(junto, 90);
}

namespace {

// Folds into `salida`, reusing its memory.
void plegar_en(std::string_view texto, std::string& salida) {
    // One buffer per thread keeps its capacity between calls, which matters because scoring folds
    // a name for each control.
    thread_local std::string bajo;
    bajo.clear();
    for (std::size_t i = 0; i < texto.size();) {
        const unsigned char b = static_cast<unsigned char>(texto[i]);
        if (b < 0x80) {
            bajo += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        char32_t c = texto::siguiente_caracter(texto, i);
        // Below the Greek block simple lower-casing is the full one, except for the dotted
        // capital I: a character at a time is then enough, and much cheaper.
        if (c >= 0x370 || c == 0x130) {
            // Lower-cases the whole text again, not the rest of it, and replaces what the loop had
            // gathered; hence the break straight after.
            bajo = texto::minusculas(texto);
            break;
        }
        texto::anadir_caracter(bajo, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
    salida.clear();
    texto::quitar_tildes_en(bajo, salida);
}

}  // namespace

std::string plegar_texto(std::string_view texto) {
    std::string s;
    plegar_en(texto, s);
    return s;
}

// The limit counts controls that passed the filters, not nodes read. The tests on kind and
// visibility come first, so names are normalised just for objects that may be listed.
std::vector<ControlVentana> controles_de_arbol(const a11y::Arbol& arbol, bool incluir_textos, std::size_t maximo) {
    std::vector<ControlVentana> lista;
    const a11y::Rect& v = arbol.ventana;
    for (const a11y::Nodo& n : arbol.nodos) {
        if (lista.size() >= maximo) break;
        const a11y::Nodo* padre =
            n.padre >= 0 && static_cast<std::size_t>(n.padre) < arbol.nodos.size() ? &arbol.nodos[n.padre] : nullptr;
        std::string_view palabra = palabra_de(n, padre);
        if (palabra.empty()) continue;
        if (palabra == "texto" && !incluir_textos) continue;
        if (!n.visible) continue;
        auto caja = caja_valida(n);
        if (!caja) continue;
        auto [x, y] = centro(*caja);
        // The centre must lie within the window, edges included; a control scrolled out of view is
        // left out even if it is reported visible.
        if (x < v.x || x > v.x + v.w || y < v.y || y > v.y + v.h) continue;
        std::string nombre = normalizar_texto(n.nombre);
        std::optional<std::string> valor;
        if (n.valor) valor = normalizar_texto(*n.valor);
        // A field with neither name nor value is kept, since an empty box can still be typed into.
        // Other kinds would give the reader nothing to choose by.
        if (nombre.empty() && (!valor || valor->empty()) && palabra != "campo") continue;
        // Drops a repeat of the name listed just before, whatever its kind: a button "Guardar"
        // followed by its inner label "Guardar" gives one entry, the button. Equal names with
        // another listed control between them both stay.
        if (!nombre.empty() && !lista.empty() && lista.back().nombre == nombre) continue;
        ControlVentana c;
        c.nombre = std::move(nombre);
        c.valor = std::move(valor);
        c.tipo = std::string(palabra);
        c.x = x;
        c.y = y;
        c.activo = n.activo;
        c.marcado = marcado_de(n);
        lista.push_back(std::move(c));
    }
    return lista;
}

std::string nombre_de_programa(Ventana ventana) {
    auto esc = plataforma::escritorio::actual();
    std::string clase = esc ? esc->clase(ventana) : std::string();
    // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
    // above 127 become where char is signed.
    if (!clase.empty()) clase[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(clase[0])));
    return clase;
}

Resultado<std::vector<ControlVentana>> elementos_de_ventana(a11y::Accesibilidad& a11y, Ventana ventana,
                                                            bool incluir_textos, std::size_t maximo) {
    // Each call takes a fresh reading. The read limit has a floor of 4000 objects: a maximo of 100
    // asks for 4000, one of 1000 for 8000.
    auto leer = [&]() -> Resultado<std::vector<ControlVentana>> {
        // Objects that are never listed take room too: read more than asked, cut after filtering.
        auto arbol = a11y.leer(ventana, std::max<std::size_t>(maximo * 8, 4000));
        // The case is recognised by the error's text, so the FUERA_DEL_BUS constant must reach
        // here unaltered. Other errors are passed on as they are.
        if (!arbol && arbol.error().mensaje == a11y::FUERA_DEL_BUS) {
            const std::string nombre = nombre_de_programa(ventana);
            return fallo(arbol.error().con_contexto((nombre.empty() ? "ese programa" : "«" + nombre + "»") +
                                                    " no deja leer su ventana: ciérralo y vuelve a abrirlo"));
        }
        if (!arbol) return std::unexpected(arbol.error());
        return controles_de_arbol(*arbol, incluir_textos, maximo);
    };
    if (!a11y.despertar(ventana)) return leer();
    bool primera = false;
    {
        // The insertion tells whether this is the window's first time. The lock ends with this
        // block, so the sleeps below do not hold up callers asking about other windows.
        auto& d = ventanas_despertadas();
        std::lock_guard g(d.cerrojo);
        primera = d.ventanas.insert(ventana).second;
    }
    if (!primera) return leer();  // woken before: its tree is built
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto ultima = leer();
    if (!ultima) return ultima;
    // Two readings in a row with the same count end the wait: counts of 12, 40 and 40 stop after
    // 500 + 400 + 400 = 1300 ms. The sleeps add up to 2500 ms at most, plus the time of the
    // readings. A failed reading is returned at once.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        auto otra = leer();
        if (!otra) return otra;
        bool estable = otra->size() == ultima->size();
        ultima = std::move(otra);
        if (estable) break;
    }
    return ultima;
}

Resultado<std::vector<ControlVentana>> elementos_de_ventana(Ventana ventana, bool incluir_textos, std::size_t maximo) {
    auto a = a11y::actual();
    if (!a) return fallo("no hay acceso a los controles de las ventanas");
    return elementos_de_ventana(*a, ventana, incluir_textos, maximo);
}

// The query must already be folded and not empty, because an empty one would match every name as a
// prefix or as equal. An exact static text scores 100 - 15 = 85 and still beats a button matched
// by prefix at 70. A disabled text matched by value alone gets 30 - 15 - 20 = -5 and drops out.
int puntuar_control(const ControlVentana& c, std::string_view q) {
    thread_local std::string nombre;
    plegar_en(c.nombre, nombre);
    int puntos = 0;
    if (nombre == q)
        puntos = 100;
    else if (nombre.starts_with(q))
        puntos = 70;
    else if (nombre.find(q) != std::string::npos)
        puntos = 50;
    else if (c.valor && plegar_texto(*c.valor).find(q) != std::string::npos)
        puntos = 30;
    else
        return 0;
    if (c.tipo == "texto") puntos -= 15;
    if (!c.activo) puntos -= 20;
    return puntos;
}

std::optional<std::pair<std::size_t, ControlVentana>> elegir_elemento(const std::vector<ControlVentana>& controles,
                                                                      std::string_view texto) {
    std::string q = plegar_texto(texto::recortar(texto));
    if (q.empty()) return std::nullopt;
    std::optional<std::size_t> mejor;
    int mejores = 0;
    for (std::size_t i = 0; i < controles.size(); ++i) {
        int p = puntuar_control(controles[i], q);
        // Strictly greater keeps the earliest control on a tie, so the result follows tree order.
        // The test for a positive score is needed because penalties can push a match below zero.
        if (p > 0 && (!mejor || p > mejores)) {
            mejor = i;
            mejores = p;
        }
    }
    if (!mejor) return std::nullopt;
    return std::pair{*mejor, controles[*mejor]};
}

// The value is left out when it is empty or repeats the name. A marcado of 2 adds no box, so
// brackets appear only on controls that can be ticked.
std::string describir_ventana(const ControlVentana& c) {
    std::string s = c.tipo + " «" + c.nombre + "»";
    if (c.valor && !c.valor->empty() && *c.valor != c.nombre) s += " = «" + cortar_texto(*c.valor, 60) + "»";
    if (c.marcado == 1) s += " [x]";
    if (c.marcado == 0) s += " [ ]";
    if (!c.activo) s += " (desactivado)";
    return s;
}

// ---- Browser address ----

namespace {

bool host_aceptable(std::string_view bajo) {
    std::string_view host = bajo.substr(0, bajo.find_first_of("/?#"));
    host = host.substr(0, host.find(':'));
    if (host == "localhost") return true;
    // The search for a dot must come first: it rejects an empty host before front() and back() are
    // called, which are undefined on an empty view.
    if (host.find('.') == std::string_view::npos || host.front() == '.' || host.back() == '.') return false;
    std::size_t i = 0;
    while (i < host.size()) {
        char32_t c = texto::siguiente_caracter(host, i);
        if (c != U'-' && c != U'.' && !(u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c))))
            return false;
    }
    return true;
}

}  // namespace

// White space inside the value marks it as search words rather than an address. Tests run on a
// lower-cased copy, but the text returned keeps its original case, since paths can depend on it.
std::optional<std::string> direccion_de_campo(std::string_view valor) {
    std::string_view t = texto::recortar(valor);
    if (t.size() <= 3) return std::nullopt;
    for (std::size_t i = 0; i < t.size();)
        if (es_espacio(texto::siguiente_caracter(t, i))) return std::nullopt;
    std::string bajo = texto::minusculas(t);
    bool vale = bajo.starts_with("http://") || bajo.starts_with("https://");
    for (std::string_view esquema : {"file:", "about:", "chrome:", "edge:", "view-source:"})
        vale = vale || bajo.starts_with(esquema);
    if (!vale && !host_aceptable(bajo)) return std::nullopt;
    std::string s(t);
    if (s.find("://") != std::string::npos) return s;
    std::size_t dos = s.find(':');
    if (dos == std::string::npos) return "https://" + s;
    std::string_view antes = std::string_view(s).substr(0, dos);
    if (antes.find('.') != std::string_view::npos || antes == "localhost") return "https://" + s;
    return s;
}

std::optional<std::string> direccion_en_arbol(const a11y::Arbol& arbol) {
    const auto& nodos = arbol.nodos;
    // Nodes arrive as a flat list with parent indexes, so child lists are built first. An object
    // whose parent index is outside the list is treated as a root. The queue holds pointers into
    // these vectors, which must not be resized once the search starts.
    std::vector<std::vector<int>> hijos(nodos.size());
    std::vector<int> raiz;
    for (std::size_t i = 0; i < nodos.size(); ++i) {
        int p = nodos[i].padre;
        if (p >= 0 && static_cast<std::size_t>(p) < nodos.size())
            hijos[p].push_back(static_cast<int>(i));
        else
            raiz.push_back(static_cast<int>(i));
    }
    std::deque<const std::vector<int>*> cola{&raiz};
    int expandidos = 0;
    while (!cola.empty()) {
        // Counts lists taken from the queue, including the root list and the empty lists of
        // leaves; taking the 801st ends the search without a result.
        if (++expandidos > 800) return std::nullopt;
        const std::vector<int>* lista = cola.front();
        cola.pop_front();
        for (int h : *lista) {
            const a11y::Nodo& n = nodos[h];
            const a11y::Nodo* padre = n.padre >= 0 ? &nodos[n.padre] : nullptr;
            std::string_view palabra = palabra_de(n, padre);
            if ((palabra == "campo" || palabra == "desplegable") && n.valor)
                if (auto d = direccion_de_campo(*n.valor)) return d;
            // The page content is never searched.
            if (n.rol == a11y::rol::DOCUMENT_WEB || n.rol == a11y::rol::DOCUMENT_FRAME) continue;
            cola.push_back(&hijos[h]);
        }
    }
    return std::nullopt;
}

// Reads once right after waking the window, without the settling waits of elementos_de_ventana. A
// missing implementation, a failed reading and a tree without an address all give none.
std::optional<std::string> url_del_navegador(Ventana ventana) {
    auto a = a11y::actual();
    if (!a) return std::nullopt;
    a->despertar(ventana);
    auto arbol = a->leer(ventana, 20000);
    if (!arbol) return std::nullopt;
    return direccion_en_arbol(*arbol);
}

// ---- Acting on a control ----

namespace {

// The live name needs the same normalising and cut as the recorded one, or long names would not
// match. Value and tick are not compared, as they may have changed since the listing.
bool coincide(const a11y::Nodo& n, const a11y::Nodo* padre, const ControlVentana& c) {
    return palabra_de(n, padre) == c.tipo && normalizar_texto(n.nombre) == c.nombre;
}

// Invoke, toggle, select, expand or collapse, default action: the first that works.
// Action names in lower case: toolkits differ in how they write them ("Expand or contract").
std::vector<std::string> nombres_de_acciones(a11y::Accesibilidad& a11y, const a11y::Referencia& ref) {
    // The order must be kept: a name's position in this list is the index later passed to
    // hacer_accion.
    std::vector<std::string> nombres = a11y.acciones(ref);
    for (auto& n : nombres)
        for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return nombres;
}

bool probar_patrones(a11y::Accesibilidad& a11y, const a11y::Nodo& n) {
    std::vector<std::string> nombres = nombres_de_acciones(a11y, n.ref);
    // The order of the wanted names decides, not the order in which the object offers them. An
    // action that fails does not end the search; the next candidate is tried.
    auto hacer = [&](std::initializer_list<std::string_view> buscadas) {
        for (std::string_view b : buscadas)
            for (std::size_t i = 0; i < nombres.size(); ++i)
                if (nombres[i] == b && a11y.hacer_accion(n.ref, static_cast<int>(i))) return true;
        return false;
    };
    // One action both ways, or one per direction after the EXPANDED state the object shows. A
    // node that can expand is expanded or collapsed first: its "activate" opens the row instead.
    auto expandir = [&] { return hacer({"expand or contract", n.expandido ? "collapse" : "expand"}); };
    if (n.expandible && expandir()) return true;
    if (hacer({"click", "press", "activate"})) return true;
    if (hacer({"toggle"})) return true;
    if (a11y.seleccionar(n.ref)) return true;
    // Reached also by objects that offer an expanding action without being marked as expandible.
    // After it, the object's first action is run whatever its name.
    if (expandir()) return true;
    return !nombres.empty() && a11y.hacer_accion(n.ref, 0);
}

}  // namespace

bool activar_elemento(a11y::Accesibilidad& a11y, const a11y::Nodo& n, Ventana ventana) {
    if (probar_patrones(a11y, n)) return true;
    // The parent can be null here because it affects only the word for table cells, never whether
    // the word is "texto".
    if (palabra_de(n, nullptr) != "texto") return false;
    // A label inside a link or a button: the nearest ancestor (three levels up) that can be pressed.
    std::vector<a11y::Nodo> cadena;
    if (n.caja) {
        auto [x, y] = centro(*n.caja);
        cadena = a11y.en_punto(ventana, x, y, 8);
    }
    // The chain runs from the innermost object outwards. Starting at its size means that nothing
    // is tried when the label is not in it; when the label is found at position 2, the search
    // covers positions 3 to 5.
    std::size_t desde = cadena.size();
    for (std::size_t i = 0; i < cadena.size(); ++i)
        if (cadena[i].ref == n.ref) desde = i + 1;
    // The first ancestor offering a pressing action settles the outcome: its result is returned
    // even if false, and no wider container is tried.
    for (std::size_t i = desde; i < cadena.size() && i < desde + 3; ++i) {
        auto nombres = nombres_de_acciones(a11y, cadena[i].ref);
        for (std::size_t k = 0; k < nombres.size(); ++k)
            if (nombres[k] == "click" || nombres[k] == "press" || nombres[k] == "activate")
                return probar_patrones(a11y, cadena[i]);
    }
    return false;
}

// The window parameter is unused but kept so that the function fits AccionControl, like
// activar_elemento.
bool enfocar_elemento(a11y::Accesibilidad& a11y, const a11y::Nodo& n, Ventana) { return a11y.enfocar(n.ref); }

bool hilo_automatizar(a11y::Accesibilidad& a11y, Ventana ventana, const ControlVentana& c,
                      const AccionControl& accion) {
    // Under the recorded centre, then up to seven ancestors.
    std::vector<a11y::Nodo> cadena = a11y.en_punto(ventana, c.x, c.y, 8);
    // The next entry in the chain serves as the parent, and the last one has none. The innermost
    // match is used and its result is final: if the action fails, the tree search below does not
    // run.
    for (std::size_t i = 0; i < cadena.size(); ++i)
        if (coincide(cadena[i], i + 1 < cadena.size() ? &cadena[i + 1] : nullptr, c))
            return accion(a11y, cadena[i], ventana);
    bool conocida = false;
    // A kind that is never listed cannot match any node, so this avoids a reading of up to 20000
    // objects.
    for (std::string_view p : TIPOS_DE_CONTROL) conocida = conocida || p == c.tipo;
    if (!conocida) return false;
    auto arbol = a11y.leer(ventana, 20000);
    if (!arbol) return false;
    const a11y::Nodo* mejor = nullptr;
    long distancia = 0;
    for (const a11y::Nodo& n : arbol->nodos) {
        const a11y::Nodo* padre = n.padre >= 0 ? &arbol->nodos[n.padre] : nullptr;
        if (!coincide(n, padre, c) || !n.caja) continue;
        auto [x, y] = centro(*n.caja);
        // Horizontal plus vertical distance between centres. From a recorded (100, 200), a control
        // now at (112, 225) is 12 + 25 = 37 away and accepted; one at (130, 215) is 45 away and
        // refused below.
        long d = std::labs(static_cast<long>(x) - c.x) + std::labs(static_cast<long>(y) - c.y);
        if (!mejor || d < distancia) {
            mejor = &n;
            distancia = d;
        }
    }
    if (!mejor || distancia > 40) return false;
    return accion(a11y, *mejor, ventana);
}

bool automatizar_ventana(std::shared_ptr<a11y::Accesibilidad> a11y, Ventana ventana, const ControlVentana& control,
                         AccionControl accion) {
    if (!a11y) return false;
    auto promesa = std::make_shared<std::promise<bool>>();
    std::future<bool> respuesta = promesa->get_future();
    // Everything is captured by value because the thread may outlive this call. The shared
    // pointers keep the accessibility object and the promise alive until the worker ends, even
    // after the caller has left.
    std::thread([a11y, ventana, control, accion = std::move(accion), promesa] {
        bool r = false;
        try {
            r = hilo_automatizar(*a11y, ventana, control, accion);
        } catch (...) {
            // An exception leaving a thread's function would terminate the process, so a throwing
            // action becomes a plain false.
            r = false;
        }
        try {
            promesa->set_value(r);
        } catch (...) {
        }
    }).detach();
    // On a timeout the worker keeps running and its later result is discarded. A future obtained
    // from a promise does not block when destroyed, unlike one from std::async, so this return is
    // immediate.
    if (respuesta.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) return true;
    return respuesta.get();
}

}  // namespace kuvo::controles
