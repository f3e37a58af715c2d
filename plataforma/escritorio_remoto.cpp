/*
 * Types on the user's behalf through the desktop portal's D-Bus interface. teclas() and escribir()
 * turn their input into keysyms, take the lock and call abrir(), which keeps a live session or
 * builds one with CreateSession, SelectDevices and Start, in that order; tecla() then sends one
 * call per press or release. The session ends through cerrar(), a failed key or the desktop's
 * Closed signal, and the next keys open another. A separate atomic pointer holds the
 * implementation that the rest of the program uses.
 */
#include "plataforma/escritorio_remoto.hpp"

#include <X11/keysym.h>
#include <gio/gio.h>

#include <atomic>
#include <mutex>

#include "plataforma/portal.hpp"
#include "plataforma/teclado.hpp"

namespace kuvo::plataforma::escritorio_remoto {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view INTERFAZ = "org.freedesktop.portal.RemoteDesktop";
// The keyboard's bit in the portal's device mask: requested in "types" and checked in the
// "devices" that Start returns.
constexpr std::uint32_t TECLADO = 1;
constexpr std::uint32_t HASTA_REVOCAR = 2;
constexpr std::chrono::milliseconds PLAZO = 30s;
// The user may take a while over the desktop's dialog.
constexpr std::chrono::milliseconds PLAZO_DIALOGO = 2min;

// The caller owns the builder and must unref it once g_variant_new has consumed its contents.
GVariantBuilder* opciones_con(const std::string& ficha) {
    GVariantBuilder* b = g_variant_builder_new(G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(b, "{sv}", "handle_token", g_variant_new_string(ficha.c_str()));
    return b;
}

// The keysym a character is typed as: Latin-1 as itself, the rest in the Unicode range.
unsigned long keysym_de(char32_t c) {
    // Enter and Tab are keys with keysyms of their own, so they are picked out before the
    // character ranges.
    if (c == U'\n') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    // For example U+20AC becomes 0x010020AC, while U+00F1 has already returned as 0xF1.
    return 0x01000000ul | c;
}

// One session shared by all callers. The lock is held for a whole call, so the keys of two threads
// do not mix; it is also held while the user answers the dialog, and other calls wait meanwhile.
class Portal final : public EscritorioRemoto {
public:
    Portal(Ficha ficha, dbus::ConexionPtr bus) : ficha_(std::move(ficha)), bus_(std::move(bus)) {}

    Resultado<void> teclas(const std::vector<std::uint32_t>& codigos) override {
        // Every code is translated before the session is touched, so an unknown one fails with no
        // dialog shown and no key pressed.
        std::vector<unsigned long> syms;
        for (std::uint32_t vk : codigos) {
            unsigned long k = teclado::keysym_de_vk(vk);
            if (!k) return fallo("esa tecla no existe en este teclado");
            syms.push_back(k);
        }
        std::lock_guard g(cerrojo_);
        if (auto r = abrir(); !r) return r;
        // Codes 17 and 86 go out as 17 down, 86 down, 86 up, 17 up, so the modifier is held around
        // the other key.
        for (unsigned long k : syms)
            if (auto r = tecla(k, true); !r) return r;
        for (auto it = syms.rbegin(); it != syms.rend(); ++it)
            if (auto r = tecla(*it, false); !r) return r;
        return {};
    }

    Resultado<void> escribir(std::u32string_view texto) override {
        std::lock_guard g(cerrojo_);
        if (auto r = abrir(); !r) return r;
        for (char32_t c : texto) {
            // A CR LF pair thus gives a single Enter.
            if (c == U'\r') continue;
            const unsigned long k = keysym_de(c);
            if (auto r = tecla(k, true); !r) return r;
            if (auto r = tecla(k, false); !r) return r;
        }
        return {};
    }

    void cerrar() override {
        std::lock_guard g(cerrojo_);
        // The result of Close is ignored: whether or not the desktop answers, the session is
        // forgotten here.
        if (sesion_.empty()) return;
        (void)dbus::llamar(*bus_, {std::string(portal::SERVICIO), sesion_, "org.freedesktop.portal.Session"}, "Close",
                           {}, nullptr, 2s);
        olvidar();
    }

private:
    // Under the lock.
    void olvidar() {
        // Stops listening for the old session's end; the empty sesion_ is what makes abrir() start
        // again.
        cerrada_.cancelar();
        sesion_.clear();
    }

    // Under the lock: the session, opened now if there is none.
    Resultado<void> abrir() {
        // The Closed handler only raises a flag, so a session the desktop ended is noticed here,
        // at the next keys.
        if (!sesion_.empty() && !cerrado_->load()) return {};
        if (!sesion_.empty()) olvidar();
        auto creada = portal::pedir(bus_, INTERFAZ, "CreateSession", [](const std::string& ficha) {
            GVariantBuilder* b = opciones_con(ficha);
            g_variant_builder_add(b, "{sv}", "session_handle_token", g_variant_new_string(ficha.c_str()));
            GVariant* v = g_variant_new("(a{sv})", b);
            g_variant_builder_unref(b);
            return v;
        }, PLAZO);
        if (!creada) return fallo(creada.error().como_error("el portal de escritorio remoto falló"));
        if (creada->codigo != portal::HECHO) return fallo("el escritorio no abrió la sesión de teclado");
        auto h = creada->resultados.find("session_handle");
        // A missing handle becomes an empty string, which the path check refuses. That check
        // matters because the "o" format below requires a valid object path.
        std::string sesion = h == creada->resultados.end() ? "" : h->second.texto();
        if (!g_variant_is_object_path(sesion.c_str())) return fallo("el portal de escritorio remoto no dio su sesión");

        // persist_mode and restore_token exist from version 2 of the interface; a version that
        // cannot be read counts as 1 and leaves both out.
        const bool persistir = portal::version(*bus_, INTERFAZ).value_or(1) >= 2;
        std::optional<std::string> guardada = persistir && ficha_.leer ? ficha_.leer() : std::nullopt;
        auto elegido = portal::pedir(bus_, INTERFAZ, "SelectDevices", [&](const std::string& ficha) {
            GVariantBuilder* b = opciones_con(ficha);
            g_variant_builder_add(b, "{sv}", "types", g_variant_new_uint32(TECLADO));
            if (persistir) g_variant_builder_add(b, "{sv}", "persist_mode", g_variant_new_uint32(HASTA_REVOCAR));
            if (guardada && !guardada->empty())
                g_variant_builder_add(b, "{sv}", "restore_token", g_variant_new_string(guardada->c_str()));
            GVariant* v = g_variant_new("(oa{sv})", sesion.c_str(), b);
            g_variant_builder_unref(b);
            return v;
        }, PLAZO);
        // sesion_ is not set until the end, so each failure from here on must close the local
        // session itself or it would stay open on the desktop.
        auto cerrar_sesion = [&] {
            (void)dbus::llamar(*bus_, {std::string(portal::SERVICIO), sesion, "org.freedesktop.portal.Session"},
                               "Close", {}, nullptr, 2s);
        };
        if (!elegido || elegido->codigo != portal::HECHO) {
            cerrar_sesion();
            if (!elegido) return fallo(elegido.error().como_error("el portal de escritorio remoto falló"));
            return fallo("el escritorio no ofrece el teclado");
        }
        auto empezada = portal::pedir(bus_, INTERFAZ, "Start", [&](const std::string& ficha) {
            GVariantBuilder* b = opciones_con(ficha);
            GVariant* v = g_variant_new("(osa{sv})", sesion.c_str(), "", b);
            g_variant_builder_unref(b);
            return v;
        }, PLAZO_DIALOGO);
        if (!empezada || empezada->codigo != portal::HECHO) {
            cerrar_sesion();
            if (!empezada) return fallo(empezada.error().como_error("el portal de escritorio remoto falló"));
            if (empezada->codigo == portal::CANCELADO) return fallo("no se permitió usar el teclado");
            return fallo("el escritorio no dejó usar el teclado");
        }
        auto dispositivos = empezada->resultados.find("devices");
        // Start can succeed without granting the keyboard: 3 & 1 is 1 and passes, 2 & 1 is 0 and
        // is refused. An answer with no "devices" is accepted.
        if (dispositivos != empezada->resultados.end() && !(dispositivos->second.entero() & TECLADO)) {
            cerrar_sesion();
            return fallo("no se permitió usar el teclado");
        }
        // The token changes with every start: the new one replaces the stored one.
        if (auto t = empezada->resultados.find("restore_token"); t != empezada->resultados.end() && ficha_.guardar)
            if (std::string nueva = t->second.texto(); !nueva.empty()) ficha_.guardar(nueva);
        // Stored only after every step succeeded, so a failed attempt leaves no session behind and
        // the next call begins afresh.
        sesion_ = sesion;
        // A new flag per session, shared with the handler: a late signal from an earlier session
        // raises only its own old flag, and the handler never touches this object or its lock.
        cerrado_ = std::make_shared<std::atomic<bool>>(false);
        cerrada_ = dbus::suscribir(bus_, {std::string(portal::SERVICIO), sesion_, "org.freedesktop.portal.Session"},
                                   "Closed", [cerrado = cerrado_](const dbus::Senal&) { cerrado->store(true); });
        return {};
    }

    // Under the lock, with a session open.
    Resultado<void> tecla(unsigned long keysym, bool abajo) {
        auto r = dbus::llamar(*bus_, {std::string(portal::SERVICIO), std::string(portal::RUTA), std::string(INTERFAZ)},
                              "NotifyKeyboardKeysym",
                              dbus::Variante::tomar(g_variant_new("(o@a{sv}iu)", sesion_.c_str(),
                                                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                                                  static_cast<gint32>(keysym), abajo ? 1u : 0u)));
        if (!r) {
            // A session the desktop ended is opened again at the next keys.
            olvidar();
            return fallo(r.error().como_error("el escritorio no aceptó las teclas"));
        }
        return {};
    }

    Ficha ficha_;
    dbus::ConexionPtr bus_;
    std::mutex cerrojo_;
    std::string sesion_;
    // Never null, so abrir() can read it without a check.
    std::shared_ptr<std::atomic<bool>> cerrado_ = std::make_shared<std::atomic<bool>>(false);
    dbus::Suscripcion cerrada_;
};

// Atomic so that usar() can swap it while other threads call actual(); those who already hold the
// old implementation keep it alive.
std::atomic<std::shared_ptr<EscritorioRemoto>> ACTUAL;

}  // namespace

Resultado<std::shared_ptr<EscritorioRemoto>> portal(Ficha ficha, dbus::ConexionPtr bus) {
    // Only the bus is settled here, and its error is passed on; no session is opened yet.
    auto de_sesion = portal::bus_o_sesion(std::move(bus));
    if (!de_sesion) return std::unexpected(de_sesion.error());
    bus = *de_sesion;
    return std::shared_ptr<EscritorioRemoto>(std::make_shared<Portal>(std::move(ficha), std::move(bus)));
}

std::shared_ptr<EscritorioRemoto> actual() {
    return ACTUAL.load();
}

void usar(std::shared_ptr<EscritorioRemoto> otro) {
    ACTUAL.store(std::move(otro));
}

}  // namespace kuvo::plataforma::escritorio_remoto
