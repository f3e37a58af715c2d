#pragma once
// The resources snapshot: processor, memory, graphics, network, disks, battery and uptime.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/comun/json.hpp"

namespace kuvo::recursos {

struct Cpu {
    std::string nombre;
    double uso = 0;             // percent
    std::optional<double> ghz;  // none when not measured
    std::uint64_t hilos = 0;    // logical processors
    std::vector<double> nucleos;  // percent per logical processor
};

struct Ram {
    std::uint64_t total = 0;  // bytes
    std::uint64_t usada = 0;  // bytes
    double uso = 0;           // percent
};

struct Gpu {
    std::string nombre;
    double uso = 0;  // percent
    std::uint64_t memoria_usada = 0;
    std::uint64_t memoria_total = 0;
    bool dedicada = false;
};

struct Red {
    std::string nombre;
    double bajada = 0;  // bytes per second
    double subida = 0;  // bytes per second
};

struct Unidad {
    std::string letra;
    std::uint64_t total = 0;  // bytes
    std::uint64_t libre = 0;  // bytes
};

struct Disco {
    double activo = 0;     // percent of time busy
    double lectura = 0;    // bytes per second
    double escritura = 0;  // bytes per second
    std::vector<Unidad> unidades;
};

struct Bateria {
    std::uint8_t porcentaje = 0;
    bool enchufado = false;
    bool cargando = false;
    std::optional<std::uint32_t> minutos;  // none without an estimate
};

struct Recursos {
    Cpu cpu;
    Ram ram;
    std::vector<Gpu> gpus;
    Red red;
    Disco disco;
    std::optional<Bateria> bateria;  // none without a readable battery
    std::uint64_t encendido = 0;     // seconds since the system started
};

// JSON forms; keys in the order the front end reads them, absent values and non-finite floats as null.
Json a_json(const Cpu& cpu);
Json a_json(const Ram& ram);
Json a_json(const Gpu& gpu);
Json a_json(const Red& red);
Json a_json(const Unidad& unidad);
Json a_json(const Disco& disco);
Json a_json(const Bateria& bateria);
Json a_json(const Recursos& recursos);

}  // namespace kuvo::recursos
