#include "sistema/controles.hpp"

namespace kuvo::controles {

Json a_json(EstadoMusica estado) {
    switch (estado) {
        case EstadoMusica::nada:
            return "nada";
        case EstadoMusica::musica:
            return "musica";
        case EstadoMusica::video:
            break;
    }
    return "video";
}

Json a_json(ResultadoWifi resultado) {
    switch (resultado) {
        case ResultadoWifi::ok:
            return "ok";
        case ResultadoWifi::needs_password:
            return "needs_password";
        case ResultadoWifi::wrong_password:
            return "wrong_password";
        case ResultadoWifi::not_found:
            return "not_found";
        case ResultadoWifi::enterprise:
            return "enterprise";
        case ResultadoWifi::failed:
            break;
    }
    return "failed";
}

Json a_json(const RedWifi& red) {
    Json o = Json::object();
    o["ssid"] = red.ssid;
    o["signal"] = red.signal;
    o["secure"] = red.secure;
    o["auth"] = red.auth;
    o["known"] = red.known;
    o["connected"] = red.connected;
    return o;
}

Json a_json(const DispositivoBluetooth& dispositivo) {
    Json o = Json::object();
    o["id"] = dispositivo.id;
    o["name"] = dispositivo.name;
    o["connected"] = dispositivo.connected;
    o["kind"] = dispositivo.kind;
    return o;
}

Json a_json(const DispositivoEncontrado& dispositivo) {
    Json o = Json::object();
    o["id"] = dispositivo.id;
    o["name"] = dispositivo.name;
    return o;
}

Json a_json(const DispositivoAudio& dispositivo) {
    Json o = Json::object();
    o["id"] = dispositivo.id;
    o["name"] = dispositivo.name;
    o["default"] = dispositivo.predeterminado;
    return o;
}

Json a_json(const DispositivosAudio& dispositivos) {
    Json o = Json::object();
    o["outputs"] = json::arreglo(dispositivos.outputs);
    o["inputs"] = json::arreglo(dispositivos.inputs);
    return o;
}

Json a_json(const SesionMultimedia& sesion) {
    Json o = Json::object();
    o["app"] = sesion.app;
    o["title"] = sesion.title;
    o["artist"] = sesion.artist;
    o["playing"] = sesion.playing;
    o["position"] = json::f64(sesion.position);
    o["duration"] = json::f64(sesion.duration);
    o["cover"] = json::opcional(sesion.cover);
    return o;
}

}  // namespace kuvo::controles
