/*
 * Routes X errors by display: a registered connection's errors end at its callback, if any, and
 * the rest go on to the handler that was in place before.
 */
#include "plataforma/errores_x11.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace kuvo::plataforma::errores_x11 {

namespace {

std::mutex CERROJO;
std::map<Display*, AlFallar> PROPIAS;
XErrorHandler ANTERIOR = nullptr;

int al_error(Display* d, XErrorEvent* e) {
    XErrorHandler anterior = nullptr;
    {
        std::lock_guard g(CERROJO);
        if (auto it = PROPIAS.find(d); it != PROPIAS.end()) {
            if (it->second) it->second(*e);
            return 0;
        }
        // Copied so that it runs outside the lock.
        anterior = ANTERIOR;
    }
    return anterior ? anterior(d, e) : 0;
}

}  // namespace

void propia(Display* d, AlFallar al_fallar) {
    std::lock_guard g(CERROJO);
    PROPIAS.insert_or_assign(d, std::move(al_fallar));
    XErrorHandler previo = XSetErrorHandler(al_error);
    // Storing al_error here would make it call itself without end.
    if (previo != al_error) ANTERIOR = previo;
}

void olvidar(Display* d) {
    std::lock_guard g(CERROJO);
    PROPIAS.erase(d);
}

}  // namespace kuvo::plataforma::errores_x11
