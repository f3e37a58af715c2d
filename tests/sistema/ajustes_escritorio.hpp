#pragma once
// GNOME's settings for tests: the installed schemas plus the night light's two keys compiled into
// a folder of the test's own, all over a private in-memory backend.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sistema/gsettings.hpp"

namespace kuvo::prueba {

class AjustesEnMemoria {
public:
    // With `luz_nocturna` false the colour plugin's schema is left out, as outside GNOME.
    explicit AjustesEnMemoria(bool luz_nocturna = true) {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-esquemas-XXXXXX").string();
        if (char* c = ::mkdtemp(plantilla.data())) carpeta_ = c;
        if (luz_nocturna) {
            std::ofstream(carpeta_ / "org.gnome.settings-daemon.plugins.color.gschema.xml") << R"(<schemalist>
  <schema id="org.gnome.settings-daemon.plugins.color" path="/org/gnome/settings-daemon/plugins/color/">
    <key name="night-light-enabled" type="b"><default>false</default></key>
    <key name="night-light-temperature" type="u"><default>2700</default></key>
  </schema>
</schemalist>
)";
        }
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
    std::filesystem::path carpeta_;
    bool compilado_ = false;
};

}  // namespace kuvo::prueba
