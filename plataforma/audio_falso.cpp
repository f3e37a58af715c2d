/*
 * Plays an audio host and a mixer from scripts kept in memory, so that code written against the
 * audio interface runs without a sound server. The host copies a script into a device, and the
 * device builds a stream as two linked objects: the handle its caller owns and a control that the
 * host keeps too. The test pushes buffers and errors through the control, which outlives the
 * handle and then answers that the stream is closed. The mixer stands apart: it records a call,
 * then fails or works on its own lists. The host, each control and the mixer have a mutex of their
 * own.
 */
#include "plataforma/audio_falso.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace kuvo::plataforma::audio {

FlujoFalso::FlujoFalso(std::string dispositivo_, Direccion direccion, bool entrada, Configuracion configuracion_,
                       std::optional<std::chrono::steady_clock::time_point> desde_)
    : dispositivo(std::move(dispositivo_)),
      direccion_del_dispositivo(direccion),
      de_entrada(entrada),
      configuracion(configuracion_),
      desde(desde_) {}

// Runs the stored callback if it is of type F. The optional tells "did not run" apart from an
// Entrega; for a callback returning void, monostate stands in for the value. The mutex is not
// recursive, so a callback must not call this object's methods or destroy its own stream, as
// cerrar takes the same lock.
template <class F, class B>
auto FlujoFalso::llamar(B bufer) {
    using R = std::invoke_result_t<F&, B>;
    using Respuesta = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>;
    // The lock stands for the stream thread: destroying the stream waits for a running callback.
    std::lock_guard cerrojo(cerrojo_);
    if (!iniciado_ || cerrado_) return Respuesta{};
    // get_if gives null when the variant holds another type, so float samples offered to an I16
    // stream, or pedir on an input stream, end as none.
    auto* funcion = std::get_if<F>(&datos_);
    if (!funcion) return Respuesta{};
    if constexpr (std::is_void_v<R>) {
        (*funcion)(bufer);
        return Respuesta{std::monostate{}};
    } else {
        return Respuesta{(*funcion)(bufer)};
    }
}

bool FlujoFalso::entregar(std::span<const std::int16_t> bufer) { return llamar<AlRecibirI16>(bufer).has_value(); }
bool FlujoFalso::entregar(std::span<const float> bufer) { return llamar<AlRecibirF32>(bufer).has_value(); }
std::optional<Entrega> FlujoFalso::pedir(std::span<std::int16_t> bufer) { return llamar<AlLlenarI16>(bufer); }
std::optional<Entrega> FlujoFalso::pedir(std::span<float> bufer) { return llamar<AlLlenarF32>(bufer); }

// Needs no start: a stream built but not yet started can fail too. The callback runs under the
// lock, so cerrar waits for it to return.
bool FlujoFalso::fallar(TipoDeFallo tipo, std::string texto) {
    std::lock_guard cerrojo(cerrojo_);
    if (cerrado_ || !al_fallar_) return false;
    al_fallar_(Fallo{tipo, std::move(texto)});
    return true;
}

bool FlujoFalso::iniciado() const {
    std::lock_guard cerrojo(cerrojo_);
    return iniciado_;
}

bool FlujoFalso::cerrado() const {
    std::lock_guard cerrojo(cerrojo_);
    return cerrado_;
}

bool FlujoFalso::esperar_cierre(std::chrono::milliseconds plazo) const {
    std::unique_lock cerrojo(cerrojo_);
    return cambio_.wait_for(cerrojo, plazo, [&] { return cerrado_; });
}

void FlujoFalso::poner(std::variant<std::monostate, AlRecibirI16, AlRecibirF32, AlLlenarI16, AlLlenarF32> datos,
                       AlFallar al_fallar) {
    std::lock_guard cerrojo(cerrojo_);
    datos_ = std::move(datos);
    al_fallar_ = std::move(al_fallar);
}

void FlujoFalso::marcar_iniciado() {
    std::lock_guard cerrojo(cerrojo_);
    iniciado_ = true;
}

// Taking the lock waits for a callback in progress; once the flag is set, llamar and fallar run
// none. iniciado_ keeps its value, so a closed stream that ran still reads as started.
void FlujoFalso::cerrar() {
    {
        std::lock_guard cerrojo(cerrojo_);
        cerrado_ = true;
        // The callbacks, and what they hold, go with the stream.
        datos_ = std::monostate{};
        al_fallar_ = nullptr;
    }
    cambio_.notify_all();
}

