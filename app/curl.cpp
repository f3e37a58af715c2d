#include "app/curl.hpp"

#include <dlfcn.h>

#include <optional>
#include <type_traits>
#include <string>

#include "comun/diag.hpp"

namespace kuvo::curl {

namespace {

// The soname the headers were written for: any libcurl 7 or 8.
constexpr const char* SONAME = "libcurl.so.4";

std::optional<Biblioteca> abrir() {
    // Local: its names serve only this table.
    void* h = ::dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* por_que = ::dlerror();
        diag::linea("http", std::string("no se pudo abrir libcurl: ") + (por_que ? por_que : SONAME));
        return std::nullopt;
    }
    Biblioteca b{};
    bool completa = true;
    const auto resolver = [&](auto& f, const char* nombre) {
        f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(h, nombre));
        if (f == nullptr) {
            diag::linea("http", std::string("libcurl no tiene ") + nombre);
            completa = false;
        }
    };
    resolver(b.easy_init, "curl_easy_init");
    resolver(b.easy_cleanup, "curl_easy_cleanup");
    resolver(b.easy_reset, "curl_easy_reset");
    resolver(b.easy_setopt, "curl_easy_setopt");
    resolver(b.easy_getinfo, "curl_easy_getinfo");
    resolver(b.easy_perform, "curl_easy_perform");
    resolver(b.easy_strerror, "curl_easy_strerror");
    resolver(b.easy_escape, "curl_easy_escape");
    resolver(b.free, "curl_free");
    resolver(b.slist_append, "curl_slist_append");
    resolver(b.slist_free_all, "curl_slist_free_all");
    resolver(b.url, "curl_url");
    resolver(b.url_cleanup, "curl_url_cleanup");
    resolver(b.url_set, "curl_url_set");
    resolver(b.url_get, "curl_url_get");
    CURLcode (*global_init)(long) = nullptr;
    resolver(global_init, "curl_global_init");
    if (!completa) {
        ::dlclose(h);
        return std::nullopt;
    }
    // Once, before any handle, as the library asks; the static below makes it once per process.
    if (CURLcode r = global_init(CURL_GLOBAL_DEFAULT); r != CURLE_OK) {
        diag::linea("http", std::string("libcurl no se pudo preparar: ") + b.easy_strerror(r));
        ::dlclose(h);
        return std::nullopt;
    }
    // The handle stays open for the rest of the process: the table points into it.
    return b;
}

}  // namespace

const Biblioteca* biblioteca() {
    static const std::optional<Biblioteca> b = abrir();
    return b ? &*b : nullptr;
}

}  // namespace kuvo::curl
