/*
 * Turns the resource structs into JSON objects, with one overload for each type. The overload for
 * Recursos assembles the whole snapshot from the others, and the lists of cards and drives go
 * through json::arreglo, so a new field normally needs a line only in the overload of its own
 * struct.
 */
#include "sistema/recursos.hpp"

namespace kuvo::recursos {

Json a_json(const Cpu& cpu) {
    Json nucleos = Json::array();
    // Each load is converted by itself, so one value that is not finite becomes null without
    // disturbing its neighbours or the positions in the array.
    for (double n : cpu.nucleos) nucleos.push_back(json::f64(n));
    Json o = Json::object();
    o["nombre"] = cpu.nombre;
    o["uso"] = json::f64(cpu.uso);
    // The key stays even without a measurement, so the reader can tell "not measured" from a real
    // 0.
    o["ghz"] = cpu.ghz ? json::f64(*cpu.ghz) : Json(nullptr);
    o["hilos"] = cpu.hilos;
    o["nucleos"] = std::move(nucleos);
    return o;
}

Json a_json(const Ram& ram) {
    Json o = Json::object();
    o["total"] = ram.total;
    o["usada"] = ram.usada;
    o["uso"] = json::f64(ram.uso);
    return o;
}

Json a_json(const Gpu& gpu) {
    Json o = Json::object();
    o["nombre"] = gpu.nombre;
    o["uso"] = json::f64(gpu.uso);
    o["memoria_usada"] = gpu.memoria_usada;
    o["memoria_total"] = gpu.memoria_total;
    o["dedicada"] = gpu.dedicada;
    return o;
}

Json a_json(const Red& red) {
    Json o = Json::object();
    o["nombre"] = red.nombre;
    o["bajada"] = json::f64(red.bajada);
    o["subida"] = json::f64(red.subida);
    return o;
}

Json a_json(const Unidad& unidad) {
    Json o = Json::object();
    // On Linux this carries a mount point such as /home, as medir_unidades fills it.
    o["letra"] = unidad.letra;
    o["total"] = unidad.total;
    o["libre"] = unidad.libre;
    return o;
}

Json a_json(const Disco& disco) {
    Json o = Json::object();
    o["activo"] = json::f64(disco.activo);
    o["lectura"] = json::f64(disco.lectura);
    o["escritura"] = json::f64(disco.escritura);
    o["unidades"] = json::arreglo(disco.unidades);
    return o;
}

Json a_json(const Bateria& bateria) {
    Json o = Json::object();
    o["porcentaje"] = bateria.porcentaje;
    o["enchufado"] = bateria.enchufado;
    o["cargando"] = bateria.cargando;
    o["minutos"] = json::opcional(bateria.minutos);
    return o;
}

Json a_json(const Recursos& recursos) {
    Json o = Json::object();
    o["cpu"] = a_json(recursos.cpu);
    o["ram"] = a_json(recursos.ram);
    o["gpus"] = json::arreglo(recursos.gpus);
    o["red"] = a_json(recursos.red);
    o["disco"] = a_json(recursos.disco);
    // A machine without a battery still gets the key, with null in place of the object.
    o["bateria"] = recursos.bateria ? a_json(*recursos.bateria) : Json(nullptr);
    o["encendido"] = recursos.encendido;
    return o;
}

}  // namespace kuvo::recursos