namespace {

// The caller's side of a stream. Its destructor closes the control, whose other owners can still
// read the closed state afterwards.
class FlujoDeFalso final : public Flujo {
public:
    FlujoDeFalso(std::shared_ptr<FlujoFalso> control, std::optional<std::string> error_al_iniciar)
        : control_(std::move(control)), error_al_iniciar_(std::move(error_al_iniciar)) {}
    ~FlujoDeFalso() override { control_->cerrar(); }

    Resultado<void> iniciar() override {
        // A scripted error leaves the control unstarted, so entregar and pedir keep refusing, and
        // a second iniciar fails the same way.
        if (error_al_iniciar_) return fallo(*error_al_iniciar_);
        control_->marcar_iniciado();
        return {};
    }

private:
    std::shared_ptr<FlujoFalso> control_;
    std::optional<std::string> error_al_iniciar_;
};

class DispositivoFalso final : public Dispositivo {
public:
    // Keeps its own copy of the script: changing the host's script later affects devices requested
    // from then on, not this one.
    DispositivoFalso(std::shared_ptr<AnfitrionFalso> anfitrion, Direccion direccion, GuionDispositivo guion)
        : anfitrion_(std::move(anfitrion)), direccion_(direccion), guion_(std::move(guion)) {}

    Direccion direccion() const override { return direccion_; }
    std::string nombre() const override { return guion_.nombre; }

    Resultado<Configuracion> configuracion_de_entrada() override { return configuracion(Direccion::Entrada); }
    Resultado<Configuracion> configuracion_de_salida() override { return configuracion(Direccion::Salida); }

    // The direction is not checked: on an output device the control gets de_entrada true with
    // direccion_del_dispositivo Salida, which marks a capture of what that output plays.
    Resultado<std::unique_ptr<Flujo>> flujo_de_entrada(
        const Configuracion& configuracion, DatosDeEntrada datos, AlFallar al_fallar,
        std::optional<std::chrono::steady_clock::time_point> desde) override {
        return construir(true, configuracion, std::move(datos), std::move(al_fallar), desde);
    }

    Resultado<std::unique_ptr<Flujo>> flujo_de_salida(const Configuracion& configuracion, DatosDeSalida datos,
                                                      AlFallar al_fallar) override {
        if (direccion_ != Direccion::Salida) return fallo("el dispositivo no es de salida");
        return construir(false, configuracion, std::move(datos), std::move(al_fallar), std::nullopt);
    }

private:
    Resultado<Configuracion> configuracion(Direccion pedida) {
        // A default-constructed future has no shared state and must not be waited on, hence
        // valid(). The result of the wait is ignored: once the 30 s are over, the read goes on to
        // the scripted answers below.
        if (guion_.retener.valid()) guion_.retener.wait_for(std::chrono::seconds(30));
        if (guion_.romper) throw std::runtime_error("fallo interno del dispositivo falso");
        if (pedida != direccion_)
            return fallo(pedida == Direccion::Entrada ? "el dispositivo no es de entrada" : "el dispositivo no es de salida");
        if (guion_.error_de_configuracion) return fallo(*guion_.error_de_configuracion);
        return guion_.configuracion;
    }

    template <class Datos>
    Resultado<std::unique_ptr<Flujo>> construir(bool de_entrada, const Configuracion& configuracion, Datos datos,
                                                AlFallar al_fallar,
                                                std::optional<std::chrono::steady_clock::time_point> desde) {
        if (guion_.error_al_construir) return fallo(*guion_.error_al_construir);
        // DatosDeEntrada and DatosDeSalida both list the 16-bit callback first, so index 0 means
        // I16 and index 1 means F32 for either. Reordering those variants would break this check.
        // A configuration in I32 is refused with both.
        const bool enteros = datos.index() == 0;
        if (configuracion.formato != (enteros ? Formato::I16 : Formato::F32))
            return fallo("el formato del flujo no es el de su función de datos");
        auto control = std::make_shared<FlujoFalso>(guion_.nombre, direccion_, de_entrada, configuracion, desde);
        std::variant<std::monostate, AlRecibirI16, AlRecibirF32, AlLlenarI16, AlLlenarF32> todos;
        std::visit([&](auto& d) { todos = std::move(d); }, datos);
        control->poner(std::move(todos), std::move(al_fallar));
        // Registered after the checks and with its callbacks in place, so a failed build leaves no
        // entry in flujos.
        anfitrion_->registrar(control);
        return std::unique_ptr<Flujo>(std::make_unique<FlujoDeFalso>(control, guion_.error_al_iniciar));
    }

