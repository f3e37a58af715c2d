#pragma once
// The resources snapshot: processor, memory, graphics, network, disks, battery and uptime.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comun/json.hpp"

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

// The light reading the panels derive the character's mood from.
struct LecturaRapida {
    double cpu = 0;  // percent
    std::uint64_t ram_total = 0;
    std::uint64_t ram_usada = 0;
    double ram_uso = 0;
    std::optional<Bateria> bateria;
};

// Where the readings come from. Tests give a fixture root (with proc/ and sys/ below it), a
// clock, a sleep, the drives and the battery service of their own.
struct Fuentes {
    std::filesystem::path raiz = "/";
    std::function<std::chrono::steady_clock::time_point()> reloj;
    std::function<void(std::chrono::milliseconds)> dormir;
    // Mount points of the fixed drives.
    std::function<std::vector<std::string>()> unidades;
    // UPower's display device when it is a present battery; none sends the reading to
    // sys/class/power_supply.
    std::function<std::optional<Bateria>()> bateria_del_servicio;
};
Fuentes fuentes_del_sistema();

// The counters kept between snapshots, and the adapter list and processor name read once.
class Medidor {
public:
    explicit Medidor(Fuentes fuentes);
    ~Medidor();
    // The whole snapshot. The first one (and one after more than 5 s without any) samples twice,
    // 500 ms apart; later ones measure the rates since the previous snapshot.
    Recursos instantanea();
    // Processor load since the previous light reading (0 the first time), memory and battery.
    LecturaRapida lectura_rapida();

    struct Estado;

private:
    Fuentes fuentes_;
    std::mutex cerrojo_;
    std::unique_ptr<Estado> estado_;
    std::mutex cerrojo_rapido_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> cpu_rapida_;  // busy, total
};

// On the machine's own sources, one process-wide measurer. Both block; call them from the
// blocking pool.
Recursos instantanea();
LecturaRapida lectura_rapida();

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
