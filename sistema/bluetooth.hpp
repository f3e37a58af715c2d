#pragma once
// Bluetooth over BlueZ on the system bus: the paired devices, a discovery of new ones, pairing with
// our own agent, and connecting the audio ones. Ids are texts of ours ending in the device address
// ("bluetooth-00:1a:7d:da:71:13"), looked up in our lists and never turned into object paths. Every
// call blocks, bounded in time: run them off the GTK thread.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "sistema/controles.hpp"

namespace kuvo::controles {

// What a BlueZ that does not answer is reported as.
inline constexpr std::string_view BLUEZ_NO_RESPONDE = "el servicio de Bluetooth no responde";

// The kind from a class of device's major class: "computer", "phone", "audio", "input", "other".
std::string tipo_bluetooth(std::uint32_t clase);
// "00:1a:7d:da:71:13" as a number; 0 when it is not an address.
std::uint64_t direccion_bluetooth(std::string_view texto);
// The name made of the id's address: the part after the last "-" upper-cased, ":" → "-";
// empty when that part holds no ":".
std::string nombre_por_direccion(std::string_view id);
// Sorts found devices by lower-cased name, stably.
void ordenar_encontrados(std::vector<DispositivoEncontrado>& lista);
// Sorts paired devices: connected first, then by lower-cased name, stably.
void ordenar_emparejados(std::vector<DispositivoBluetooth>& lista);

// The paired devices, sorted. Error: "el servicio de Bluetooth no responde" with BlueZ's own
// failure as its cause.
Resultado<std::vector<DispositivoBluetooth>> bluetooth_emparejados();
// Starts (after stopping any running one, and forgetting what it found) or stops the discovery.
Resultado<void> buscar_bluetooth(bool encender);
// What the discovery found, by name; never fails.
std::vector<DispositivoEncontrado> bluetooth_encontrados();
// Pairs a found device: true when paired, false when it asked for a PIN or passkey. Errors: "ya no
// está a la vista", "no se pudo emparejar ({})" with the D-Bus error name.
Resultado<bool> emparejar_bluetooth(std::string_view id, std::chrono::milliseconds plazo = std::chrono::seconds(60));
// Connects or disconnects a paired audio device: true when the service accepted it, false when the
// device has no audio profile. Errors: "no está emparejado", "el sistema no respondió".
Resultado<bool> conectar_bluetooth(std::string_view id, bool encender);

// ---- rfkill: a radio switched off below BlueZ (as GNOME's switch leaves it) ----

// Lifts Bluetooth's soft block: through GNOME's rfkill service where it runs, else by writing
// /dev/rfkill when the user may. True when one of them took the request.
bool desbloquear_bluetooth();
// Tests: another rfkill device.
void probar_rfkill_con(const std::filesystem::path& dispositivo);

}  // namespace kuvo::controles
