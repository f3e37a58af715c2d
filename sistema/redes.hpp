#pragma once
// Radios and Wi-Fi over NetworkManager (and BlueZ for the Bluetooth radio) on the system bus. The
// first Wi-Fi device is the WLAN interface; a network is "known" when a saved connection holds its
// SSID. Every call blocks, bounded in time: run them off the GTK thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "sistema/controles.hpp"

namespace kuvo::controles {

// One radio of the machine.
struct InfoRadio {
    std::string tipo;    // "wifi", "mobile", "bluetooth" or "other"
    std::string nombre;  // the interface or adapter name
    bool encendida = false;
};

// The current Wi-Fi connection.
struct EstadoWifi {
    std::string ssid;  // empty when none is known
    bool conectada = false;
    std::uint32_t senal = 0;  // 0-100; 0 when not connected
};

// Authentication algorithms, numbered as the security labels' table numbers them.
namespace algoritmo {
inline constexpr std::uint32_t ABIERTA = 1;  // open, or WEP when security is on
inline constexpr std::uint32_t COMPARTIDA = 2;
inline constexpr std::uint32_t WPA = 3;
inline constexpr std::uint32_t WPA_PSK = 4;
inline constexpr std::uint32_t RSNA = 6;
inline constexpr std::uint32_t RSNA_PSK = 7;
inline constexpr std::uint32_t WPA3 = 8;
inline constexpr std::uint32_t WPA3_SAE = 9;
inline constexpr std::uint32_t OWE = 10;
inline constexpr std::uint32_t WPA3_EMPRESA = 11;
}  // namespace algoritmo

// An access point as NetworkManager describes it.
struct PuntoDeAcceso {
    std::string ruta;  // object path
    std::string ssid;  // raw bytes
    std::uint32_t senal = 0;
    std::uint32_t flags = 0, wpa_flags = 0, rsn_flags = 0;
};

// Security enabled, and the algorithm, from an access point's flags.
std::pair<bool, std::uint32_t> seguridad(const PuntoDeAcceso& ap);
// The label shown for an algorithm: "Abierta", "WEP", "WPA", "WPA2", "WPA3", "Abierta mejorada" or
// "Protegida".
std::string etiqueta_seguridad(std::uint32_t algoritmo, bool segura);
// SSID bytes as UTF-8, invalid sequences replaced.
std::string ssid_como_texto(std::string_view bytes);
// Merges the entries of one name (strongest signal, connected if any is, the first known profile)
// and sorts them: connected first, then strongest first. Entries with an empty SSID are dropped.
std::vector<RedWifi> fusionar_redes(const std::vector<RedWifi>& entradas);

// The radios: Wi-Fi and mobile from NetworkManager (present when it has such a device), Bluetooth
// from BlueZ's first adapter. An error only when neither service answers.
Resultado<std::vector<InfoRadio>> radios();
// 0 off, 1 on, 2 no such radio or unreadable.
int radio_encendida(std::string_view tipo);
// Switches "wifi" or "bluetooth"; a Bluetooth radio held off by rfkill is unblocked first. Errors:
// "radio desconocida: {}", "no hay adaptador {}", "el gestor de redes no responde" (NetworkManager)
// and "el servicio de Bluetooth no responde" (BlueZ) when the service does not answer, and "el
// sistema no permitió cambiar la radio ({})" with the D-Bus error name.
Resultado<void> encender_radio(std::string_view tipo, bool encender);

// The WLAN interface: the object path of NetworkManager's first Wi-Fi device. Errors: "no hay
// servicio de Wi-Fi ({})" with the D-Bus error name, "este equipo no tiene Wi-Fi".
Resultado<std::string> abrir_wlan();
// Never fails: empty when unknown.
EstadoWifi estado_wifi();
// The visible networks, merged and sorted; a scan first (then 1.5 s) when asked. Error: the
// interface's, or "no se pudieron leer las redes ({})".
Resultado<std::vector<RedWifi>> redes_wifi(bool escanear);

// How long joining waits for the connection, and how often it looks.
struct PlazosWifi {
    std::chrono::milliseconds guardada{10000};  // a saved connection used without a password
    std::chrono::milliseconds nueva{15000};
    std::chrono::milliseconds paso{500};
};
// Joins a network and answers once NetworkManager reports this activation activated or failed,
// within the wait. A saved network given a key has that key put in its own profile (put back as it
// was when the key is refused); a new one gets a profile of its own (deleted when refused).
ResultadoWifi conectar_wifi(std::string_view ssid, const std::optional<std::string>& clave,
                            const PlazosWifi& plazos = {});
// Error: "no se pudo desconectar ({})".
Resultado<void> desconectar_wifi();
// Deletes the saved connections of the SSID. Error: "no se pudo olvidar la red ({})".
Resultado<void> olvidar_wifi(std::string_view ssid);

}  // namespace kuvo::controles
