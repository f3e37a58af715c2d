// The resource snapshot from Linux's own counters: /proc for the processor, memory, network,
// disks and uptime; /sys for frequencies, graphics cards and batteries; UPower for the battery
// when it runs.

#include <glib.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "plataforma/dbus.hpp"
#include "sistema/discos/unidades.hpp"
#include "sistema/recursos.hpp"
#include "sistema/registro.hpp"

namespace kuvo::recursos {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto PAUSA_DE_CEBADO = 500ms;
// Beyond this age the previous sample is replaced, because rates measured from it would average a
// long gap instead of showing the present load.
constexpr auto VIGENCIA_PREVIA = 5s;
// 512 MiB of video memory; a card with exactly this much already counts as dedicated.
constexpr std::uint64_t MEMORIA_DEDICADA = 536'870'912;

// Copies the stream until it ends instead of asking for the size, since files in /proc report a
// size of 0. A missing file gives an empty string. Callers must keep the result in a variable,
// because lineas and campos return views into it.
std::string leer_todo(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A missing, unreadable or blank file gives an empty string in each case, so callers need only one
// test. Trailing blanks are cut to let values be compared exactly, as with "up".
std::string primera_linea(const fs::path& ruta) {
    std::ifstream f(ruta);
    std::string s;
    if (!f || !std::getline(f, s)) return {};
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// A decimal number, or 0 when the text is not one (malformed counters read 0).
std::uint64_t natural(std::string_view s) {
    // The largest 64-bit value has 20 digits.
    if (s.empty() || s.size() > 20) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. 18446744073709551615 passes, because the first 19
        // digits equal (UINT64_MAX - 5) / 10; with a final 6 the quotient is one less and the
        // result is 0.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

std::uint64_t natural_de_archivo(const fs::path& ruta) { return natural(primera_linea(ruta)); }

// Runs of blanks count as one separator, so no field is empty and the positions match the kernel's
// columns however they are padded. The views are valid only while the line's text lives.
std::vector<std::string_view> campos(std::string_view linea) {
    std::vector<std::string_view> r;
    std::size_t i = 0;
    while (i < linea.size()) {
        while (i < linea.size() && (linea[i] == ' ' || linea[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < linea.size() && linea[j] != ' ' && linea[j] != '\t') ++j;
        if (j > i) r.push_back(linea.substr(i, j - i));
        i = j;
    }
    return r;
}

// A final newline adds no empty line, and a last line without one is still returned. The pieces
// are views into texto, which must outlive them.
std::vector<std::string_view> lineas(std::string_view texto) {
    std::vector<std::string_view> r;
    std::size_t i = 0;
    while (i < texto.size()) {
        std::size_t j = texto.find('\n', i);
        if (j == std::string_view::npos) j = texto.size();
        r.push_back(texto.substr(i, j - i));
        i = j + 1;
    }
    return r;
}

// Busy and total jiffies of one /proc/stat processor line.
struct Tiempos {
    std::uint64_t ocupado = 0;
    std::uint64_t total = 0;
};

Tiempos tiempos_de(const std::vector<std::string_view>& c) {
    // user nice system idle iowait irq softirq steal; guests are inside user already.
    std::uint64_t v[8] = {};
    // Field 0 is the label, so the counters start at 1; columns missing from a short line stay 0.
    // For "cpu 100 0 50 800 50 0 0 0" the total is 1000, idle and iowait make 850, and 150 is
    // busy.
    for (std::size_t i = 0; i < 8 && i + 1 < c.size(); ++i) v[i] = natural(c[i + 1]);
    std::uint64_t total = 0;
    for (auto x : v) total += x;
    const std::uint64_t inactivo = v[3] + v[4];
    return {total - std::min(total, inactivo), total};
}

struct Procesador {
    Tiempos total;
    std::vector<std::pair<std::uint64_t, Tiempos>> nucleos;  // by number
};

Procesador leer_procesador(const fs::path& raiz) {
    Procesador p;
    const std::string texto = leer_todo(raiz / "proc" / "stat");
    for (auto l : lineas(texto)) {
        if (!l.starts_with("cpu")) continue;
        auto c = campos(l);
        if (c.empty()) continue;
        // The line named just "cpu" adds up all processors; "cpu0", "cpu1" and so on are the
        // single ones.
        if (c[0] == "cpu") {
            p.total = tiempos_de(c);
        } else {
            std::string_view n = c[0].substr(3);
            if (n.empty() || n.find_first_not_of("0123456789") != std::string_view::npos) continue;
            p.nucleos.emplace_back(natural(n), tiempos_de(c));
        }
    }
    // Numbers can have gaps, since a processor that is offline has no line. That is why each entry
    // keeps its number and two samples are matched by it, not by position.
    std::sort(p.nucleos.begin(), p.nucleos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return p;
}

// Going from 150 busy of 1000 to 210 of 1200 gives 60 of 200, or 30 percent. When no time has
// passed or a counter went backwards the result is 0, which also avoids dividing by zero and
// unsigned wrap-around.
double porcentaje(const Tiempos& antes, const Tiempos& ahora) {
    if (ahora.total <= antes.total || ahora.ocupado < antes.ocupado) return 0;
    double v = 100.0 * static_cast<double>(ahora.ocupado - antes.ocupado) / static_cast<double>(ahora.total - antes.total);
    return std::clamp(v, 0.0, 100.0);
}

std::optional<double> ghz(const fs::path& raiz) {
    double suma = 0;
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(raiz / "sys" / "devices" / "system" / "cpu", ec), fin; !ec && it != fin;
         it.increment(ec)) {
        const std::string nombre = it->path().filename().string();
        // Keeps cpu0, cpu1 and the like, and passes over siblings such as cpufreq and cpuidle.
        if (!nombre.starts_with("cpu") || nombre.size() == 3 ||
            nombre.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        const std::uint64_t khz = natural_de_archivo(it->path() / "cpufreq" / "scaling_cur_freq");
        // A processor without a readable frequency is left out of the average instead of pulling
        // it down. The files give kHz, so 2,400,000 and 3,600,000 average to 3.0 GHz.
        if (khz == 0) continue;
        suma += static_cast<double>(khz);
        ++n;
    }
    if (n == 0) return std::nullopt;
    return suma / n / 1e6;
}

Ram leer_memoria(const fs::path& raiz) {
    std::uint64_t total = 0, disponible = 0;
    bool hay_disponible = false;
    const std::string texto = leer_todo(raiz / "proc" / "meminfo");
    for (auto l : lineas(texto)) {
        auto c = campos(l);
        if (c.size() < 2) continue;
        if (c[0] == "MemTotal:") total = natural(c[1]) * 1024;
        else if (c[0] == "MemAvailable:") disponible = natural(c[1]) * 1024, hay_disponible = true;
    }
    // Used memory is the total minus what the kernel calls available, so reclaimable cache does
    // not count as used. Without both figures the whole reading is zero. The file counts in units
    // of 1024 bytes: 16,000,000 in total and 12,000,000 available make 25 percent.
    if (total == 0 || !hay_disponible) return {};
    Ram r;
    r.total = total;
    r.usada = total - std::min(total, disponible);
    r.uso = static_cast<double>(r.usada) * 100.0 / static_cast<double>(total);
    return r;
}

// Received and sent bytes of the hardware interfaces that are up, and the busiest one's name.
struct Trafico {
    std::uint64_t recibido = 0;
    std::uint64_t enviado = 0;
    std::string nombre;
};

Trafico leer_red(const fs::path& raiz) {
    Trafico t;
    std::uint64_t mayor = 0;
    bool alguno = false;
    const std::string texto = leer_todo(raiz / "proc" / "net" / "dev");
    for (auto l : lineas(texto)) {
        auto dos_puntos = l.find(':');
        // The two heading lines have no colon and drop out here. The name is used below as part of
        // a path, so names with a slash and the dot entries are refused.
        if (dos_puntos == std::string_view::npos) continue;
        std::string_view nombre = l.substr(0, dos_puntos);
        while (!nombre.empty() && nombre.front() == ' ') nombre.remove_prefix(1);
        if (nombre.empty() || nombre.find('/') != std::string_view::npos || nombre == "." || nombre == "..") continue;
        auto c = campos(l.substr(dos_puntos + 1));
        if (c.size() < 9) continue;
        const fs::path clase = raiz / "sys" / "class" / "net" / std::string(nombre);
        std::error_code ec;
        // Loopback, bridges and tunnels have no device entry. Counting them would add the same
        // traffic twice, once there and once on the card that carries it.
        if (!fs::exists(clase / "device", ec) || primera_linea(clase / "operstate") != "up") continue;
        // After the colon, column 0 holds the bytes received and column 8 the bytes sent.
        const std::uint64_t rx = natural(c[0]), tx = natural(c[8]);
        t.recibido += rx;
        t.enviado += tx;
        // On a tie the later one.
        if (!alguno || rx + tx >= mayor) {
            // The busiest interface is chosen by its bytes since the counters began, not by its
            // current rate, so the name shown does not jump with every burst.
            mayor = rx + tx;
            alguno = true;
            std::string alias = primera_linea(clase / "ifalias");
            t.nombre = alias.empty() ? std::string(nombre) : alias;
        }
    }
    return t;
}

// Per whole physical disk: milliseconds spent doing I/O, sectors read and written.
struct Discos {
    std::map<std::string, std::uint64_t> ms_ocupado;
    std::uint64_t sectores_leidos = 0;
    std::uint64_t sectores_escritos = 0;
};

Discos leer_discos(const fs::path& raiz) {
    Discos d;
    const std::string texto = leer_todo(raiz / "proc" / "diskstats");
    for (auto l : lineas(texto)) {
        auto c = campos(l);
        if (c.size() < 13) continue;
        const std::string nombre(c[2]);
        if (nombre.find('/') != std::string::npos || nombre == "." || nombre == "..") continue;
        std::error_code ec;
        // Whole disks are in /sys/block; physical ones have a device behind them.
        if (!fs::exists(raiz / "sys" / "block" / nombre / "device", ec)) continue;
        // Column 12 is the time spent doing I/O, and columns 5 and 9 the sectors read and written.
        // Partitions were skipped above, because their traffic is already in the figures of the
        // whole disk.
        d.ms_ocupado[nombre] = natural(c[12]);
        d.sectores_leidos += natural(c[5]);
        d.sectores_escritos += natural(c[9]);
    }
    return d;
}

std::uint64_t leer_encendido(const fs::path& raiz) {
    const std::string linea = primera_linea(raiz / "proc" / "uptime");
    auto c = campos(linea);
    if (c.empty()) return 0;
    // Drops the fraction: "12345.67" gives 12345 seconds.
    std::string_view s = c[0].substr(0, c[0].find('.'));
    return natural(s);
}

struct Tarjeta {
    std::string nombre;
    fs::path dispositivo;
    std::string controlador;
};

// Looks the card up in the PCI name list. Maker lines start in the first column, models after one
// tab and subsystems after two, so the names begin at characters 6 and 7. Both codes must come
// without 0x and in the list's lower case. The second path is tried when the first is missing or
// lacks the maker; a known maker with an unknown model gives the maker alone.
std::string nombre_de_pci(const fs::path& raiz, std::string_view vendedor, std::string_view dispositivo) {
    for (const fs::path& ruta : {raiz / "usr/share/misc/pci.ids", raiz / "usr/share/hwdata/pci.ids"}) {
        std::ifstream f(ruta);
        if (!f) continue;
        std::string linea, marca;
        bool en_marca = false;
        while (std::getline(f, linea)) {
            if (linea.empty() || linea[0] == '#') continue;
            if (linea[0] != '\t') {
                // The next line without a tab starts another maker. Reading on could match the
                // same model code under the wrong one.
                if (en_marca) break;
                if (linea.size() > 6 && std::string_view(linea).substr(0, 4) == vendedor) {
                    en_marca = true;
                    marca = linea.substr(6);
                }
            } else if (en_marca && linea.size() > 7 && linea[1] != '\t' &&
                       std::string_view(linea).substr(1, 4) == dispositivo) {
                return marca + " " + linea.substr(7);
            }
        }
        if (en_marca) return marca;
    }
    return {};
}

// The graphics cards of the PCI bus, one per device; software and platform cards are skipped.
std::vector<Tarjeta> leer_tarjetas(const fs::path& raiz) {
    std::vector<std::pair<std::string, Tarjeta>> halladas;
    std::set<fs::path> vistos;
    std::error_code ec;
    for (fs::directory_iterator it(raiz / "sys" / "class" / "drm", ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = it->path().filename().string();
        // Keeps card0 and card1 but not connectors such as card0-HDMI-A-1.
        if (!nombre.starts_with("card") || nombre.size() == 4 ||
            nombre.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        std::error_code e2;
        const fs::path disp = fs::canonical(it->path() / "device", e2);
        if (e2 || fs::read_symlink(disp / "subsystem", e2).filename() != "pci" || e2) continue;
        // The resolved path identifies the device, so a second entry leading to the same hardware
        // is dropped.
        if (!vistos.insert(disp).second) continue;
        std::string controlador = fs::read_symlink(disp / "driver", e2).filename().string();
        if (e2) controlador.clear();
        auto sin_0x = [](std::string s) { return s.starts_with("0x") ? s.substr(2) : s; };
        std::string marca = sin_0x(primera_linea(disp / "vendor"));
        std::string modelo = sin_0x(primera_linea(disp / "device"));
        std::string nombre_tarjeta = nombre_de_pci(raiz, marca, modelo);
        // Falls back from the list's name to the driver's, and then to the entry's own, such as
        // card0.
        if (nombre_tarjeta.empty()) nombre_tarjeta = controlador.empty() ? nombre : controlador;
        halladas.push_back({nombre, {nombre_tarjeta, disp, controlador}});
    }
    std::sort(halladas.begin(), halladas.end(), [](const auto& a, const auto& b) {
        // Folder order is unspecified, and sorting as text would put card10 before card2, so the
        // numbers are compared.
        return natural(std::string_view(a.first).substr(4)) < natural(std::string_view(b.first).substr(4));
    });
    std::vector<Tarjeta> r;
    for (auto& [n, t] : halladas) r.push_back(std::move(t));
    return r;
}

Gpu medir_tarjeta(const Tarjeta& t) {
    Gpu g;
    g.nombre = t.nombre;
    // Only amdgpu publishes its load and memory; other drivers read 0.
    if (t.controlador != "amdgpu") return g;
    g.uso = std::clamp(static_cast<double>(natural_de_archivo(t.dispositivo / "gpu_busy_percent")), 0.0, 100.0);
    const std::uint64_t vram = natural_de_archivo(t.dispositivo / "mem_info_vram_total");
    // Below the threshold the figures come from GTT, the system memory the card can map: a
    // processor's graphics with 256 MiB set aside would otherwise look almost full all the time.
    g.dedicada = vram >= MEMORIA_DEDICADA;
    if (g.dedicada) {
        g.memoria_total = vram;
        g.memoria_usada = natural_de_archivo(t.dispositivo / "mem_info_vram_used");
    } else {
        g.memoria_total = natural_de_archivo(t.dispositivo / "mem_info_gtt_total");
        g.memoria_usada = natural_de_archivo(t.dispositivo / "mem_info_gtt_used");
    }
    return g;
}

// System batteries of sys/class/power_supply (not a mouse's or a phone's).
std::optional<Bateria> bateria_de_sys(const fs::path& raiz) {
    std::optional<Bateria> b;
    // Empty until a mains adapter is seen. One adapter that is online settles it as true, and a
    // later one that is offline does not undo that.
    std::optional<bool> en_red;
    std::error_code ec;
    for (fs::directory_iterator it(raiz / "sys" / "class" / "power_supply", ec), fin; !ec && it != fin;
         it.increment(ec)) {
        const fs::path p = it->path();
        const std::string tipo = primera_linea(p / "type");
        if (tipo == "Mains") {
            if (natural_de_archivo(p / "online") == 1) en_red = true;
            else if (!en_red) en_red = false;
            continue;
        }
        // The first usable battery is kept, but the loop goes on because a mains adapter may be
        // listed after it.
        if (tipo != "Battery" || primera_linea(p / "scope") == "Device" || b) continue;
        if (primera_linea(p / "present") == "0") continue;
        const std::string capacidad = primera_linea(p / "capacity");
        // natural gives 0 for text that is not a number, so a 0 is believed only when the file
        // really says "0".
        if (capacidad.empty() || natural(capacidad) > 100 || (natural(capacidad) == 0 && capacidad != "0")) continue;
        Bateria x;
        x.porcentaje = static_cast<std::uint8_t>(natural(capacidad));
        const std::string estado = primera_linea(p / "status");
        x.cargando = estado == "Charging";
        // "Full" and "Not charging" count as plugged in for now; a mains adapter, if there was
        // one, has the last word after the loop.
        x.enchufado = estado != "Discharging";
        // Minutes left from energy (or charge) over its rate, while discharging.
        if (estado == "Discharging") {
            std::uint64_t queda = natural_de_archivo(p / "energy_now"), ritmo = natural_de_archivo(p / "power_now");
            if (queda == 0 || ritmo == 0)
                queda = natural_de_archivo(p / "charge_now"), ritmo = natural_de_archivo(p / "current_now");
            // Stored energy over power gives hours, hence the 60: 30,000,000 µWh at 15,000,000 µW
            // leaves 120 minutes. The charge and current pair gives the same kind of ratio when
            // either energy file reads 0.
            if (queda > 0 && ritmo > 0) x.minutos = static_cast<std::uint32_t>(std::min<std::uint64_t>(queda * 60 / ritmo, UINT32_MAX));
        }
        b = x;
    }
    if (b && en_red) {
        b->enchufado = *en_red;
        if (*en_red) b->minutos.reset();
    }
    return b;
}

// Any failure gives nullopt, which sends the caller on to /sys. Each request is given a limit of
// 500 ms, so a service that does not respond delays the snapshot instead of blocking it.
std::optional<Bateria> bateria_de_upower() {
    namespace dbus = plataforma::dbus;
    auto c = dbus::conectar(dbus::Bus::sistema, 500ms);
    if (!c) return std::nullopt;
    const std::string servicio = "org.freedesktop.UPower";
    auto disp = dbus::propiedades(**c, {servicio, "/org/freedesktop/UPower/devices/DisplayDevice",
                                        "org.freedesktop.UPower.Device"}, 500ms);
    if (!disp) return std::nullopt;
    auto valor = [&](const char* n) -> dbus::Variante {
        auto it = disp->find(n);
        return it == disp->end() ? dbus::Variante() : it->second;
    };
    // Type 2 is a battery.
    if (valor("Type").entero() != 2 || !valor("IsPresent").booleano()) return std::nullopt;
    const double pct = valor("Percentage").real(-1);
    if (pct < 0 || pct > 100) return std::nullopt;
    auto en_bateria = dbus::propiedad(**c, {servicio, "/org/freedesktop/UPower", "org.freedesktop.UPower"},
                                      "OnBattery", 500ms);
    const long long estado = valor("State").entero();
    Bateria b;
    b.porcentaje = static_cast<std::uint8_t>(std::lround(pct));
    b.cargando = estado == 1;
    // If OnBattery could not be read, the state decides: 2 is discharging and 6 is waiting to
    // discharge, so neither counts as plugged in.
    b.enchufado = en_bateria ? !en_bateria->booleano() : estado != 2 && estado != 6;
    const long long segundos = valor("TimeToEmpty").entero();
    // UPower reports seconds and uses 0 for "unknown", which leaves the minutes empty; 5,400 gives
    // 90.
    if (!b.enchufado && segundos > 0) b.minutos = static_cast<std::uint32_t>(std::min<long long>(segundos / 60, UINT32_MAX));
    return b;
}

std::vector<Unidad> medir_unidades(const std::vector<std::string>& puntos) {
    std::vector<Unidad> r;
    for (const auto& p : puntos) {
        struct statvfs st{};
        if (::statvfs(p.c_str(), &st) != 0) continue;
        Unidad u;
        u.letra = p;
        // Block counts are in units of f_frsize, not f_bsize. The cast comes first so that the
        // product is computed in 64 bits. A mount point that cannot be queried was skipped above,
        // so the list may be shorter than puntos.
        u.total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
        u.libre = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
        r.push_back(std::move(u));
    }
    return r;
}

struct Muestra {
    Reloj::time_point cuando;
    Procesador cpu;
    Trafico red;
    Discos discos;
};

Muestra tomar_muestra(const Fuentes& f) {
    // Braces evaluate from left to right, so the clock is read just before the counters in each
    // sample and the interval between two samples matches their counters closely.
    return {f.reloj(), leer_procesador(f.raiz), leer_red(f.raiz), leer_discos(f.raiz)};
}

}  // namespace

// What Medidor keeps between calls. Cards and the processor name are read on the first snapshot
// and not again, so a card added later is not listed by the same Medidor.
struct Medidor::Estado {
    std::vector<Tarjeta> tarjetas;
    std::string procesador;
    std::optional<Muestra> previa;
};

Fuentes fuentes_del_sistema() {
    Fuentes f;
    f.raiz = "/";
    f.reloj = [] { return Reloj::now(); };
    f.dormir = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    f.unidades = [] { return discos::unidades_fijas("/"); };
    f.bateria_del_servicio = bateria_de_upower;
    return f;
}

Medidor::Medidor(Fuentes fuentes) : fuentes_(std::move(fuentes)) {}
// Defined here because the header only declares Estado, and unique_ptr needs the complete type to
// delete it.
Medidor::~Medidor() = default;

// The lock is held for the whole call, the priming pause included, because the previous sample is
// read at the start and replaced at the end. Callers at the same time take turns, and the later
// one measures from the earlier one's sample.
Recursos Medidor::instantanea() {
    std::lock_guard g(cerrojo_);
    const fs::path& raiz = fuentes_.raiz;
    if (!estado_) {
        estado_ = std::make_unique<Estado>();
        estado_->tarjetas = leer_tarjetas(raiz);
        estado_->procesador = raiz == "/" ? sistema::registro::leer_texto(sistema::registro::Raiz::maquina,
                                                                           sistema::registro::CLAVE_PROCESADOR,
                                                                           sistema::registro::VALOR_PROCESADOR)
                                                .value_or("")
                                          : sistema::registro::nombre_del_procesador(raiz);
    }
    auto& e = *estado_;
    // Rates need two samples: without a recent one, take it now and wait half a second.
    if (!e.previa || fuentes_.reloj() - e.previa->cuando > VIGENCIA_PREVIA) {
        e.previa = tomar_muestra(fuentes_);
        fuentes_.dormir(PAUSA_DE_CEBADO);
    }
    Muestra ahora = tomar_muestra(fuentes_);
    const Muestra& antes = *e.previa;
    // The floor of 50 ms prevents a division by zero and keeps two calls in quick succession from
    // showing enormous rates.
    const double dt = std::max(0.05, std::chrono::duration<double>(ahora.cuando - antes.cuando).count());

    Recursos r;
    r.cpu.nombre = e.procesador;
    r.cpu.uso = porcentaje(antes.cpu.total, ahora.cpu.total);
    r.cpu.ghz = ghz(raiz);
    r.cpu.hilos = ahora.cpu.nucleos.size();
    for (const auto& [n, t] : ahora.cpu.nucleos) {
        auto previo = std::find_if(antes.cpu.nucleos.begin(), antes.cpu.nucleos.end(),
                                   [&](const auto& x) { return x.first == n; });
        // A processor that was not in the previous sample, because it has just come online, has
        // nothing to compare with and reads 0.
        r.cpu.nucleos.push_back(previo == antes.cpu.nucleos.end() ? 0.0 : porcentaje(previo->second, t));
    }
    r.ram = leer_memoria(raiz);
    for (const auto& t : e.tarjetas) r.gpus.push_back(medir_tarjeta(t));

    // Totals can fall, for instance when an interface goes down and leaves the sum; the unsigned
    // difference would then wrap to a huge number, so the rate is 0 for that interval.
    auto ritmo = [&](std::uint64_t a, std::uint64_t b) { return b >= a ? static_cast<double>(b - a) / dt : 0.0; };
    r.red.nombre = ahora.red.nombre;
    r.red.bajada = ritmo(antes.red.recibido, ahora.red.recibido);
    r.red.subida = ritmo(antes.red.enviado, ahora.red.enviado);

    double ocupado = 0;
    int discos = 0;
    for (const auto& [nombre, ms] : ahora.discos.ms_ocupado) {
        auto previo = antes.discos.ms_ocupado.find(nombre);
        // A disk that has just appeared is left out of both the sum and the count, so it does not
        // dilute the average.
        if (previo == antes.discos.ms_ocupado.end()) continue;
        // Busy milliseconds over elapsed ones: 250 ms within 0.5 s is 50 percent. With a second,
        // idle disk the average below is 25.
        ocupado += ms >= previo->second ? static_cast<double>(ms - previo->second) / (dt * 1000.0) * 100.0 : 0.0;
        ++discos;
    }
    r.disco.activo = discos ? std::clamp(ocupado / discos, 0.0, 100.0) : 0.0;
    // The kernel counts sectors of 512 bytes whatever the disk's own size is: 2,048 sectors in 0.5
    // s make 2,097,152 bytes per second.
    r.disco.lectura = ritmo(antes.discos.sectores_leidos, ahora.discos.sectores_leidos) * 512;
    r.disco.escritura = ritmo(antes.discos.sectores_escritos, ahora.discos.sectores_escritos) * 512;
    if (fuentes_.unidades) r.disco.unidades = medir_unidades(fuentes_.unidades());

    r.bateria = fuentes_.bateria_del_servicio ? fuentes_.bateria_del_servicio() : std::nullopt;
    if (!r.bateria) r.bateria = bateria_de_sys(raiz);
    r.encendido = leer_encendido(raiz);
    // Has to stay last: antes is a reference into e.previa, and every rate above reads through it.
    e.previa = std::move(ahora);
    return r;
}

LecturaRapida Medidor::lectura_rapida() {
    // Uses its own lock and its own counters, so a light reading neither waits for the half-second
    // pause of a full snapshot nor shortens the interval that snapshot measures.
    std::lock_guard g(cerrojo_rapido_);
    LecturaRapida l;
    const Procesador p = leer_procesador(fuentes_.raiz);
    if (cpu_rapida_) l.cpu = porcentaje({cpu_rapida_->first, cpu_rapida_->second}, p.total);
    cpu_rapida_ = {p.total.ocupado, p.total.total};
    const Ram ram = leer_memoria(fuentes_.raiz);
    l.ram_total = ram.total;
    l.ram_usada = ram.usada;
    l.ram_uso = ram.uso;
    l.bateria = fuentes_.bateria_del_servicio ? fuentes_.bateria_del_servicio() : std::nullopt;
    if (!l.bateria) l.bateria = bateria_de_sys(fuentes_.raiz);
    return l;
}

namespace {
Medidor& medidor_del_sistema() {
    // Built on the first call, and C++ makes that safe between threads. Sharing one object lets
    // every caller benefit from the last sample and skip the priming pause when it is recent.
    static Medidor m(fuentes_del_sistema());
    return m;
}
}  // namespace

Recursos instantanea() { return medidor_del_sistema().instantanea(); }
LecturaRapida lectura_rapida() { return medidor_del_sistema().lectura_rapida(); }

}  // namespace kuvo::recursos
