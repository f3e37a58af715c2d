/*
 * Stands in for the media player and the sound devices: each query returns a public field that the
 * test fills in, and each command is added to a list before the preset `respuesta` is returned, so
 * commands that are refused are recorded too.
 */
#pragma once
// Media and sound sources for tests: they answer what the test sets and record what they were asked.

#include <optional>
#include <string>
#include <vector>

#include "sistema/multimedia.hpp"
#include "sistema/sonido.hpp"

namespace kuvo::controles {

struct MultimediaFalsa : FuenteMultimedia {
    std::optional<SesionMultimedia> actual;
    Resultado<void> respuesta = {};
    EstadoMusica suena = EstadoMusica::nada;
    std::vector<OrdenMultimedia> ordenes;

    std::optional<SesionMultimedia> sesion() override { return actual; }
    Resultado<void> orden(const OrdenMultimedia& o) override {
        ordenes.push_back(o);
        return respuesta;
    }
    EstadoMusica que_suena() override { return suena; }
};

struct SonidoFalso : FuenteSonido {
    Resultado<DispositivosAudio> lista = DispositivosAudio{};
    Resultado<void> respuesta = {};
    std::vector<std::string> elegidos;

    Resultado<DispositivosAudio> dispositivos() override { return lista; }
    Resultado<void> poner_predeterminado(std::string_view id) override {
        // Copied into a string, because the view need not outlive the call.
        elegidos.emplace_back(id);
        return respuesta;
    }
};

}  // namespace kuvo::controles
