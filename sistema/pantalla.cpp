#include "sistema/pantalla.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "plataforma/captura_de_pantalla.hpp"
#include "plataforma/errores_x11.hpp"
#include "plataforma/sesion.hpp"

namespace kuvo::pantalla {

namespace {

// Our own connection, kept open; its errors (a rectangle the server refuses) are noted here
// instead of ending the process.
std::mutex CERROJO;
Display* PANTALLA = nullptr;
bool HUBO_ERROR = false;

Display* pantalla() {
    if (PANTALLA) return PANTALLA;
    const char* nombre = std::getenv("DISPLAY");
    if (!nombre || !*nombre) return nullptr;
    PANTALLA = XOpenDisplay(nombre);
    if (PANTALLA) plataforma::errores_x11::propia(PANTALLA, [](const XErrorEvent&) { HUBO_ERROR = true; });
    return PANTALLA;
}

// One shared-memory image kept for the next capture of the same size: the server writes the
// pixels straight into our memory instead of sending them over the socket.
struct Compartida {
    XImage* imagen = nullptr;
    XShmSegmentInfo info{};
    bool falla = false;  // the server cannot share memory with us: plain requests from then on
};
Compartida SHM;

void soltar_compartida(Display* d) {
    if (!SHM.imagen) return;
    XShmDetach(d, &SHM.info);
    XSync(d, False);
    XDestroyImage(SHM.imagen);
    shmdt(SHM.info.shmaddr);
    SHM.imagen = nullptr;
}

// The rectangle through shared memory; null when that is not possible here.
XImage* leer_compartida(Display* d, Window raiz, int x, int y, unsigned w, unsigned h) {
    if (SHM.falla || !XShmQueryExtension(d)) return nullptr;
    if (SHM.imagen && (SHM.imagen->width != static_cast<int>(w) || SHM.imagen->height != static_cast<int>(h)))
        soltar_compartida(d);
    if (!SHM.imagen) {
        const int s = DefaultScreen(d);
        XImage* im = XShmCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)), ZPixmap,
                                     nullptr, &SHM.info, w, h);
        if (!im) return SHM.falla = true, nullptr;
        SHM.info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(im->bytes_per_line) * im->height, IPC_CREAT | 0600);
        if (SHM.info.shmid < 0) {
            XDestroyImage(im);
            return SHM.falla = true, nullptr;
        }
        SHM.info.shmaddr = im->data = static_cast<char*>(shmat(SHM.info.shmid, nullptr, 0));
        SHM.info.readOnly = False;
        HUBO_ERROR = false;
        bool unida = SHM.info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &SHM.info);
        XSync(d, False);
        // Marked for removal now: it goes away with the last detach, even if we crash.
        shmctl(SHM.info.shmid, IPC_RMID, nullptr);
        if (!unida || HUBO_ERROR) {
            if (SHM.info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(SHM.info.shmaddr);
            im->data = nullptr;
            XDestroyImage(im);
            return SHM.falla = true, nullptr;
        }
        SHM.imagen = im;
    }
    HUBO_ERROR = false;
    bool ok = XShmGetImage(d, raiz, SHM.imagen, x, y, AllPlanes);
    XSync(d, False);
    if (!ok || HUBO_ERROR) return nullptr;
    return SHM.imagen;
}

// Bits of a channel mask: where it starts and how wide it is.
struct Canal {
    int desde = 0;
    int bits = 0;
};

Canal canal(unsigned long mascara) {
    if (!mascara) return {};
    return {std::countr_zero(mascara), std::popcount(mascara)};
}

std::uint8_t a_8_bits(unsigned long px, Canal c) {
    if (c.bits == 0) return 0;
    unsigned long v = (px >> c.desde) & ((1ul << c.bits) - 1);
    if (c.bits >= 8) return static_cast<std::uint8_t>(v >> (c.bits - 8));
    return static_cast<std::uint8_t>(v * 255 / ((1ul << c.bits) - 1));
}

// The root window's size in the X11 server's pixels; none without a display.
std::optional<std::pair<int, int>> tamano_de_la_raiz() {
    std::lock_guard g(CERROJO);
    Display* d = pantalla();
    if (!d) return std::nullopt;
    const int s = DefaultScreen(d);
    return std::pair{DisplayWidth(d, s), DisplayHeight(d, s)};
}