    std::shared_ptr<AnfitrionFalso> anfitrion_;
    Direccion direccion_;
    GuionDispositivo guion_;
};

}  // namespace

void AnfitrionFalso::poner_entrada(std::optional<GuionDispositivo> guion) {
    std::lock_guard cerrojo(cerrojo_);
    entrada_ = std::move(guion);
}

void AnfitrionFalso::poner_salida(std::optional<GuionDispositivo> guion) {
    std::lock_guard cerrojo(cerrojo_);
    salida_ = std::move(guion);
}

std::vector<std::shared_ptr<FlujoFalso>> AnfitrionFalso::flujos() const {
    std::lock_guard cerrojo(cerrojo_);
    return flujos_;
}

void AnfitrionFalso::registrar(std::shared_ptr<FlujoFalso> flujo) {
    std::lock_guard cerrojo(cerrojo_);
    flujos_.push_back(std::move(flujo));
}

Resultado<std::unique_ptr<Dispositivo>> AnfitrionFalso::entrada_predeterminada() {
    return dispositivo(Direccion::Entrada);
}

Resultado<std::unique_ptr<Dispositivo>> AnfitrionFalso::salida_predeterminada() {
    return dispositivo(Direccion::Salida);
}

// Copies the script under the lock and builds the device outside it. shared_from_this needs the
// host to be owned by a shared_ptr and throws bad_weak_ptr otherwise; the device then keeps the
// host alive.
Resultado<std::unique_ptr<Dispositivo>> AnfitrionFalso::dispositivo(Direccion direccion) {
    std::optional<GuionDispositivo> guion;
    {
        std::lock_guard cerrojo(cerrojo_);
        guion = direccion == Direccion::Entrada ? entrada_ : salida_;
    }
    if (!guion) return fallo("no hay dispositivo");
    return std::unique_ptr<Dispositivo>(
        std::make_unique<DispositivoFalso>(shared_from_this(), direccion, std::move(*guion)));
}

namespace {

const char* nombre_de(Direccion direccion) { return direccion == Direccion::Entrada ? "Entrada" : "Salida"; }

}  // namespace

// predeterminado is not checked against the list: an id missing from it makes del_predeterminado
// answer as if there were no default.
void MezcladorFalso::poner_extremos(Direccion direccion, std::vector<GuionExtremo> extremos,
                                    std::optional<std::string> predeterminado) {
    std::lock_guard cerrojo(cerrojo_);
    lado(direccion) = {std::move(extremos), std::move(predeterminado)};
}

void MezcladorFalso::poner_error(std::optional<std::string> error) {
    std::lock_guard cerrojo(cerrojo_);
    error_ = std::move(error);
}

std::vector<std::string> MezcladorFalso::llamadas() const {
    std::lock_guard cerrojo(cerrojo_);
    return llamadas_;
}

std::optional<std::string> MezcladorFalso::predeterminado_de(Direccion direccion) const {
    std::lock_guard cerrojo(cerrojo_);
    return (direccion == Direccion::Entrada ? entrada_ : salida_).predeterminado;
}

// Neither recorded nor subject to the scripted error, and it finds monitors too. Inputs are
// searched first, so an id on both sides gives the input's volume.
std::optional<Volumen> MezcladorFalso::volumen_de(const std::string& id) const {
    std::lock_guard cerrojo(cerrojo_);
    for (const auto* l : {&entrada_, &salida_})
        for (const auto& e : l->extremos)
            if (e.id == id) return e.volumen;
    return std::nullopt;
}

// Needs the lock held. It records before looking at error_, so failed calls show in llamadas too.
// Callers run it before changing anything, so a failing call leaves the devices as they were.
Resultado<void> MezcladorFalso::anotar(std::string llamada) {
    llamadas_.push_back(std::move(llamada));
    if (error_) return fallo(*error_);
    return {};
}

