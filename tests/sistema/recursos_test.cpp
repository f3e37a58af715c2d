/*
 * Measures a made-up machine: a temporary folder plays the root of proc, sys and usr, and lambdas
 * replace the clock, the sleep, the volume list and the battery service. Counters are written with
 * chosen differences, so the expected shares and rates follow by arithmetic. The clock moves only
 * when a test or the replaced sleep adds to it, and counters change only when their files are
 * rewritten, so a test has to step both before it asks for a later snapshot. The last test leaves
 * the folder aside and reads UPower's display device from a mock on a private bus.
 */
#include "sistema/recursos.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/sistema/bus_privado.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::recursos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates the parent folders first, since an ofstream does not, and replaces what the file held;
// lectura depends on that to turn one reading into the next.
void escribir(const fs::path& p, const std::string& texto) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << texto;
}

// A machine in files: two readings of its counters, 500 ms apart, and a third 2 s later.
class MaquinaDePrueba : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path& r = t.ruta;
        escribir(r / "proc/cpuinfo", "processor\t: 0\nmodel name\t: CPU de Prueba 3000\n");
        // Used memory comes from MemAvailable: (16000000 - 4000000) kB * 1024 = 12288000000 bytes,
        // 75 %. Taking MemFree by mistake would give almost 100 %.
        escribir(r / "proc/meminfo", "MemTotal:       16000000 kB\nMemFree: 1 kB\nMemAvailable:    4000000 kB\n");
        escribir(r / "proc/uptime", "12345.67 99999.00\n");
        // The expected clock is the mean, (2000000 + 3000000) / 2 kHz = 2.5 GHz. The thread count
        // of 3 comes from proc/stat, not from these two folders.
        for (auto [cpu, khz] : {std::pair{"cpu0", "2000000"}, {"cpu1", "3000000"}})
            escribir(r / "sys/devices/system/cpu" / cpu / "cpufreq/scaling_cur_freq", std::string(khz) + "\n");
        // A folder that starts with cpu but is no core.
        escribir(r / "sys/devices/system/cpu/cpufreq/policy0/x", "");
        // The network: eth0 counts, lo and a down Wi-Fi do not.
        escribir(r / "sys/class/net/eth0/operstate", "up\n");
        escribir(r / "sys/class/net/eth0/ifalias", "Cable\n");
        fs::create_directories(r / "sys/class/net/eth0/device");
        escribir(r / "sys/class/net/wlan0/operstate", "down\n");
        fs::create_directories(r / "sys/class/net/wlan0/device");
        escribir(r / "sys/class/net/lo/operstate", "unknown\n");
        // Disks: sda counts; its partition and a loop device do not.
        fs::create_directories(r / "sys/block/sda/device");
        fs::create_directories(r / "sys/block/loop0");
        // One graphics card seen three times (card, connector, second node) and a platform one.
        const fs::path pci = r / "sys/devices/pci0000:00/0000:03:00.0";
        escribir(pci / "vendor", "0x1002\n");
        escribir(pci / "device", "0x73bf\n");
        escribir(pci / "gpu_busy_percent", "37\n");
        escribir(pci / "mem_info_vram_total", "8589934592\n");
        escribir(pci / "mem_info_vram_used", "1073741824\n");
        fs::create_directories(r / "sys/bus/pci");
        fs::create_directories(r / "sys/bus/platform");
        fs::create_directories(r / "sys/drivers/amdgpu");
        // In sysfs a device's bus and driver are links whose target's last component is the name,
        // hence links to folders called pci and amdgpu instead of text files.
        fs::create_directory_symlink(r / "sys/bus/pci", pci / "subsystem");
        fs::create_directory_symlink(r / "sys/drivers/amdgpu", pci / "driver");
        const fs::path plataforma = r / "sys/devices/platform/simple-framebuffer.0";
        fs::create_directories(plataforma);
        fs::create_directory_symlink(r / "sys/bus/platform", plataforma / "subsystem");
        fs::create_directories(r / "sys/class/drm");
        fs::create_directories(r / "sys/class/drm/card0-DP-1");
        // card0 and card1 share one target, which counts once, and card2 leads to the platform
        // device, which does not count: three cards, one GPU.
        for (auto [tarjeta, destino] : {std::pair{"card0", pci}, {"card1", pci}, {"card2", plataforma}}) {
            fs::create_directories(r / "sys/class/drm" / tarjeta);
            fs::create_directory_symlink(destino, r / "sys/class/drm" / tarjeta / "device");
        }
        escribir(r / "usr/share/misc/pci.ids",
                 "# lista\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73bf  Navi 21 [Radeon RX 6800]\n"
                 "10de  NVIDIA Corporation\n");
        // A system battery discharging, a mouse's battery, mains off.
        escribir(r / "sys/class/power_supply/BAT0/type", "Battery\n");
        escribir(r / "sys/class/power_supply/BAT0/capacity", "81\n");
        escribir(r / "sys/class/power_supply/BAT0/status", "Discharging\n");
        // Time left is energy over power: 30000000 / 10000000 = 3 h, the 180 minutes expected
        // below.
        escribir(r / "sys/class/power_supply/BAT0/energy_now", "30000000\n");
        escribir(r / "sys/class/power_supply/BAT0/power_now", "10000000\n");
        escribir(r / "sys/class/power_supply/hidpp_battery_0/type", "Battery\n");
        escribir(r / "sys/class/power_supply/hidpp_battery_0/scope", "Device\n");
        escribir(r / "sys/class/power_supply/hidpp_battery_0/capacity", "5\n");
        escribir(r / "sys/class/power_supply/AC/type", "Mains\n");
        escribir(r / "sys/class/power_supply/AC/online", "0\n");
        lectura(0);

        fuentes.raiz = r;
        fuentes.reloj = [this] { return reloj; };
        // Does not wait: it notes the length, moves the clock by it and puts reading 1 in place,
        // so a snapshot that primes itself finds new counters and a matching lapse. The lambda
        // holds this, so a Medidor using it must not outlive the fixture; each one is a local of
        // its test.
        fuentes.dormir = [this](std::chrono::milliseconds ms) {
            dormidas.push_back(ms);
            reloj += ms;
            lectura(1);
        };
        // The missing path must be left out of the list. The other is a real folder, so its sizes
        // depend on the disk and only their bounds are checked.
        fuentes.unidades = [this] { return std::vector<std::string>{t.ruta.string(), "/no/existe"}; };
        // With no answer from the service, the battery has to come from the power_supply files.
        fuentes.bateria_del_servicio = [] { return std::optional<Bateria>(); };
    }

    // Reading n of the counters.
    void lectura(int n) {
        const fs::path& r = t.ruta;
        const std::uint64_t k = static_cast<std::uint64_t>(n);
        // Per reading: each core busy 50 of 100 more jiffies in reading 1, 25 of 100 in reading 2.
        const std::uint64_t ocupado = n == 0 ? 100 : n == 1 ? 150 : 175;
        const std::uint64_t total = 500 + 100 * k;
        // Idle takes what busy time and the fixed 10 of iowait leave, so the fields add up to tot.
        // cpu0 goes from 100 busy and 390 idle to 150 and 440: 50 of 100 jiffies.
        auto linea = [&](const std::string& nombre, std::uint64_t o, std::uint64_t tot) {
            // user nice system idle iowait irq softirq steal guest guest_nice
            return nombre + " " + std::to_string(o) + " 0 0 " + std::to_string(tot - o - 10) + " 10 0 0 0 0 0\n";
        };
        // cpu10 comes before cpu2 so that only a numeric sort gives the expected order. cpu2 is
        // busy for all 100 jiffies of reading 1, but the cpu line leaves that extra out: a total
        // of 50 % shows that it is read from that line, since the mean of the cores would be 66.7
        // %.
        escribir(r / "proc/stat", linea("cpu ", 3 * ocupado, 3 * total) + linea("cpu0", ocupado, total) +
                                      linea("cpu10", ocupado, total) + linea("cpu2", n == 0 ? 100 : 200, total) +
                                      "intr 1 2 3\nctxt 99\n");
        escribir(r / "proc/net/dev",
                 "Inter-|   Receive    |  Transmit\n face |bytes packets|bytes packets\n"
                 "    lo: 999999 1 0 0 0 0 0 0 999999 1 0 0 0 0 0 0\n"
                 "  eth0: " + std::to_string(1000 + 500 * k) + " 1 0 0 0 0 0 0 " +
                     std::to_string(n == 2 ? 100 : 2000 + 100 * k) + " 1 0 0 0 0 0 0\n"
                 " wlan0: 77777 1 0 0 0 0 0 0 77777 1 0 0 0 0 0 0\n"
                 "garbage line\n");
        // Per reading sda adds 1000 sectors read, 2000 written and 250 ms of activity. Over 500 ms
        // that is 1024000 bytes/s read, twice that written, and 50 % active.
        escribir(r / "proc/diskstats",
                 "   8       0 sda 1 0 " + std::to_string(2000 + 1000 * k) + " 0 1 0 " + std::to_string(4000 + 2000 * k) +
                     " 0 0 " + std::to_string(300 + 250 * k) + " 0\n"
                 "   8       1 sda1 1 0 999999 0 1 0 999999 0 0 999999 0\n"
                 "   7       0 loop0 1 0 999999 0 1 0 999999 0 0 999999 0\n");
    }

    datos::prueba::CarpetaTemporal t;
    Fuentes fuentes;
    std::chrono::steady_clock::time_point reloj = std::chrono::steady_clock::time_point(100s);
    // One entry per sleep, so its size tells how many snapshots had to prime.
    std::vector<std::chrono::milliseconds> dormidas;
};

