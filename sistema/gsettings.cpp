/*
 * Gives single-key access to GSettings in which each read or write first looks the key up in its
 * schema, so an unknown key or type yields an empty or false result. `abrir` finds the schema and
 * wraps a new GSettings object; the wrapper's methods then hand their work to the GTK thread and
 * wait for the answer. The test source and backend are shared state behind one mutex and are
 * consulted only while opening, so they must be set before `abrir`: objects already open keep the
 * backend they were created with.
 */
#include "sistema/gsettings.hpp"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <memory>
#include <mutex>
#include <optional>

#include "sistema/hilo_gtk.hpp"

namespace kuvo::sistema::gsettings {

namespace {

std::mutex CERROJO;
// Both pointers own a reference when set; null means the system's default source or backend.
GSettingsSchemaSource* FUENTE_DE_PRUEBA = nullptr;
GSettingsBackend* MEMORIA_DE_PRUEBA = nullptr;

}  // namespace

Ajustes::~Ajustes() {
    if (s_) g_object_unref(s_);
}

namespace {

bool tiene_clave(GSettings* s, std::string_view clave, std::string_view tipo) {
    GSettingsSchema* esquema = nullptr;
    // The property read returns a new reference to the schema, hence the unref on the way out.
    g_object_get(s, "settings-schema", &esquema, nullptr);
    if (!esquema) return false;
    std::string c(clave);
    bool ok = false;
    // Asking GLib for a key the schema lacks aborts the process, so this test must come first.
    if (g_settings_schema_has_key(esquema, c.c_str())) {
        GSettingsSchemaKey* k = g_settings_schema_get_key(esquema, c.c_str());
        // A GVariant type string need not end in a null, so it is compared by its length. The
        // match is exact: a key of type "i" does not pass for "u".
        ok = std::string_view(g_variant_type_peek_string(g_settings_schema_key_get_value_type(k)),
                              g_variant_type_get_string_length(g_settings_schema_key_get_value_type(k))) == tipo;
        g_settings_schema_key_unref(k);
    }
    g_settings_schema_unref(esquema);
    return ok;
}

}  // namespace

// GLib's keyfile backend (desktops without dconf) rereads its file from the main loop whenever the
// file changes and holds no lock against readers and writers on other threads: a write made while
// that reload runs can be undone in memory, and the next write then puts the old value back in the
// file. So every use of the settings below runs on the GTK thread, which runs that loop.
bool Ajustes::tiene(std::string_view clave, std::string_view tipo) const {
    // False also results when the GTK loop did not start the work in time.
    return en_hilo_gtk([&] { return tiene_clave(s_, clave, tipo); }, false);
}

std::optional<bool> Ajustes::booleano(std::string_view clave) const {
    return en_hilo_gtk([&]() -> std::optional<bool> {
        if (!tiene_clave(s_, clave, "b")) return std::nullopt;
        return g_settings_get_boolean(s_, std::string(clave).c_str()) != FALSE;
    }, std::nullopt);
}

std::optional<std::uint32_t> Ajustes::natural(std::string_view clave) const {
    return en_hilo_gtk([&]() -> std::optional<std::uint32_t> {
        if (!tiene_clave(s_, clave, "u")) return std::nullopt;
        return g_settings_get_uint(s_, std::string(clave).c_str());
    }, std::nullopt);
}

std::optional<std::string> Ajustes::texto(std::string_view clave) const {
    return en_hilo_gtk([&]() -> std::optional<std::string> {
        if (!tiene_clave(s_, clave, "s")) return std::nullopt;
        gchar* t = g_settings_get_string(s_, std::string(clave).c_str());
        std::string r = t ? t : "";
        g_free(t);
        return r;
    }, std::nullopt);
}

namespace {

// Checked against the key's type and range first: an out-of-range value is refused, not written.
bool poner(GSettings* s, std::string_view clave, std::string_view tipo, GVariant* valor) {
    // A new GVariant is floating; sinking it makes the reference ours, so the unref below frees it
    // on the refused paths too.
    g_variant_ref_sink(valor);
    GSettingsSchema* esquema = nullptr;
    g_object_get(s, "settings-schema", &esquema, nullptr);
    std::string c(clave);
    bool ok = false;
    if (esquema && g_settings_schema_has_key(esquema, c.c_str())) {
        GSettingsSchemaKey* k = g_settings_schema_get_key(esquema, c.c_str());
        const GVariantType* t = g_settings_schema_key_get_value_type(k);
        // The type is compared before the range check, which requires a value of the key's own
        // type.
        if (std::string_view(g_variant_type_peek_string(t), g_variant_type_get_string_length(t)) == tipo &&
            g_settings_schema_key_range_check(k, valor) && g_settings_is_writable(s, c.c_str()))
            ok = g_settings_set_value(s, c.c_str(), valor) != FALSE;
        g_settings_schema_key_unref(k);
    }
    if (esquema) g_settings_schema_unref(esquema);
    g_variant_unref(valor);
    // Setting a value only queues the write; this blocks until the backend has handled it.
    if (ok) g_settings_sync();
    return ok;
}

}  // namespace

// False can also mean the work never started within the wait; it is then dropped, so no late write
// follows.
bool Ajustes::poner_booleano(std::string_view clave, bool valor) {
    return en_hilo_gtk([&] { return poner(s_, clave, "b", g_variant_new_boolean(valor)); }, false);
}

bool Ajustes::poner_natural(std::string_view clave, std::uint32_t valor) {
    return en_hilo_gtk([&] { return poner(s_, clave, "u", g_variant_new_uint32(valor)); }, false);
}

bool Ajustes::poner_texto(std::string_view clave, std::string_view valor) {
    return en_hilo_gtk([&] { return poner(s_, clave, "s", g_variant_new_string(std::string(valor).c_str())); }, false);
}

namespace {

std::unique_ptr<Ajustes> abrir_aqui(std::string_view esquema) {
    std::string id(esquema);
    // Held until the GSettings object exists, so a test switching sources on another thread cannot
    // release the source or backend midway.
    std::lock_guard g(CERROJO);
    GSettingsSchemaSource* fuente = FUENTE_DE_PRUEBA ? FUENTE_DE_PRUEBA : g_settings_schema_source_get_default();
    if (!fuente) return nullptr;
    // TRUE searches parent sources as well, which is how installed schemas are found behind a test
    // folder.
    GSettingsSchema* s = g_settings_schema_source_lookup(fuente, id.c_str(), TRUE);
    if (!s) return nullptr;
    // Relocatable schemas need a path we do not have.
    if (!g_settings_schema_get_path(s)) {
        g_settings_schema_unref(s);
        return nullptr;
    }
    // The new object takes its own references to schema and backend, so ours to the schema can go.
    GSettings* ajustes = g_settings_new_full(s, MEMORIA_DE_PRUEBA, nullptr);
    g_settings_schema_unref(s);
    return ajustes ? std::make_unique<Ajustes>(ajustes) : nullptr;
}

}  // namespace

std::unique_ptr<Ajustes> abrir(std::string_view esquema) {
    return en_hilo_gtk([&] { return abrir_aqui(esquema); }, std::unique_ptr<Ajustes>());
}

void usar_para_pruebas(const std::filesystem::path& carpeta, bool con_los_del_sistema) {
    std::lock_guard g(CERROJO);
    if (FUENTE_DE_PRUEBA) g_settings_schema_source_unref(FUENTE_DE_PRUEBA);
    FUENTE_DE_PRUEBA = g_settings_schema_source_new_from_directory(
        carpeta.c_str(), con_los_del_sistema ? g_settings_schema_source_get_default() : nullptr, TRUE, nullptr);
    if (MEMORIA_DE_PRUEBA) g_object_unref(MEMORIA_DE_PRUEBA);
    // A fresh, empty backend on each call: values written under an earlier setup are not seen by
    // later opens.
    MEMORIA_DE_PRUEBA = g_memory_settings_backend_new();
}

void restablecer() {
    std::lock_guard g(CERROJO);
    if (FUENTE_DE_PRUEBA) g_settings_schema_source_unref(FUENTE_DE_PRUEBA);
    // Cleared after the release, so a second call does not unref it again and `abrir` returns to
    // the default source.
    FUENTE_DE_PRUEBA = nullptr;
    if (MEMORIA_DE_PRUEBA) g_object_unref(MEMORIA_DE_PRUEBA);
    MEMORIA_DE_PRUEBA = nullptr;
}

}  // namespace kuvo::sistema::gsettings
