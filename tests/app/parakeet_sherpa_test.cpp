// The speech library itself: that it loads, is the pinned version, and reads our declaration of its
// configuration field by field (it echoes what it read when asked to debug).

#include <cmath>
#include <vector>

#include "app/parakeet/diarizador.hpp"
#include "app/parakeet/sherpa.hpp"
#include "app/parakeet/sherpa_c.hpp"
#include "parakeet_prueba.hpp"

namespace kuvo::parakeet {
namespace {

using prueba::CapturaDeErrores;

// GTEST_SKIP returns from the function it stands in, so this must be expanded in the test body
// itself; inside a helper it would only leave the helper. The semicolon written at the place of
// use ends the statement.
#define SALTAR_SIN_BIBLIOTECA()                                                                            \
    if (!sherpa::disponible())                                                                             \
    GTEST_SKIP() << "libsherpa-onnx-c-api.so no está en esta compilación (la trae scripts/sherpa-onnx)"

// What the library prints of a configuration it was handed, without loading any model (the files
// do not exist, so it refuses after the echo).
std::string eco(const SherpaOnnxOfflineRecognizerConfig& configuracion) {
    // The capture has to exist before the call, because the echo is printed while the library
    // reads the configuration and cannot be asked for again.
    CapturaDeErrores errores;
    // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a
    // function that returns a string. The expected null also means there is no recogniser to
    // destroy.
    EXPECT_EQ(sherpa::biblioteca()->SherpaOnnxCreateOfflineRecognizer(&configuracion), nullptr);
    return errores.texto();
}

TEST(ParakeetSherpa, CargaLaVersionFijada) {
    SALTAR_SIN_BIBLIOTECA();
    // An exact match, because the structs of a C library carry no version of their own: another
    // release could lay out its fields differently and still load.
    EXPECT_EQ(sherpa::version(), "2.0.3");
}

// Every text and nearly every number is different from the rest, so a field declared out of place
// shows up as the wrong value next to a printed name. The library is the judge: the test writes
// through our declaration and reads back what the library found at its own offsets.
TEST(ParakeetSherpa, LaBibliotecaLeeCadaCampoDondeLoPonemos) {
    SALTAR_SIN_BIBLIOTECA();
    // Value-initialised, so whatever the lines below leave out reaches the library as zero or a
    // null pointer and not as garbage.
    SherpaOnnxOfflineRecognizerConfig c{};
    // One more than the 16000 and 80 of the real configuration, so a default filled in by either
    // side could not pass for the value set here.
    c.feat_config = {16001, 81};
    auto& m = c.model_config;
    m.transducer = {"T_ENC", "T_DEC", "T_JOIN"};
    m.paraformer.model = "PARAF";
    m.nemo_ctc.model = "NEMOCTC";
    // The braces fill fields by position, so the order here is the order of the declaration. The
    // last two flags are opposite on purpose: swapped, they would print False and True instead of
    // True and False.
    m.whisper = {"W_ENC", "W_DEC", "W_LANG", "W_TASK", 77, 1, 0};
    m.tdnn.model = "TDNN";
    m.tokens = "TOKENS";
    m.num_threads = 3;
    // Without this the library prints nothing and every search below fails.
    m.debug = 1;
    m.provider = "cpu";
    m.model_type = "nemo_transducer";
    m.modeling_unit = "MUNIT";
    m.bpe_vocab = "BPEV";
    m.telespeech_ctc = "TELE";
    m.sense_voice = {"SV_MODEL", "SV_LANG", 1};
    m.moonshine = {"MS_PRE", "MS_ENC", "MS_UNC", "MS_CAC", "MS_MER"};
    m.fire_red_asr = {"FR_ENC", "FR_DEC"};
    m.dolphin.model = "DOLPH";
    m.zipformer_ctc.model = "ZIPCTC";
    m.canary = {"CAN_ENC", "CAN_DEC", "CAN_SRC", "CAN_TGT", 1};
    m.wenet_ctc.model = "WENET";
    m.omnilingual.model = "OMNI";
    m.medasr.model = "MEDASR";
    // The fractions in this test, such as 0.5, 0.25, 0.625 and 0.375, are exact in binary, so they
    // print back with the same digits and can be compared as text.
    m.funasr_nano = {"FN_ADA", "FN_LLM", "FN_EMB", "FN_TOK", "FN_SYS", "FN_USER", 123, 0.5f, 0.25f, 41, "FN_LANG", 1,
                     "FN_HOT"};
    m.fire_red_asr_ctc.model = "FRCTC";
    m.qwen3_asr = {"Q_CONV", "Q_ENC", "Q_DEC", "Q_TOK", 511, 127, 0.625f, 0.375f, 43, "Q_HOT"};
    // Again one flag on and one off, so that use_punct and use_itn cannot trade places unnoticed.
    m.cohere_transcribe = {"CO_ENC", "CO_DEC", "CO_LANG", 1, 0};
    c.lm_config = {"LM_MODEL", 0.75f};
    c.decoding_method = "modified_beam_search";
    c.max_active_paths = 7;
    c.hotwords_file = "HOTF";
    c.hotwords_score = 2.5f;
    c.rule_fsts = "RFSTS";
    c.rule_fars = "RFARS";
    c.blank_penalty = 0.125f;
    // HR_DICT is not looked for in the echo. It fills the first place, so HR_LEX printed as
    // lexicon and HR_RULE as rule_fsts show that the two after it sit where the library reads
    // them.
    c.hr = {"HR_DICT", "HR_LEX", "HR_RULE"};
    c.ctc_fst_decoder_config = {"GRAPH", 2999};

    auto texto = eco(c);
    // Pieces of the echo, each searched for on its own, so their order here does not matter.
    // Neighbouring literals with no comma between them join into one piece; a comma too few would
    // merge two pieces into one that is never found.
    const char* esperados[] = {
        "sampling_rate=16001, feature_dim=81",
        R"(OfflineTransducerModelConfig(encoder_filename="T_ENC", decoder_filename="T_DEC", joiner_filename="T_JOIN"))",
        R"(paraformer=OfflineParaformerModelConfig(model="PARAF"))",
        R"(nemo_ctc=OfflineNemoEncDecCtcModelConfig(model="NEMOCTC"))",
        R"(encoder="W_ENC", decoder="W_DEC", language="W_LANG", task="W_TASK", tail_paddings=77, )"
        R"(enable_token_timestamps=True, enable_segment_timestamps=False)",
        R"(tdnn=OfflineTdnnModelConfig(model="TDNN"))",
        R"(OfflineSenseVoiceModelConfig(model="SV_MODEL", language="SV_LANG", use_itn=True))",
        R"(preprocessor="MS_PRE", encoder="MS_ENC", uncached_decoder="MS_UNC", cached_decoder="MS_CAC", merged_decoder="MS_MER")",
        R"(OfflineFireRedAsrModelConfig(encoder="FR_ENC", decoder="FR_DEC"))",
        R"(OfflineDolphinModelConfig(model="DOLPH"))",
        R"(OfflineZipformerCtcModelConfig(model="ZIPCTC"))",
        R"(encoder="CAN_ENC", decoder="CAN_DEC", src_lang="CAN_SRC", tgt_lang="CAN_TGT", use_pnc=True)",
        R"(encoder="CO_ENC", decoder="CO_DEC", language="CO_LANG", use_punct=True, use_itn=False)",
        R"(OfflineWenetCtcModelConfig(model="WENET"))",
        R"(OfflineOmnilingualAsrCtcModelConfig(model="OMNI"))",
        R"(encoder_adaptor="FN_ADA", llm="FN_LLM", embedding="FN_EMB", tokenizer="FN_TOK", system_prompt="FN_SYS", )"
        R"(user_prompt="FN_USER", max_new_tokens=123, temperature=0.5, top_p=0.25, seed=41, language="FN_LANG", )"
        R"(itn=True, hotwords="FN_HOT")",
        R"(OfflineMedAsrCtcModelConfig(model="MEDASR"))",
        R"(OfflineFireRedAsrCtcModelConfig(model="FRCTC"))",
        R"(conv_frontend="Q_CONV", encoder="Q_ENC", decoder="Q_DEC", tokenizer="Q_TOK", hotwords="Q_HOT", )"
        R"(max_total_len=511, max_new_tokens=127, temperature=0.625, top_p=0.375, seed=43)",
        R"(telespeech_ctc="TELE", tokens="TOKENS", num_threads=3, debug=True, provider="cpu", )"
        R"(model_type="nemo_transducer", modeling_unit="MUNIT", bpe_vocab="BPEV")",
        R"(OfflineLMConfig(model="LM_MODEL", scale=0.75)",
        R"(OfflineCtcFstDecoderConfig(graph="GRAPH", max_active=2999))",
        R"(decoding_method="modified_beam_search", max_active_paths=7, hotwords_file="HOTF", hotwords_score=2.5, )"
        R"(blank_penalty=0.125, rule_fsts="RFSTS", rule_fars="RFARS")",
        R"(HomophoneReplacerConfig(lexicon="HR_LEX", rule_fsts="HR_RULE"))",
    };
    // On failure both the piece and the whole echo are printed, since the wrong value can only be
    // found by reading the echo.
    for (const char* e : esperados) EXPECT_NE(texto.find(e), std::string::npos) << e << "\n" << texto;
}

// The library is loaded on first use, so a missing or foreign file is a run-time fact: the loader
// gives no recogniser or diarizer (the model then reports it cannot load) and the log says why.
TEST(ParakeetSherpa, SinLaBibliotecaNoHayReconocedor) {
    // No skip here: this test needs a missing file and the system's maths library, not the speech
    // library, so it runs in every build.
    ConfiguracionDelReconocedor c{"/no/existe/encoder.int8.onnx", "/no/existe/decoder.int8.onnx",
                                  "/no/existe/joiner.int8.onnx", "/no/existe/tokens.txt", 1};
    {
        CapturaDeErrores errores;
        EXPECT_FALSE(sherpa::abrir("/no/existe/libsherpa-onnx-c-api.so"));
        const std::string linea = "parakeet: no se pudo abrir la biblioteca de voz: /no/existe/libsherpa-onnx-c-api.so";
        EXPECT_NE(errores.texto().find(linea), std::string::npos);
    }
    // A null library is a valid argument and gives no recogniser, so callers can pass on a failed
    // load without checking it first.
    EXPECT_EQ(sherpa::cargar_con(nullptr, c), nullptr);
    // Another library loads, but lacks every function: nothing of it is called.
    auto ajena = sherpa::abrir("libm.so.6");
    // ASSERT, because the pointer is dereferenced right below.
    ASSERT_TRUE(ajena);
    // Opening succeeds as long as the file loads; a function that is not found stays a null
    // pointer. That is why a loaded library still has to pass the availability checks before use.
    EXPECT_EQ(ajena->SherpaOnnxCreateOfflineRecognizer, nullptr);
    EXPECT_FALSE(sherpa::disponible(&*ajena));
    EXPECT_FALSE(sherpa::diarizacion_disponible(&*ajena));
    EXPECT_EQ(sherpa::cargar_con(&*ajena, c), nullptr);
}

TEST(ParakeetSherpa, NuestraConfiguracionDelTransductor) {
    SALTAR_SIN_BIBLIOTECA();
    ConfiguracionDelReconocedor c{"/no/existe/encoder.int8.onnx", "/no/existe/decoder.int8.onnx",
                                  "/no/existe/joiner.int8.onnx", "/no/existe/tokens.txt", 3};
    auto s = sherpa::configuracion_sherpa(c);
    // Checked before the next line changes it: the configuration used by the application keeps the
    // library quiet, and only the test turns the echo on.
    EXPECT_EQ(s.model_config.debug, 0);
    s.model_config.debug = 1;
    auto texto = eco(s);
    const char* esperados[] = {
        "sampling_rate=16000, feature_dim=80",
        R"(encoder_filename="/no/existe/encoder.int8.onnx", decoder_filename="/no/existe/decoder.int8.onnx", )"
        R"(joiner_filename="/no/existe/joiner.int8.onnx")",
        R"(tokens="/no/existe/tokens.txt", num_threads=3, debug=True, provider="cpu", model_type="nemo_transducer")",
        R"(decoding_method="greedy_search")",
    };
    for (const char* e : esperados) EXPECT_NE(texto.find(e), std::string::npos) << e << "\n" << texto;
    // Unusable files: no recogniser.
    EXPECT_EQ(cargar_con_sherpa(c), nullptr);
}

TEST(ParakeetSherpa, ReconoceConElModeloReal) {
    SALTAR_SIN_BIBLIOTECA();
    // The real table under the user's own folder: 700 MB that tests cannot download.
    if (!modelo_completo(MODELOS[0]))
        GTEST_SKIP() << "el modelo de voz no está en " << carpeta_del_modelo(MODELOS[0]).string()
                     << " (se baja desde Ajustes); se salta el reconocimiento real";
    // Three seconds at 16,000 samples a second, 48,000 in all; the upper bound of 3.0 below comes
    // from this length.
    std::vector<float> muestras(3 * 16000);
    // A 220 Hz tone at a fifth of full volume. It holds no speech, so the test asks for no
    // particular words: an empty list passes, and any word that does come out must have times
    // inside the audio and in order.
    for (std::size_t i = 0; i < muestras.size(); ++i)
        muestras[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 16000.0));
    auto r = transcribir(muestras);
    ASSERT_TRUE(r.has_value());
    for (const auto& p : r->palabras) {
        EXPECT_GE(p.inicio, 0.0);
        EXPECT_LE(p.fin, 3.0);
        EXPECT_LE(p.inicio, p.fin);
    }
    // The recogniser sits in a global guarded by this lock. Dropping it here keeps the large model
    // from staying in memory for the tests that follow in the same process.
    std::lock_guard b(RECONOCEDOR.cerrojo);
    RECONOCEDOR.reconocedor.reset();
}

}  // namespace
}  // namespace kuvo::parakeet