// The file is the desktop's answer to this request only when it is new: a file that was there
// before is never the program's to delete.
void borrar_si_es_nueva(const std::filesystem::path& ruta, std::filesystem::file_time_type desde) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(ruta, ec))) return;
    auto cuando = std::filesystem::last_write_time(ruta, ec);
    if (!ec && cuando >= desde) std::filesystem::remove(ruta, ec);
}

}  // namespace

Resultado<imagen::Imagen> recortar_de(const imagen::Imagen& todo, std::pair<int, int> raiz, std::int32_t x,
                                      std::int32_t y, std::int32_t ancho, std::int32_t alto) {
    if (ancho < 1 || alto < 1) return fallo("rectángulo vacío");
    if (todo.ancho == 0 || todo.alto == 0 || todo.rgba.size() != std::size_t(todo.ancho) * todo.alto * 4)
        return fallo("no se pudo leer la captura");
    // The desktop's picture may be in other pixels than the X11 server's (a scaled session).
    const double kx = raiz.first > 0 ? double(todo.ancho) / raiz.first : 1;
    const double ky = raiz.second > 0 ? double(todo.alto) / raiz.second : 1;
    const auto px = [](double v) { return static_cast<long>(std::lround(v)); };
    const long x0 = px(x * kx), y0 = px(y * ky);
    const long w = std::max(1L, px(ancho * kx)), h = std::max(1L, px(alto * ky));
    if (std::uint64_t(w) * std::uint64_t(h) > imagen::MAXIMO_DE_PIXELES) return fallo("rectángulo demasiado grande");
    imagen::Imagen corte{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                         std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
    // What lies off the picture stays opaque black.
    for (std::size_t i = 3; i < corte.rgba.size(); i += 4) corte.rgba[i] = 255;
    const long cx0 = std::max(x0, 0L), cy0 = std::max(y0, 0L);
    const long cx1 = std::min(x0 + w, long(todo.ancho)), cy1 = std::min(y0 + h, long(todo.alto));
    for (long fy = cy0; fy < cy1 && cx1 > cx0; ++fy)
        std::memcpy(&corte.rgba[(std::size_t(fy - y0) * w + (cx0 - x0)) * 4], &todo.rgba[(std::size_t(fy) * todo.ancho + cx0) * 4],
                    std::size_t(cx1 - cx0) * 4);
    if (corte.ancho == std::uint32_t(ancho) && corte.alto == std::uint32_t(alto)) return corte;
    return imagen::redimensionar(corte, static_cast<std::uint32_t>(ancho), static_cast<std::uint32_t>(alto),
                                 imagen::Filtro::triangulo);
}

namespace {

// In a Wayland session the X11 server holds only the X11 windows: the desktop takes the picture.
Resultado<imagen::Imagen> capturar_del_escritorio(std::int32_t x, std::int32_t y, std::int32_t ancho,
                                                  std::int32_t alto) {
    auto captura = plataforma::captura::actual();
    if (!captura) return fallo("sin acceso a la pantalla");
    const auto desde = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
    auto archivo = captura->pantalla(false);
    if (!archivo) return fallo(archivo.error().con_contexto("sin acceso a la pantalla"));
    auto todo = imagen::leer_archivo(*archivo);
    borrar_si_es_nueva(*archivo, desde);
    if (!todo) return fallo(todo.error().con_contexto("no se pudo leer la captura"));
    const auto raiz = tamano_de_la_raiz().value_or(std::pair{int(todo->ancho), int(todo->alto)});
    return recortar_de(*todo, raiz, x, y, ancho, alto);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> tamano_para_modelo(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return {w, h};
    double lado = 1568.0 / std::max(w, h);
    double area = std::sqrt(1'150'000.0 / (static_cast<double>(w) * h));
    if (std::isnan(area)) area = lado;
    double k = std::min({1.0, lado, area});
    if (k == 1.0) return {w, h};
    auto lado_nuevo = [k](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(v * k)));
    };
    return {lado_nuevo(w), lado_nuevo(h)};
}

Resultado<imagen::Imagen> capturar(std::int32_t x, std::int32_t y, std::int32_t ancho, std::int32_t alto) {
    if (ancho < 1 || alto < 1) return fallo("rectángulo vacío");
    if (std::uint64_t(ancho) * std::uint64_t(alto) > imagen::MAXIMO_DE_PIXELES) return fallo("rectángulo demasiado grande");
    if (plataforma::sesion::actual().wayland()) return capturar_del_escritorio(x, y, ancho, alto);
    std::lock_guard g(CERROJO);
    Display* d = pantalla();
    if (!d) return fallo("sin acceso a la pantalla");
    imagen::Imagen im{static_cast<std::uint32_t>(ancho), static_cast<std::uint32_t>(alto),
                      std::vector<std::uint8_t>(std::size_t(ancho) * alto * 4, 0)};
    Window raiz = DefaultRootWindow(d);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, raiz, &a)) return fallo("sin acceso a la pantalla");
    // Only the part on the root window is read: the server refuses a rectangle that leaves it.
    long x0 = std::max<long>(x, 0), y0 = std::max<long>(y, 0);
    long x1 = std::min<long>(static_cast<long>(x) + ancho, a.width);
    long y1 = std::min<long>(static_cast<long>(y) + alto, a.height);
    // What lies off the screen stays opaque black.
    if (x1 - x0 != ancho || y1 - y0 != alto)
        for (std::size_t i = 3; i < im.rgba.size(); i += 4) im.rgba[i] = 255;
    if (x1 <= x0 || y1 <= y0) return im;
    XImage* xi = leer_compartida(d, raiz, static_cast<int>(x0), static_cast<int>(y0),
                                 static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
    const bool propia = xi == nullptr;
    if (propia) {
        HUBO_ERROR = false;
        xi = XGetImage(d, raiz, static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(x1 - x0),
                       static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
        XSync(d, False);
        if (!xi || HUBO_ERROR) {
            if (xi) XDestroyImage(xi);
            return fallo("no se pudo leer la captura");
        }
    }
    const Canal r = canal(xi->red_mask), gr = canal(xi->green_mask), b = canal(xi->blue_mask);
    const bool rapido = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst && r.desde == 16 && r.bits == 8 &&
                        gr.desde == 8 && gr.bits == 8 && b.desde == 0 && b.bits == 8;
    for (long fy = 0; fy < y1 - y0; ++fy) {
        const auto* fila = reinterpret_cast<const std::uint8_t*>(xi->data) + fy * xi->bytes_per_line;
        std::uint8_t* dst = &im.rgba[((fy + y0 - y) * ancho + (x0 - x)) * 4];
        const long n = x1 - x0;
        if (rapido) {
            // BGRX words to RGBA bytes, a whole pixel at a time.
            for (long i = 0; i < n; ++i) {
                std::uint32_t p;
                std::memcpy(&p, fila + i * 4, 4);
                std::uint32_t q = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
                std::memcpy(dst + i * 4, &q, 4);
            }
            continue;
        }
        const int bytes = xi->bits_per_pixel / 8;
        for (long i = 0; i < n; ++i) {
            unsigned long px = 0;
            const std::uint8_t* p = fila + i * bytes;
            if (xi->byte_order == LSBFirst)
                for (int k = bytes - 1; k >= 0; --k) px = (px << 8) | p[k];
            else
                for (int k = 0; k < bytes; ++k) px = (px << 8) | p[k];
            dst[i * 4] = a_8_bits(px, r);
            dst[i * 4 + 1] = a_8_bits(px, gr);
            dst[i * 4 + 2] = a_8_bits(px, b);
            dst[i * 4 + 3] = 255;
        }
    }
    if (propia) XDestroyImage(xi);
    return im;
}

Resultado<std::vector<std::uint8_t>> reducir_imagen(const imagen::Vista& im) {
    auto [w, h] = tamano_para_modelo(im.ancho, im.alto);
    if (w == im.ancho && h == im.alto) return imagen::a_jpeg(im, 85);
    return imagen::a_jpeg(imagen::redimensionar(im, w, h, imagen::Filtro::triangulo), 85);
}

Resultado<ImagenPreparada> preparar_imagen(const std::filesystem::path& ruta) {
    // Reduced while it is decoded, so a large picture need not lie whole in memory.
    auto leida = imagen::leer_reducida(ruta, tamano_para_modelo, imagen::Filtro::triangulo);
    if (!leida) return std::unexpected(leida.error());
    auto jpeg = imagen::a_jpeg(leida->imagen, 85);
    if (!jpeg) return std::unexpected(jpeg.error());
    return ImagenPreparada{std::move(*jpeg), leida->ancho, leida->alto};
}

}  // namespace kuvo::pantalla
