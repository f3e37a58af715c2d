// The handlers of the three hold shortcuts. They run one at a time on the keyboard runner.

#include <thread>

#include "app/estado/estado.hpp"
#include "app/gancho/gancho.hpp"

namespace kuvo::gancho {

using namespace std::chrono_literals;

namespace {

// Time from `desde` to `ahora`; a clock that reads earlier counts as no time passed.
Instante::duration desde_entonces(Instante desde, Instante ahora) {
    return ahora > desde ? ahora - desde : Instante::duration::zero();
}

}  // namespace

// A press ignored because a note is recording stores no time. The release takes the stored time
// and does nothing when there is none, so the two halves stay paired.
void atajo_voz(const AppPtr& app, bool soltado) {
    const Servicios& s = app->servicios;
    estado::AppState& st = *app->estado;
    if (!soltado) {
        if (s.nota_grabando && s.nota_grabando()) return;
        st.pulsado_voz.poner(app->reloj.monotono());
        if (s.pulsar_voz) s.pulsar_voz();
        return;
    }
    auto pulsado = st.pulsado_voz.tomar();
    if (!pulsado) return;
    // A hold of 299 ms counts as short and one of 300 ms does not. A short one also toggles the
    // island, after the release has been passed on.
    const bool corto = desde_entonces(*pulsado, app->reloj.monotono()) < 300ms;
    if (s.soltar_voz) s.soltar_voz(corto);
    if (corto && s.alternar_isla) s.alternar_isla();
}

void atajo_dictado(const AppPtr& app, bool soltado) {
    const Servicios& s = app->servicios;
    estado::AppState& st = *app->estado;
    if (soltado) {
        if (st.dictado_fijo.leer()) return;
        // soltar_dictado sleeps, and on the keyboard runner that would hold back the second press
        // it waits for. The copied pointer keeps the app alive for the detached thread.
        std::thread([app] { soltar_dictado(app); }).detach();
        return;
    }
    const Instante ahora = app->reloj.monotono();
    bool doble = false;
    {
        std::lock_guard g(st.ultimo_dictado.cerrojo);
        auto& ultimo = st.ultimo_dictado.valor;
        // Measured from press to press: presses at 1000 and 1400 ms are 400 ms apart and make a
        // double, while 1000 and 1450 do not.
        doble = ultimo && desde_entonces(*ultimo, ahora) < 450ms;
        ultimo = ahora;
    }
    bool parar = false;
    {
        std::lock_guard g(st.dictado_fijo.cerrojo);
        if (st.dictado_fijo.valor) {
            // With dictation fixed, a press ends it whether or not it was a double.
            st.dictado_fijo.valor = false;
            parar = true;
        } else {
            st.dictado_fijo.valor = doble;
        }
    }
    if (parar) {
        if (s.terminar_grabacion) s.terminar_grabacion();
    } else if (s.empezar_grabacion) {
        s.empezar_grabacion();
    }
}

void atajo_rodear(const AppPtr& app, bool soltado) {
    const Servicios& s = app->servicios;
    if (!soltado) {
        if (s.rodear_empezar) s.rodear_empezar();
    } else if (s.rodear_terminar) {
        s.rodear_terminar();
    }
}

void soltar_dictado(AppPtr app) {
    if (app->dormir) app->dormir(260ms);
    else std::this_thread::sleep_for(260ms);
    // Read again after the wait, because a double press in the meantime may have fixed the
    // dictation, which must then go on recording.
    if (!app->estado->dictado_fijo.leer() && app->servicios.terminar_grabacion) app->servicios.terminar_grabacion();
}

}  // namespace kuvo::gancho
