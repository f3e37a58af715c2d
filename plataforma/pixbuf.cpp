/*
 * Feeds a whole picture through a gdk-pixbuf loader and returns null on empty, unknown or damaged
 * input.
 */
#include "plataforma/pixbuf.hpp"

namespace kuvo::plataforma {

GdkPixbuf* pixbuf_de(std::span<const std::uint8_t> bytes, const char* tipo) {
    if (bytes.empty()) return nullptr;
    GdkPixbufLoader* cargador = tipo ? gdk_pixbuf_loader_new_with_type(tipo, nullptr) : gdk_pixbuf_loader_new();
    if (!cargador) return nullptr;
    bool ok = gdk_pixbuf_loader_write(cargador, bytes.data(), bytes.size(), nullptr);
    // Closed even after a failed write: the loader insists on it.
    ok = gdk_pixbuf_loader_close(cargador, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(cargador) : nullptr;
    // The loader owns its pixbuf, so the caller's reference is taken before the loader is
    // released.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(cargador);
    return pixbuf;
}

}  // namespace kuvo::plataforma
