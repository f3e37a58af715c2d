#pragma once
// A fresh private folder per test, removed at the end, and a database opened in it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "sistema/datos/datos.hpp"

namespace kuvo::datos::prueba {

struct CarpetaTemporal {
    std::filesystem::path ruta;

    CarpetaTemporal() {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-datos-XXXXXX").string();
        if (char* hecha = ::mkdtemp(plantilla.data())) ruta = hecha;
    }
    ~CarpetaTemporal() {
        std::error_code ec;
        if (!ruta.empty()) std::filesystem::remove_all(ruta, ec);
    }
    CarpetaTemporal(const CarpetaTemporal&) = delete;
    CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
};

// A database file in its own temporary folder.
class ConBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(carpeta.ruta.empty());
        auto abierta = abrir_archivo(archivo());
        ASSERT_TRUE(abierta) << abierta.error().mensaje;
        d = *abierta;
    }
    std::filesystem::path archivo() const { return carpeta.ruta / "kuvo.db"; }

    CarpetaTemporal carpeta;
    std::shared_ptr<Datos> d;
};

// The same, with the program's data folder (KUVO_HOME) inside that folder for the test.
class ConCarpetaDeDatos : public ConBase {
protected:
    void SetUp() override {
        ConBase::SetUp();
        if (const char* v = std::getenv("KUVO_HOME")) antes_ = v;
        ::setenv("KUVO_HOME", (carpeta.ruta / "datos").c_str(), 1);
    }
    void TearDown() override {
        if (antes_) ::setenv("KUVO_HOME", antes_->c_str(), 1);
        else ::unsetenv("KUVO_HOME");
    }

private:
    std::optional<std::string> antes_;
};

}  // namespace kuvo::datos::prueba
