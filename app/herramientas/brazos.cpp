// The arms whose tools are not part of the program yet: each answers through the failure row with
// the program's own "todavía no está disponible". A group of tools that lands takes its lines out of
// here and defines its arms in a file of its own.

#include <string>

#include "app/herramientas/interno.hpp"
#include "app/main/despacho.hpp"

namespace kuvo::herramientas {

Error no_disponible() { return Error(std::string(main::NO_DISPONIBLE)); }

namespace brazos {

#define KUVO_BRAZO_PENDIENTE(nombre, Tipo) \
    Resultado<Salida> nombre(const Llamada&, const args::Tipo&) { return std::unexpected(no_disponible()); }
KUVO_BRAZO_PENDIENTE(abrir, Abrir)
KUVO_BRAZO_PENDIENTE(buscar_en, BuscarEn)
KUVO_BRAZO_PENDIENTE(manejar_navegador, ManejarNavegador)
KUVO_BRAZO_PENDIENTE(ventana, Ventana)
KUVO_BRAZO_PENDIENTE(cerrar_app, CerrarApp)
KUVO_BRAZO_PENDIENTE(leer_pantalla, LeerPantalla)
KUVO_BRAZO_PENDIENTE(pulsar, Pulsar)
KUVO_BRAZO_PENDIENTE(escribir_en, EscribirEn)
KUVO_BRAZO_PENDIENTE(abrir_panel, AbrirPanel)
KUVO_BRAZO_PENDIENTE(buscar_notas, BuscarNotas)
KUVO_BRAZO_PENDIENTE(leer_nota, LeerNota)
KUVO_BRAZO_PENDIENTE(recordar, Recordar)
KUVO_BRAZO_PENDIENTE(olvidar, Olvidar)
KUVO_BRAZO_PENDIENTE(poner_recordatorio, PonerRecordatorio)
KUVO_BRAZO_PENDIENTE(agendar, Agendar)
KUVO_BRAZO_PENDIENTE(ver_agenda, VerAgenda)
KUVO_BRAZO_PENDIENTE(quitar_de_agenda, QuitarDeAgenda)
KUVO_BRAZO_PENDIENTE(anadir_tarea, AnadirTarea)
KUVO_BRAZO_PENDIENTE(marcar_tarea, MarcarTarea)
KUVO_BRAZO_PENDIENTE(grabar_llamada, GrabarLlamada)
KUVO_BRAZO_PENDIENTE(anotar, Anotar)
KUVO_BRAZO_PENDIENTE(redactar_correo, RedactarCorreo)
KUVO_BRAZO_PENDIENTE(crear_documento, CrearDocumento)
KUVO_BRAZO_PENDIENTE(escribir_en_documento, EscribirEnDocumento)
KUVO_BRAZO_PENDIENTE(borrar_archivo, BorrarArchivo)
KUVO_BRAZO_PENDIENTE(abrir_archivo, AbrirArchivo)
KUVO_BRAZO_PENDIENTE(buscar_archivos, BuscarArchivos)
#undef KUVO_BRAZO_PENDIENTE

}  // namespace brazos
}  // namespace kuvo::herramientas
