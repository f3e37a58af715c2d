/*
 * Works out which desktop session the process runs in and puts that desktop's own services in use.
 * Detection comes first, over one session-bus connection that the portal and KWin set-up then
 * shares. The facilities are chosen from the detected session, and one that cannot be had is
 * passed over without stopping start-up. The restore token ties the keyboard session to the
 * settings store through two callbacks.
 */
#include "app/entorno.hpp"

#include "comun/diag.hpp"
#include "plataforma/captura_de_pantalla.hpp"
#include "plataforma/escritorio_remoto.hpp"
#include "plataforma/kwin.hpp"
#include "sistema/datos/datos.hpp"

namespace kuvo::entorno {

namespace sesion = plataforma::sesion;

void poner_facilidades(const sesion::Sesion& s, const std::shared_ptr<datos::Datos>& datos,
                       const plataforma::dbus::ConexionPtr& bus) {
    // Done before the Wayland test, so an X11 session is put in use too.
    sesion::usar(s);
    // An X11 session keeps its X11 roads.
    if (!s.wayland()) return;
    if (s.portal("Screenshot")) {
        if (auto c = plataforma::captura::portal(bus)) plataforma::captura::usar(*c);
    }
    if (s.portal("RemoteDesktop")) {
        plataforma::escritorio_remoto::Ficha ficha;
        // Weak, so the two callbacks do not keep the store alive; once it is gone, reading gives
        // no token and saving does nothing.
        std::weak_ptr<datos::Datos> debil = datos;
        ficha.leer = [debil]() -> std::optional<std::string> {
            auto d = debil.lock();
            if (!d) return std::nullopt;
            auto v = datos::leer_valor(*d, CLAVE_FICHA);
            if (!v || !v->is_string()) return std::nullopt;
            return v->get<std::string>();
        };
        ficha.guardar = [debil](const std::string& nueva) {
            auto d = debil.lock();
            if (!d) return;
            // The token is a secret: its failure is logged without it.
            if (auto r = datos::guardar_valor(*d, CLAVE_FICHA, Json(nueva)); !r)
                diag::linea("teclado", "no se pudo guardar el permiso del teclado: " + r.error().cadena());
        };
        if (auto e = plataforma::escritorio_remoto::portal(std::move(ficha), bus))
            plataforma::escritorio_remoto::usar(*e);
    }
    if (s.plasma()) {
        if (auto k = plataforma::kwin::scripts(bus)) plataforma::kwin::usar(*k);
        else diag::linea("kwin", k.error().cadena());
    }
}

sesion::Sesion preparar(std::shared_ptr<datos::Datos> datos) {
    auto entorno = sesion::entorno_del_proceso();
    plataforma::dbus::ConexionPtr bus;
    // A failed connection leaves `bus` null; detection and the facilities still run with it.
    if (auto c = plataforma::dbus::conectar(plataforma::dbus::Bus::sesion)) bus = *c;
    // Before any other portal call on this connection.
    if (bus && sesion::tipo_de(entorno) == sesion::Tipo::wayland) sesion::presentarse(*bus, "dev.kuvo.app");
    auto s = sesion::detectar(entorno, bus);
    diag::linea("sesión", sesion::describir(s));
    poner_facilidades(s, datos, bus);
    return s;
}

void olvidar_permisos() {
    if (auto e = plataforma::escritorio_remoto::actual()) e->cerrar();
}

}  // namespace kuvo::entorno
