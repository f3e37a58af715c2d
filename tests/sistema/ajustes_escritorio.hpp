#pragma once
// Desktop settings for tests: the installed schemas plus the ones a test machine lacks (GNOME's
// night light, Cinnamon's and MATE's background and interface) compiled into a folder of the test's
// own, all over a private in-memory backend; the desktop in use, named for the test's scope; and
// the desktops' own services as templates of ours (tests/sistema/plantillas) on the session bus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <string>

#include "sistema/gsettings.hpp"
#include "tests/plataforma/dbusmock.hpp"

namespace kuvo::prueba {

// An environment variable set (or, with none, removed) for the scope, then put back as it was.
class Variable {
public:
    Variable(const char* nombre, std::optional<std::string> valor) : nombre_(nombre) {
        if (const char* v = std::getenv(nombre)) antes_ = v;
        if (valor) ::setenv(nombre, valor->c_str(), 1);
        else ::unsetenv(nombre);
    }
    ~Variable() {
        if (antes_) ::setenv(nombre_, antes_->c_str(), 1);
        else ::unsetenv(nombre_);
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const char* nombre_;
    std::optional<std::string> antes_;
};

// The desktop in use for the scope, as XDG_CURRENT_DESKTOP names it ("" for none).
struct EscritorioEnUso : Variable {
    explicit EscritorioEnUso(std::string nombre) : Variable("XDG_CURRENT_DESKTOP", std::move(nombre)) {}
};

// One of our templates on the private session bus, `parametros` as its JSON parameters.
inline std::unique_ptr<pruebas::Simulacro> servicio_de_sesion(const char* nombre, const char* plantilla,
                                                              const std::string& parametros = "{}") {
    auto s = std::make_unique<pruebas::Simulacro>(
        plataforma::dbus::Bus::sesion, nombre,
        std::vector<std::string>{"--template", std::string(KUVO_RAIZ) + "/tests/sistema/plantillas/" + plantilla,
                                 "--parameters", parametros});
    EXPECT_TRUE(s->listo()) << plantilla;
    return s;
}

class AjustesEnMemoria {
public:
    // With `luz_nocturna` false the colour plugin's schema is left out.
    explicit AjustesEnMemoria(bool luz_nocturna = true) {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-esquemas-XXXXXX").string();
        if (char* c = ::mkdtemp(plantilla.data())) carpeta_ = c;
        if (luz_nocturna) {
            esquema("org.gnome.settings-daemon.plugins.color", R"(
    <key name="night-light-enabled" type="b"><default>false</default></key>
    <key name="night-light-temperature" type="u"><default>2700</default></key>)");
        }
        const char* fondo = R"(
    <key name="picture-uri" type="s"><default>''</default></key>
    <key name="picture-options" type="s"><default>'zoom'</default></key>)";
        esquema("org.cinnamon.desktop.background", fondo);
        esquema("org.cinnamon.desktop.interface", R"(
    <key name="gtk-theme" type="s"><default>'Mint-Y'</default></key>)");
        esquema("org.mate.background", R"(
    <key name="picture-filename" type="s"><default>''</default></key>
    <key name="picture-options" type="s"><default>'none'</default></key>)");
        esquema("org.mate.interface", R"(
    <key name="gtk-theme" type="s"><default>'Menta'</default></key>)");
        std::string orden = "glib-compile-schemas '" + carpeta_.string() + "'";
        compilado_ = std::system(orden.c_str()) == 0;
        sistema::gsettings::usar_para_pruebas(carpeta_, true);
    }
    ~AjustesEnMemoria() {
        sistema::gsettings::restablecer();
        std::error_code ec;
        std::filesystem::remove_all(carpeta_, ec);
    }
    bool listo() const { return compilado_; }

private:
    void esquema(const std::string& id, const std::string& claves) {
        std::string ruta = "/";
        for (char c : id) ruta += c == '.' ? '/' : c;
        std::ofstream(carpeta_ / (id + ".gschema.xml"))
            << "<schemalist>\n  <schema id=\"" << id << "\" path=\"" << ruta << "/\">" << claves
            << "\n  </schema>\n</schemalist>\n";
    }

    std::filesystem::path carpeta_;
    bool compilado_ = false;
};

}  // namespace kuvo::prueba
