// The real diarizer: sherpa-onnx's offline speaker diarization with the pyannote segmentation and
// the speaker embedding model of the model table.

#include "app/parakeet/diarizador.hpp"

#include <limits>
#include <thread>

#include "app/parakeet/parakeet.hpp"
#include "app/parakeet/sherpa.hpp"

namespace kuvo::parakeet {

namespace {

// The one implementation of the interface here, and the owner of a native handle.
// crear_diarizador_sherpa checks the function table, creates the handle and passes both in.
// diarizar then turns samples into turns, and the destructor gives the handle back.
class DiarizadorSherpa final : public Diarizador {
public:
    DiarizadorSherpa(const sherpa::Biblioteca& b, const SherpaOnnxOfflineSpeakerDiarization* d) : b_(b), d_(d) {}
    // A copy would destroy the same handle twice.
    DiarizadorSherpa(const DiarizadorSherpa&) = delete;
    DiarizadorSherpa& operator=(const DiarizadorSherpa&) = delete;
    ~DiarizadorSherpa() override { b_.SherpaOnnxDestroyOfflineSpeakerDiarization(d_); }

    std::optional<std::vector<TurnoHablante>> diarizar(std::span<const std::int16_t> muestras) override {
        // The library counts samples in 32 bits, so the limit is 2147483647, about 37 hours at 16
        // kHz. Checking first also spares a conversion that takes four bytes per sample.
        if (muestras.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        // The models are trained on 16 kHz; any other rate would misplace every turn.
        if (b_.SherpaOnnxOfflineSpeakerDiarizationGetSampleRate(d_) != 16000) return std::nullopt;
        // The library takes the whole recording at once, as f32.
        std::vector<float> f32;
        a_f32(muestras, f32);
        const auto* r = b_.SherpaOnnxOfflineSpeakerDiarizationProcess(d_, f32.data(), static_cast<int32_t>(f32.size()));
        if (r == nullptr) return std::nullopt;
        std::vector<TurnoHablante> turnos;
        // No segments is a valid answer: the caller gets an empty list, while nullopt means that
        // nothing was computed.
        const int32_t n = b_.SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(r);
        if (n > 0) {
            // The sorted array is an allocation apart from the result, with its own destroy call.
            // The turns are copied out before either is released.
            if (const auto* s = b_.SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(r)) {
                turnos.reserve(static_cast<std::size_t>(n));
                for (int32_t i = 0; i < n; ++i) turnos.push_back({s[i].start, s[i].end, s[i].speaker});
                b_.SherpaOnnxOfflineSpeakerDiarizationDestroySegment(s);
            }
        }
        b_.SherpaOnnxOfflineSpeakerDiarizationDestroyResult(r);
        return turnos;
    }

private:
    sherpa::Biblioteca b_;
    const SherpaOnnxOfflineSpeakerDiarization* d_;
};

}  // namespace

// The file names must match the local names in the model table. If the table has no diarizer, both
// paths stay empty. A processor count of 0 (unknown) gives 2 threads, and 8 processors give 4.
ConfiguracionDelDiarizador configuracion_del_diarizador() {
    ConfiguracionDelDiarizador c;
    c.hilos = hilos_para(std::thread::hardware_concurrency());
    if (const Modelo* m = buscar_modelo(DIARIZADOR)) {
        c.segmentacion = ruta_de_archivo(*m, "segmentation.int8.onnx");
        c.embedding = ruta_de_archivo(*m, "embedding.onnx");
    }
    return c;
}

bool diarizador_completo() {
    const Modelo* m = buscar_modelo(DIARIZADOR);
    return m && modelo_completo(*m);
}

namespace sherpa {

// The class calls these pointers without testing them, so one missing function rules out the whole
// feature.
bool diarizacion_disponible(const Biblioteca* b) {
    return b != nullptr && b->SherpaOnnxCreateOfflineSpeakerDiarization != nullptr &&
           b->SherpaOnnxDestroyOfflineSpeakerDiarization != nullptr &&
           b->SherpaOnnxOfflineSpeakerDiarizationGetSampleRate != nullptr &&
           b->SherpaOnnxOfflineSpeakerDiarizationProcess != nullptr &&
           b->SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments != nullptr &&
           b->SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime != nullptr &&
           b->SherpaOnnxOfflineSpeakerDiarizationDestroySegment != nullptr &&
           b->SherpaOnnxOfflineSpeakerDiarizationDestroyResult != nullptr;
}

bool diarizacion_disponible() { return diarizacion_disponible(biblioteca()); }

// The result borrows the character data of `c`, which must stay alive and unchanged until the
// create call has returned. The empty braces zero every field not set here.
SherpaOnnxOfflineSpeakerDiarizationConfig configuracion_diarizacion(const ConfiguracionDelDiarizador& c) {
    SherpaOnnxOfflineSpeakerDiarizationConfig s{};
    s.segmentation.pyannote.model = c.segmentacion.c_str();
    s.segmentation.num_threads = c.hilos;
    s.segmentation.provider = "cpu";
    s.embedding.model = c.embedding.c_str();
    s.embedding.num_threads = c.hilos;
    s.embedding.provider = "cpu";
    // With no fixed number of speakers, the threshold decides how many clusters remain; a higher
    // one merges more voices.
    s.clustering.num_clusters = -1;
    s.clustering.threshold = 0.7f;
    s.min_duration_on = 0.3f;
    s.min_duration_off = 0.5f;
    return s;
}

}  // namespace sherpa

// The availability test comes first because creation goes through the same table. From the last
// line on, the returned object owns the handle.
std::unique_ptr<Diarizador> crear_diarizador_sherpa(const ConfiguracionDelDiarizador& configuracion) {
    const sherpa::Biblioteca* b = sherpa::biblioteca();
    if (!sherpa::diarizacion_disponible(b)) return nullptr;
    const auto s = sherpa::configuracion_diarizacion(configuracion);
    const auto* d = b->SherpaOnnxCreateOfflineSpeakerDiarization(&s);
    if (d == nullptr) return nullptr;
    return std::make_unique<DiarizadorSherpa>(*b, d);
}

}  // namespace kuvo::parakeet