// The pointer leads into the side's vector, so it is valid only while the caller holds the lock.
// An unset default, or one that matches no id, falls through the loop to the last error.
Resultado<GuionExtremo*> MezcladorFalso::del_predeterminado(Direccion direccion) {
    auto& l = lado(direccion);
    for (auto& e : l.extremos) {
        if (!l.predeterminado || e.id != *l.predeterminado) continue;
        if (e.monitor) return fallo("la entrada predeterminada es el monitor de una salida");
        return &e;
    }
    return fallo(direccion == Direccion::Entrada ? "no hay micrófono" : "no hay salida de audio");
}

Resultado<bool> MezcladorFalso::microfono_silenciado() {
    std::lock_guard cerrojo(cerrojo_);
    if (auto r = anotar("microfono_silenciado"); !r) return std::unexpected(std::move(r.error()));
    auto e = del_predeterminado(Direccion::Entrada);
    if (!e) return std::unexpected(std::move(e.error()));
    return (*e)->volumen.silenciado;
}

Resultado<void> MezcladorFalso::silenciar_microfono(bool silenciado) {
    std::lock_guard cerrojo(cerrojo_);
    if (auto r = anotar(std::string("silenciar_microfono ") + (silenciado ? "true" : "false")); !r) return r;
    auto e = del_predeterminado(Direccion::Entrada);
    if (!e) return std::unexpected(std::move(e.error()));
    (*e)->volumen.silenciado = silenciado;
    return {};
}

Resultado<std::vector<Extremo>> MezcladorFalso::extremos(Direccion direccion) {
    std::lock_guard cerrojo(cerrojo_);
    if (auto r = anotar(std::string("extremos ") + nombre_de(direccion)); !r)
        return std::unexpected(std::move(r.error()));
    const auto& l = lado(direccion);
    std::vector<Extremo> lista;
    // With inputs A, M (a monitor) and B, and M as the default, the list is A and B with neither
    // marked.
    for (const auto& e : l.extremos)
        if (!e.monitor) lista.push_back({e.id, e.nombre, l.predeterminado && *l.predeterminado == e.id});
    return lista;
}

Resultado<void> MezcladorFalso::poner_predeterminado(const std::string& id) {
    std::lock_guard cerrojo(cerrojo_);
    if (auto r = anotar("poner_predeterminado " + id); !r) return r;
    // Outputs come first, so an id on both sides changes only the output's default. A monitor is
    // passed over and ends as not found.
    for (auto* l : {&salida_, &entrada_})
        for (const auto& e : l->extremos)
            if (e.id == id && !e.monitor) {
                l->predeterminado = id;
                return {};
            }
    return fallo("no existe el dispositivo de audio: " + id);
}

Resultado<Volumen> MezcladorFalso::volumen(Direccion direccion) {
    std::lock_guard cerrojo(cerrojo_);
    if (auto r = anotar(std::string("volumen ") + nombre_de(direccion)); !r)
        return std::unexpected(std::move(r.error()));
    auto e = del_predeterminado(direccion);
    if (!e) return std::unexpected(std::move(e.error()));
    Volumen v = (*e)->volumen;
    v.nombre = (*e)->nombre;
    return v;
}

// Records the value as it came and clamps afterwards: 1.5 for the output is noted as
// "poner_escalar Salida 1.5" and stored as 1.0. NaN is turned into 0 separately, because clamp's
// comparisons are false for it and would let it through.
Resultado<void> MezcladorFalso::poner_escalar(Direccion direccion, float escalar) {
    std::lock_guard cerrojo(cerrojo_);
    std::ostringstream llamada;
    llamada << "poner_escalar " << nombre_de(direccion) << " " << escalar;
    if (auto r = anotar(llamada.str()); !r) return r;
    auto e = del_predeterminado(direccion);
    if (!e) return std::unexpected(std::move(e.error()));
    (*e)->volumen.escalar = std::isnan(escalar) ? 0.0F : std::clamp(escalar, 0.0F, 1.0F);
    return {};
}

Resultado<void> MezcladorFalso::silenciar(Direccion direccion, bool silenciado) {
    std::lock_guard cerrojo(cerrojo_);
    if (auto r = anotar(std::string("silenciar ") + nombre_de(direccion) + (silenciado ? " true" : " false")); !r)
        return r;
    auto e = del_predeterminado(direccion);
    if (!e) return std::unexpected(std::move(e.error()));
    (*e)->volumen.silenciado = silenciado;
    return {};
}

}  // namespace kuvo::plataforma::audio