TEST_F(MaquinaDePrueba, InstantaneaDeDosLecturas) {
    Medidor m(fuentes);
    Recursos r = m.instantanea();
    EXPECT_EQ(dormidas, (std::vector<std::chrono::milliseconds>{500ms}));
    EXPECT_EQ(r.cpu.nombre, "CPU de Prueba 3000");
    EXPECT_DOUBLE_EQ(r.cpu.uso, 50);
    ASSERT_TRUE(r.cpu.ghz);
    EXPECT_DOUBLE_EQ(*r.cpu.ghz, 2.5);
    EXPECT_EQ(r.cpu.hilos, 3u);
    EXPECT_EQ(r.cpu.nucleos, (std::vector<double>{50, 100, 50}));  // cpu0, cpu2, cpu10
    EXPECT_EQ(r.ram.total, 16'384'000'000u);
    EXPECT_EQ(r.ram.usada, 12'288'000'000u);
    EXPECT_DOUBLE_EQ(r.ram.uso, 75);
    ASSERT_EQ(r.gpus.size(), 1u);
    EXPECT_EQ(json::escribir(a_json(r.gpus[0])),
              R"({"nombre":"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800]","uso":37.0,)"
              R"("memoria_usada":1073741824,"memoria_total":8589934592,"dedicada":true})");
    EXPECT_EQ(json::escribir(a_json(r.red)), R"({"nombre":"Cable","bajada":1000.0,"subida":200.0})");
    EXPECT_DOUBLE_EQ(r.disco.activo, 50);
    EXPECT_DOUBLE_EQ(r.disco.lectura, 1000.0 * 512 / 0.5);
    EXPECT_DOUBLE_EQ(r.disco.escritura, 2000.0 * 512 / 0.5);
    ASSERT_EQ(r.disco.unidades.size(), 1u);
    EXPECT_EQ(r.disco.unidades[0].letra, t.ruta.string());
    EXPECT_GT(r.disco.unidades[0].total, 0u);
    EXPECT_LE(r.disco.unidades[0].libre, r.disco.unidades[0].total);
    ASSERT_TRUE(r.bateria);
    EXPECT_EQ(json::escribir(a_json(*r.bateria)), R"({"porcentaje":81,"enchufado":false,"cargando":false,"minutos":180})");
    EXPECT_EQ(r.encendido, 12345u);

    // Within 5 s: no priming, rates over the 2 s between; a counter that went back reads 0.
    reloj += 2s;
    lectura(2);
    Recursos s = m.instantanea();
    EXPECT_EQ(dormidas.size(), 1u);
    EXPECT_DOUBLE_EQ(s.cpu.uso, 25);
    // (2000 - 1500) bytes / 2 s = 250. The sent counter fell from 2100 to 100, as after a reset.
    EXPECT_DOUBLE_EQ(s.red.bajada, 250);
    EXPECT_DOUBLE_EQ(s.red.subida, 0);
    // After more than 5 s it primes again.
    reloj += 6s;
    // The sleep writes reading 1 over reading 2, so the counters run backwards here and only the
    // number of sleeps is checked.
    m.instantanea();
    EXPECT_EQ(dormidas.size(), 2u);
}

TEST_F(MaquinaDePrueba, LineasRotasLeenCero) {
    escribir(t.ruta / "proc/stat", "cpu  x y z\ncpuX 1 2 3\n");
    escribir(t.ruta / "proc/meminfo", "MemTotal: mucho kB\n");
    escribir(t.ruta / "proc/uptime", "\n");
    escribir(t.ruta / "sys/class/power_supply/BAT0/capacity", "255\n");
    // Must not call lectura, which would write a good proc/stat over the broken one. The clock
    // stays still too, so a rate divided by the lapse would be 0 / 0; the search for nan below
    // covers that.
    fuentes.dormir = [](std::chrono::milliseconds) {};
    Medidor m(fuentes);
    Recursos r = m.instantanea();
    EXPECT_EQ(r.cpu.uso, 0);
    EXPECT_EQ(r.cpu.hilos, 0u);
    EXPECT_EQ(r.ram.total, 0u);
    EXPECT_EQ(r.encendido, 0u);
    EXPECT_FALSE(r.bateria);
    EXPECT_EQ(json::escribir(a_json(r)).find("nan"), std::string::npos);
}

TEST_F(MaquinaDePrueba, LecturaRapida) {
    Medidor m(fuentes);
    LecturaRapida a = m.lectura_rapida();
    EXPECT_EQ(a.cpu, 0);  // the first has nothing to compare with
    EXPECT_EQ(a.ram_usada, 12'288'000'000u);
    // The clock is not moved: CPU use is a ratio of jiffies, 50 of 100, and needs no lapse.
    lectura(1);
    LecturaRapida b = m.lectura_rapida();
    EXPECT_DOUBLE_EQ(b.cpu, 50);
    ASSERT_TRUE(b.bateria);
    EXPECT_EQ(b.bateria->porcentaje, 81);
}

TEST(RecursosUpower, LaBateriaDelDispositivoDePantalla) {
    prueba::BusPrivado bus;
    ASSERT_TRUE(bus.listo());
    ASSERT_TRUE(bus.plantilla("upower", "org.freedesktop.UPower"));
    auto leer = fuentes_del_sistema().bateria_del_servicio;
    EXPECT_FALSE(leer());  // no battery yet
    // Plugged in is the opposite of the service's OnBattery, while charging comes from the display
    // device's state, so both are set. A failed ASSERT leaves only the lambda, not the test.
    auto preparar = [&](std::uint32_t estado, bool en_bateria) {
        // g_variant_new reads its arguments by the format letters, so each x needs a true 64-bit
        // value, hence the gint64 casts.
        auto r = bus.llamar("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                            "SetupDisplayDevice",
                            g_variant_new("(uuddddxxbsu)", 2u, estado, 42.4, 10.0, 20.0, 5.0, gint64(5400), gint64(0),
                                          TRUE, "", 1u));
        ASSERT_TRUE(r) << r.error().mensaje;
        auto p = bus.llamar("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties",
                            "Set",
                            g_variant_new("(ssv)", "org.freedesktop.UPower", "OnBattery",
                                          g_variant_new_boolean(en_bateria)));
        ASSERT_TRUE(p) << p.error().mensaje;
    };
    preparar(2, true);
    auto b = leer();
    ASSERT_TRUE(b);
    EXPECT_EQ(json::escribir(a_json(*b)), R"({"porcentaje":42,"enchufado":false,"cargando":false,"minutos":90})");
    // While charging, the time that counts is the one to full. It is 0, so minutes is null
    // although 5400 s to empty are still set.
    preparar(1, false);
    b = leer();
    ASSERT_TRUE(b);
    EXPECT_EQ(json::escribir(a_json(*b)), R"({"porcentaje":42,"enchufado":true,"cargando":true,"minutos":null})");
}

}  // namespace
}  // namespace kuvo::recursos
