/*
 * A test makes a Carpeta, writes its inputs under raiz() and hands those paths to the reader it
 * checks. The folder and its contents last as long as the Carpeta object, so it must outlive every
 * use of its paths. A failed assertion in escribir_zip() ends that function but only returns to
 * the test, which goes on running.
 */
#pragma once
// Files for the attachment tests: a private folder, plain files and zip archives built with libzip.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kuvo::prueba_adjunto {

namespace fs = std::filesystem;

class Carpeta {
public:
    Carpeta() {
        // mkdtemp() overwrites the X characters in place, so it needs this writable copy.
        std::string plantilla = (fs::temp_directory_path() / "kuvo-adjunto-XXXXXX").string();
        raiz_ = ::mkdtemp(plantilla.data());
    }
    ~Carpeta() {
        std::error_code ec;
        fs::remove_all(raiz_, ec);
    }
    const fs::path& raiz() const { return raiz_; }
    fs::path escribir(const std::string& nombre, std::string_view bytes) const {
        const fs::path p = raiz_ / nombre;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    fs::path raiz_;
};

struct Entrada {
    std::string nombre;
    std::string datos;
    std::int32_t metodo = ZIP_CM_DEFLATE;
    std::uint16_t cifrado = ZIP_EM_NONE;
};

// A zip archive of these entries, in order.
inline void escribir_zip(const fs::path& ruta, const std::vector<Entrada>& entradas) {
    int error = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entradas) {
        // The final 0 leaves the bytes with the caller, and libzip reads them only in zip_close(),
        // so entradas must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(z, e.datos.data(), e.datos.size(), 0);
        const zip_int64_t i = zip_file_add(z, e.nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(i), e.metodo, 0), 0);
        if (e.cifrado != ZIP_EM_NONE) {
            ASSERT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), e.cifrado, "secreto"), 0);
        }
    }
    ASSERT_EQ(zip_close(z), 0);
}

}  // namespace kuvo::prueba_adjunto
