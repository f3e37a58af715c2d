// The real recogniser: sherpa-onnx's offline transducer with the Parakeet model.

#include "app/parakeet/sherpa.hpp"

#include <dlfcn.h>

#include <limits>

#include "comun/diag.hpp"

namespace kuvo::parakeet {

namespace {

// Owns the recogniser handle and destroys it through the same library that made it. Copying is
// deleted because two owners would destroy the handle twice.
class ReconocedorSherpa final : public Reconocedor {
public:
    ReconocedorSherpa(const sherpa::Biblioteca& b, const SherpaOnnxOfflineRecognizer* r) : b_(b), r_(r) {}
    ReconocedorSherpa(const ReconocedorSherpa&) = delete;
    ReconocedorSherpa& operator=(const ReconocedorSherpa&) = delete;
    ~ReconocedorSherpa() override { b_.SherpaOnnxDestroyOfflineRecognizer(r_); }

    std::optional<std::string> reconocer(std::span<const float> pieza) override {
        // The library takes the sample count as int32_t, so a longer span could not be passed
        // without changing its size in the cast below.
        if (pieza.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        const SherpaOnnxOfflineStream* flujo = b_.SherpaOnnxCreateOfflineStream(r_);
        if (flujo == nullptr) return std::nullopt;
        // Each piece gets a stream of its own, so recognitions may share the recogniser.
        b_.SherpaOnnxAcceptWaveformOffline(flujo, 16000, pieza.data(), static_cast<int32_t>(pieza.size()));
        b_.SherpaOnnxDecodeOfflineStream(r_, flujo);
        std::optional<std::string> salida;
        // The text belongs to the library, so it is copied before being given back. A null result
        // leaves salida empty, and the stream is destroyed either way.
        if (const char* texto = b_.SherpaOnnxGetOfflineStreamResultAsJson(flujo)) {
            salida = std::string(texto);
            b_.SherpaOnnxDestroyOfflineStreamResultJson(texto);
        }
        b_.SherpaOnnxDestroyOfflineStream(flujo);
        return salida;
    }

private:
    sherpa::Biblioteca b_;  // a copy: the table it came from may be a caller's
    const SherpaOnnxOfflineRecognizer* r_;
};

}  // namespace

namespace sherpa {

std::optional<Biblioteca> abrir(const std::filesystem::path& ruta) {
    // Local: the library's symbols serve only the table below, never the rest of the process.
    void* h = ::dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        // Reading dlerror() also clears it, so it is called once and kept. It may be null, and
        // then the path is logged instead.
        const char* por_que = ::dlerror();
        diag::linea("parakeet",
                    std::string("no se pudo abrir la biblioteca de voz: ") + (por_que ? por_que : ruta.string()));
        return std::nullopt;
    }
    Biblioteca b;
// Uses each listed name both as the member and, through #f, as the symbol to look up. A symbol
// that is not found leaves its member null; the library still opens, and disponible() decides
// whether enough is there.
#define KUVO_SHERPA_RESOLVER(f) b.f = reinterpret_cast<decltype(b.f)>(::dlsym(h, #f));
    KUVO_SHERPA_FUNCIONES(KUVO_SHERPA_RESOLVER)
#undef KUVO_SHERPA_RESOLVER
    return b;
}

const Biblioteca* biblioteca() {
#ifdef KUVO_SHERPA_ONNX_LIB
    // A local static is initialised once even when several threads arrive together. A failed
    // opening is kept as well, so later calls return null without trying again. The returned
    // pointer stays valid because the table lives as long as the static.
    static const std::optional<Biblioteca> b = abrir(KUVO_SHERPA_ONNX_LIB);
    return b ? &*b : nullptr;
#else
    return nullptr;
#endif
}

// Asks just for what ReconocedorSherpa and cargar_con call. A library without the version or
// diarization functions still counts as available.
bool disponible(const Biblioteca* b) {
    return b != nullptr && b->SherpaOnnxCreateOfflineRecognizer != nullptr &&
           b->SherpaOnnxDestroyOfflineRecognizer != nullptr && b->SherpaOnnxCreateOfflineStream != nullptr &&
           b->SherpaOnnxDestroyOfflineStream != nullptr && b->SherpaOnnxAcceptWaveformOffline != nullptr &&
           b->SherpaOnnxDecodeOfflineStream != nullptr && b->SherpaOnnxGetOfflineStreamResultAsJson != nullptr &&
           b->SherpaOnnxDestroyOfflineStreamResultJson != nullptr;
}

bool disponible() { return disponible(biblioteca()); }

// Needs only the version function, so it can answer even when disponible() is false.
std::optional<std::string> version() {
    const Biblioteca* b = biblioteca();
    if (b == nullptr || b->SherpaOnnxGetVersionStr == nullptr) return std::nullopt;
    const char* v = b->SherpaOnnxGetVersionStr();
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

SherpaOnnxOfflineRecognizerConfig configuracion_sherpa(const ConfiguracionDelReconocedor& c) {
    // Everything not set here stays zero, which the library reads as its defaults (CPU, greedy search).
    SherpaOnnxOfflineRecognizerConfig s{};
    // The same rate that reconocer() passes with each piece; change both together.
    s.feat_config.sample_rate = 16000;
    s.feat_config.feature_dim = 80;
    // These pointers borrow the strings of c, so a temporary configuration must not be passed if
    // the result is used afterwards.
    s.model_config.transducer.encoder = c.encoder.c_str();
    s.model_config.transducer.decoder = c.decoder.c_str();
    s.model_config.transducer.joiner = c.joiner.c_str();
    s.model_config.tokens = c.tokens.c_str();
    s.model_config.num_threads = c.hilos;
    s.model_config.debug = 0;
    s.model_config.model_type = "nemo_transducer";
    return s;
}

// The table is checked first because creating, using and destroying the recogniser all call
// through it unchecked. The configuration's strings outlive the creation call, and the new handle
// passes to the returned object, which destroys it when its last holder lets go.
std::shared_ptr<Reconocedor> cargar_con(const Biblioteca* b, const ConfiguracionDelReconocedor& configuracion) {
    if (!disponible(b)) return nullptr;
    auto s = configuracion_sherpa(configuracion);
    const SherpaOnnxOfflineRecognizer* r = b->SherpaOnnxCreateOfflineRecognizer(&s);
    if (r == nullptr) return nullptr;
    return std::make_shared<ReconocedorSherpa>(*b, r);
}

}  // namespace sherpa

// The first call may load the library; without one, the null table makes cargar_con return null.
std::shared_ptr<Reconocedor> cargar_con_sherpa(const ConfiguracionDelReconocedor& configuracion) {
    return sherpa::cargar_con(sherpa::biblioteca(), configuracion);
}

}  // namespace kuvo::parakeet
