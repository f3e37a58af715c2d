#pragma once
// One X error handler for the whole process. Errors on the connections registered here are
// expected (a window that went away between two calls, a grab another program holds) and go to the
// connection's own callback, if it has one; any other display's go to whoever handled errors before
// us (GDK). Without it Xlib's default handler ends the process on the first refused request.

#include <X11/Xlib.h>

#include <functional>

namespace kuvo::plataforma::errores_x11 {

// Runs on the thread that reads the error, under the registry's lock: it must not call back here.
using AlFallar = std::function<void(const XErrorEvent&)>;

// Registers the connection, and puts the handler in front again if something replaced it.
void propia(Display* d, AlFallar al_fallar = {});
// Forgets it; call before closing the connection.
void olvidar(Display* d);

}  // namespace kuvo::plataforma::errores_x11
