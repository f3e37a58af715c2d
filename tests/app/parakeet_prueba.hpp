#pragma once
// What the parakeet tests share: a small model table, a private base folder, a clock the test moves,
// and a capture of the diagnostic lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/parakeet/parakeet.hpp"

namespace kuvo::parakeet::prueba {

inline constexpr ArchivoDeModelo ARCHIVOS_VOZ[] = {
    {"encoder.int8.onnx", "repo-voz", "rev-voz", "encoder.int8.onnx", 70000},
    {"decoder.int8.onnx", "repo-voz", "rev-voz", "decoder.int8.onnx", 3000},
    {"joiner.int8.onnx", "repo-voz", "rev-voz", "joiner.int8.onnx", 1500},
    {"tokens.txt", "repo-voz", "rev-voz", "tokens.txt", 500},
};
inline constexpr ArchivoDeModelo ARCHIVOS_DIARIZADOR[] = {
    {"segmentation.int8.onnx", "repo-seg", "rev-seg", "model.int8.onnx", 2000},
    {"embedding.onnx", "repo-emb", "rev-emb", "campplus.onnx", 1000},
};
inline const Modelo MODELOS_DE_PRUEBA[] = {
    {MODELO_DE_VOZ, ARCHIVOS_VOZ},
    {DIARIZADOR, ARCHIVOS_DIARIZADOR},
};
inline constexpr std::uint64_t TOTAL_DE_PRUEBA = 70000 + 3000 + 1500 + 500 + 2000 + 1000;

// A monotonic clock that moves only when a test moves it.
struct RelojFalso {
    std::atomic<std::int64_t> ns{0};
    std::chrono::steady_clock::time_point ahora() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load()));
    }
    void poner(std::chrono::nanoseconds t) { ns.store(t.count()); }
    Reloj reloj() {
        return Reloj{
            .pared = [] { return std::chrono::system_clock::now(); },
            .monotono = [this] { return ahora(); },
        };
    }
};

inline RelojFalso& reloj_falso() {
    static RelojFalso r;
    return r;
}

// A fresh folder that the test owns and removes.
struct CarpetaTemporal {
    std::filesystem::path ruta;
    CarpetaTemporal() {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-parakeet-XXXXXX").string();
        ruta = ::mkdtemp(plantilla.data());
    }
    ~CarpetaTemporal() {
        std::error_code ec;
        std::filesystem::remove_all(ruta, ec);
    }
};

// Redirects standard error, where diagnostic lines go, into a file while it lives.
class CapturaDeErrores {
public:
    CapturaDeErrores() {
        std::fflush(stderr);
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-stderr-XXXXXX").string();
        fd_ = ::mkstemp(plantilla.data());
        ruta_ = plantilla;
        copia_ = ::dup(2);
        ::dup2(fd_, 2);
    }
    ~CapturaDeErrores() {
        restaurar();
        std::filesystem::remove(ruta_);
    }
    std::string texto() {
        restaurar();
        std::ifstream f(ruta_);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

private:
    void restaurar() {
        if (copia_ < 0) return;
        std::fflush(stderr);
        ::dup2(copia_, 2);
        ::close(copia_);
        ::close(fd_);
        copia_ = -1;
    }
    int fd_ = -1;
    int copia_ = -1;
    std::filesystem::path ruta_;
};

inline void escribir_archivo(const std::filesystem::path& ruta, const std::string& contenido) {
    std::filesystem::create_directories(ruta.parent_path());
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f << contenido;
}

inline std::string leer_archivo(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Waits up to `plazo` for the condition.
template <class F>
bool esperar(F&& condicion, std::chrono::milliseconds plazo = std::chrono::seconds(10)) {
    auto fin = std::chrono::steady_clock::now() + plazo;
    while (!condicion()) {
        if (std::chrono::steady_clock::now() > fin) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Puts the shared state back to a program's start, with the test table under a private base folder.
class BaseDeParakeet : public ::testing::Test {
protected:
    CarpetaTemporal carpeta;

    Entorno entorno_de_prueba() {
        Entorno e;
        e.modelos = MODELOS_DE_PRUEBA;
        e.base = carpeta.ruta;
        e.reloj = reloj_falso().reloj();
        e.pausa_de_inactividad = std::chrono::milliseconds(1);
        e.cargar = [](const ConfiguracionDelReconocedor&) { return std::shared_ptr<Reconocedor>(); };
        return e;
    }

    void SetUp() override {
        reloj_falso().poner(std::chrono::hours(1));
        poner_entorno(entorno_de_prueba());
        reiniciar();
    }

    void TearDown() override {
        // Idle threads end at their next check once the slot is empty.
        reiniciar();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        poner_entorno(Entorno{});
    }

    static void reiniciar() {
        {
            std::lock_guard b(DESCARGA.cerrojo);
            DESCARGA.estado = {};
        }
        CANCELAR.store(false);
        {
            std::lock_guard b(RECONOCEDOR.cerrojo);
            RECONOCEDOR.reconocedor.reset();
        }
        std::lock_guard b(ULTIMO_USO.cerrojo);
        ULTIMO_USO.instante.reset();
    }

    const Modelo& voz() { return MODELOS_DE_PRUEBA[0]; }
    const Modelo& diarizador() { return MODELOS_DE_PRUEBA[1]; }

    // Puts every file of the model in place with its exact size.
    void completar(const Modelo& m) {
        for (const auto& a : m.archivos)
            escribir_archivo(carpeta_del_modelo(m) / std::string(a.nombre), std::string(a.bytes, 'x'));
    }
};

}  // namespace kuvo::parakeet::prueba
