// The real recogniser: sherpa-onnx's offline transducer with the Parakeet model.

#include "app/parakeet/sherpa.hpp"

#include <limits>

namespace kuvo::parakeet {

namespace {

class ReconocedorSherpa final : public Reconocedor {
public:
    explicit ReconocedorSherpa(const SherpaOnnxOfflineRecognizer* r) : r_(r) {}
    ReconocedorSherpa(const ReconocedorSherpa&) = delete;
    ReconocedorSherpa& operator=(const ReconocedorSherpa&) = delete;
    ~ReconocedorSherpa() override { SherpaOnnxDestroyOfflineRecognizer(r_); }

    std::optional<std::string> reconocer(std::span<const float> pieza) override {
        if (pieza.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        const SherpaOnnxOfflineStream* flujo = SherpaOnnxCreateOfflineStream(r_);
        if (flujo == nullptr) return std::nullopt;
        // Each piece gets a stream of its own, so recognitions may share the recogniser.
        SherpaOnnxAcceptWaveformOffline(flujo, 16000, pieza.data(), static_cast<int32_t>(pieza.size()));
        SherpaOnnxDecodeOfflineStream(r_, flujo);
        std::optional<std::string> salida;
        if (const char* texto = SherpaOnnxGetOfflineStreamResultAsJson(flujo)) {
            salida = std::string(texto);
            SherpaOnnxDestroyOfflineStreamResultJson(texto);
        }
        SherpaOnnxDestroyOfflineStream(flujo);
        return salida;
    }

private:
    const SherpaOnnxOfflineRecognizer* r_;
};

}  // namespace

namespace sherpa {

bool disponible() {
    return SherpaOnnxCreateOfflineRecognizer != nullptr && SherpaOnnxDestroyOfflineRecognizer != nullptr &&
           SherpaOnnxCreateOfflineStream != nullptr && SherpaOnnxDestroyOfflineStream != nullptr &&
           SherpaOnnxAcceptWaveformOffline != nullptr && SherpaOnnxDecodeOfflineStream != nullptr &&
           SherpaOnnxGetOfflineStreamResultAsJson != nullptr && SherpaOnnxDestroyOfflineStreamResultJson != nullptr;
}

std::optional<std::string> version() {
    if (SherpaOnnxGetVersionStr == nullptr) return std::nullopt;
    const char* v = SherpaOnnxGetVersionStr();
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

SherpaOnnxOfflineRecognizerConfig configuracion_sherpa(const ConfiguracionDelReconocedor& c) {
    // Everything not set here stays zero, which the library reads as its defaults (CPU, greedy search).
    SherpaOnnxOfflineRecognizerConfig s{};
    s.feat_config.sample_rate = 16000;
    s.feat_config.feature_dim = 80;
    s.model_config.transducer.encoder = c.encoder.c_str();
    s.model_config.transducer.decoder = c.decoder.c_str();
    s.model_config.transducer.joiner = c.joiner.c_str();
    s.model_config.tokens = c.tokens.c_str();
    s.model_config.num_threads = c.hilos;
    s.model_config.debug = 0;
    s.model_config.model_type = "nemo_transducer";
    return s;
}

}  // namespace sherpa

std::shared_ptr<Reconocedor> cargar_con_sherpa(const ConfiguracionDelReconocedor& configuracion) {
    if (!sherpa::disponible()) return nullptr;
    auto s = sherpa::configuracion_sherpa(configuracion);
    const SherpaOnnxOfflineRecognizer* r = SherpaOnnxCreateOfflineRecognizer(&s);
    if (r == nullptr) return nullptr;
    return std::make_shared<ReconocedorSherpa>(r);
}

}  // namespace kuvo::parakeet
