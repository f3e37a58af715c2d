/*
 * Asks GIO which program the desktop opens a file type or scheme with, and turns the icon of a
 * path or app into a PNG. The program lookup and the search for the GIcon run on the calling
 * thread. The GIcon is then handed to the GTK thread, where the icon theme gives its pixels, and
 * the caller gets them back to shrink and encode. Each step that finds nothing ends the call with
 * an empty optional or an error result.
 */
#include "sistema/apps.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "sistema/hilo_gtk.hpp"
#include "sistema/imagen.hpp"

namespace kuvo::apps {

namespace {

constexpr std::string_view APPS = "shell:AppsFolder\\";

// GIO getters may return null; null and empty text both become an absent value, so callers need
// one test only.
std::optional<std::string> texto_de(const char* s) {
    if (!s || !*s) return std::nullopt;
    return std::string(s);
}

// The pixels of an icon, read through the icon theme; runs on the GTK thread.
Resultado<imagen::Imagen> cargar_icono(GIcon* gicon, std::uint32_t lado) {
    // The default theme needs a screen. Without one, a theme of our own is created, and only that
    // one is released below, since the default theme belongs to GTK.
    GtkIconTheme* tema = gdk_screen_get_default() ? gtk_icon_theme_get_default() : nullptr;
    GtkIconTheme* propio = tema ? nullptr : gtk_icon_theme_new();
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(tema ? tema : propio, gicon, static_cast<gint>(lado),
                                                       static_cast<GtkIconLookupFlags>(0));
    GdkPixbuf* pb = nullptr;
    GError* e = nullptr;
    if (info) {
        pb = gtk_icon_info_load_icon(info, &e);
        g_object_unref(info);
    }
    if (propio) g_object_unref(propio);
    if (e) g_error_free(e);
    if (!pb) return fallo("no hay icono");
    // The result starts as a failure and is replaced only when the pixel layout is one the loop
    // can read: RGB, 8 bits per sample, 3 or 4 channels.
    Resultado<imagen::Imagen> r = fallo("icono ilegible");
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int n = gdk_pixbuf_get_n_channels(pb), paso = gdk_pixbuf_get_rowstride(pb);
    if (gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pb) == 8 &&
        (n == 3 || n == 4) && w > 0 && h > 0) {
        const bool alfa = gdk_pixbuf_get_has_alpha(pb) && n == 4;
        const guchar* px = gdk_pixbuf_read_pixels(pb);
        imagen::Imagen im{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                          std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Source rows are paso bytes apart, which can exceed w * n because of padding,
                // while the destination is packed at 4 bytes per pixel.
                const guchar* s = px + y * paso + x * n;
                std::uint8_t* d = &im.rgba[(std::size_t(y) * w + x) * 4];
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = alfa ? s[3] : 255;  // straight alpha already; none means opaque
            }
        r = std::move(im);
    }
    g_object_unref(pb);
    return r;
}

}  // namespace

std::optional<ProgramaPredeterminado> programa_predeterminado(std::string_view tipo) {
    if (tipo.empty()) return std::nullopt;
    GAppInfo* app = nullptr;
    const std::string t(tipo);
    if (t.front() == '.') {
        gboolean dudoso = FALSE;
        // The guess needs a file name, so ".pdf" is asked as "x.pdf"; with no data given, the name
        // alone decides.
        gchar* contenido = g_content_type_guess(("x" + t).c_str(), nullptr, 0, &dudoso);
        if (contenido && !g_content_type_is_unknown(contenido)) app = g_app_info_get_default_for_type(contenido, FALSE);
        g_free(contenido);
    } else {
        app = g_app_info_get_default_for_uri_scheme(t.c_str());
    }
    if (!app) return std::nullopt;
    ProgramaPredeterminado p;
    if (const char* exe = g_app_info_get_executable(app); exe && *exe) {
        if (gchar* en_path = g_find_program_in_path(exe)) {
            std::error_code ec;
            // Symbolic links are resolved, so a link on PATH gives the real binary. On failure
            // ruta stays empty and the id can still identify the program.
            auto canonica = std::filesystem::canonical(en_path, ec);
            if (!ec) p.ruta = canonica.string();
            g_free(en_path);
        }
    }
    p.id = texto_de(g_app_info_get_id(app));
    p.nombre = texto_de(g_app_info_get_display_name(app));
    g_object_unref(app);
    // A display name alone does not identify a program, so it counts as none.
    if (!p.ruta && !p.id) return std::nullopt;
    return p;
}

Resultado<std::vector<std::uint8_t>> icono(std::string_view nombre, std::uint32_t lado) {
    if (lado == 0) return fallo("icono ilegible");
    GIcon* gicon = nullptr;
    const std::string n(nombre);
    if (n.starts_with(APPS)) {
        std::string id = n.substr(APPS.size());
        GDesktopAppInfo* app = id.empty() ? nullptr : g_desktop_app_info_new(id.c_str());
        if (!app) return fallo("no existe la app " + id);
        // The icon belongs to the app entry, which is released next; the extra reference keeps it
        // alive until the job is done with it.
        if (GIcon* i = g_app_info_get_icon(G_APP_INFO(app))) gicon = G_ICON(g_object_ref(i));
        g_object_unref(app);
    } else {
        GFile* f = g_file_new_for_path(n.c_str());
        // The file must exist: the query fails for a missing path, and its message becomes the
        // returned error.
        GError* e = nullptr;
        GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, &e);
        g_object_unref(f);
        if (!info) {
            std::string m = e ? e->message : "no existe";
            if (e) g_error_free(e);
            return fallo(m);
        }
        if (GIcon* i = g_file_info_get_icon(info)) gicon = G_ICON(g_object_ref(i));
        g_object_unref(info);
    }
    if (!gicon) return fallo("no hay icono");
    // The icon goes with the job: a job dropped unrun still lets it go.
    auto im = sistema::en_hilo_gtk([icono = std::shared_ptr<GIcon>(gicon, g_object_unref), lado] {
        return cargar_icono(icono.get(), lado);
    }, Resultado<imagen::Imagen>(fallo("el icono tardó demasiado")));
    if (!im) return std::unexpected(im.error());
    // A theme may return a size other than the one asked. Only larger images are resized; a
    // 32-pixel icon asked at 48 stays at 32.
    if (im->ancho > lado || im->alto > lado) *im = imagen::redimensionar(*im, lado, lado, imagen::Filtro::lanczos3);
    return imagen::a_png(*im);
}

}  // namespace kuvo::apps
