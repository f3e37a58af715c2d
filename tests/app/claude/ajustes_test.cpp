/*
 * Checks how our hook commands are reported, installed and removed in a settings.json file, using
 * real files in a temporary folder for each test. Tests put a text in place, call conexion,
 * conectar or desconectar, and then compare the returned JSON and the bytes left on disk. The
 * writing calls receive a fixed instant, so the backup's name can be computed in advance. The
 * rules checked throughout are that foreign entries survive and that a file which cannot be
 * understood stays byte for byte as it was.
 */
#include "app/claude/ajustes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kuvo::claude {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t HORA = 1765900000;  // any fixed instant: the backup's name comes from it
// Only the text of this path matters: no test creates the program or runs it.
const std::string PROGRAMA = "/opt/Kuvo/kuvo-gancho";

// Binary mode keeps every byte, so texts can be compared exactly. A file that cannot be opened
// reads as an empty string.
std::string leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The stream closes on return, so the text is on disk before the code under test opens the file.
// Writing through a link changes its target.
void escribir(const fs::path& ruta, std::string_view texto) {
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f << texto;
}

// The name uses local time, so it is computed at run time; a literal would hold in one time zone
// only.
std::string nombre_copia() {
    char fecha[32];
    std::tm local{};
    std::time_t h = HORA;
    ::localtime_r(&h, &local);
    std::strftime(fecha, sizeof fecha, "%Y%m%d-%H%M%S", &local);
    return std::string("settings.json.kuvo-") + fecha + ".bak";
}

class AjustesClaude : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart. Leftovers of a run that never reached
        // TearDown are deleted first.
        carpeta = fs::temp_directory_path() / ("kuvo-ajustes-claude-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        // Only the path is set. Neither the file nor its .claude folder exists until poner or
        // conectar makes it, and the first test depends on that.
        ruta = carpeta / ".claude" / "settings.json";
    }
    void TearDown() override { fs::remove_all(carpeta); }
    void poner(std::string_view texto) {
        fs::create_directories(ruta.parent_path());
        escribir(ruta, texto);
    }
    Json en_disco() const { return Json::parse(leer(ruta)); }
    std::size_t archivos() const {
        std::size_t n = 0;
        // Links are counted too, even when their target is gone; folders are not. The settings
        // folder must exist, or the iterator throws.
        for (auto& e : fs::directory_iterator(ruta.parent_path())) n += e.is_regular_file() || e.is_symlink();
        return n;
    }
    fs::path carpeta, ruta;
};

TEST_F(AjustesClaude, SinArchivoInstalaLosSieteEventos) {
    auto c = conexion(ruta, PROGRAMA);
    // Comparing serialised text also fixes the order of members. A missing file counts as valid
    // and not connected.
    EXPECT_EQ(json::escribir(c), json::escribir(Json::parse(R"({"conectado":false,"estaCopia":false,"valido":true,
        "ajustes":")" + ruta.string() + R"(","eventos":["SessionStart","UserPromptSubmit","PreToolUse","PermissionRequest",
        "Notification","Stop","SessionEnd"],"orden":"\"/opt/Kuvo/kuvo-gancho\" --claude-hook <evento>"})")));

    auto r = conectar(ruta, PROGRAMA, HORA);
    ASSERT_TRUE(r) << r.error().mensaje;
    // The result names the backup path even when there was no earlier file and so no backup was
    // written.
    EXPECT_EQ((*r)["copia"], (ruta.parent_path() / nombre_copia()).string());
    EXPECT_FALSE(fs::exists(ruta.parent_path() / nombre_copia())) << "nothing to copy";
    EXPECT_EQ(archivos(), 1u) << "the new-text file is gone";
    // A newly created settings file is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(ruta).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string texto = leer(ruta);
    EXPECT_TRUE(texto.starts_with("{\n  \"hooks\": {\n    \"SessionStart\": [\n      {\n        \"hooks\": [\n"));
    EXPECT_TRUE(texto.ends_with("}\n"));
    const Json j = en_disco();
    ASSERT_EQ(j["hooks"].size(), 7u);
    // A permission request gets a timeout of 120, while Stop gets 10.
    EXPECT_EQ(json::escribir(j["hooks"]["PermissionRequest"]),
              R"([{"hooks":[{"type":"command","command":"\"/opt/Kuvo/kuvo-gancho\" --claude-hook PermissionRequest","timeout":120}]}])");
    EXPECT_EQ(j["hooks"]["Stop"][0]["hooks"][0]["timeout"], 10);

    // conectado says that some hook of ours is present; estaCopia says that it points to the given
    // program.
    c = conexion(ruta, "/OPT/kuvo/KUVO-gancho");
    EXPECT_TRUE(c["conectado"]);
    EXPECT_TRUE(c["estaCopia"]) << "ASCII case does not count";
    EXPECT_FALSE(conexion(ruta, "/opt/Kuvo/kuvo-gancho-é")["estaCopia"]);
}

TEST_F(AjustesClaude, ArchivosQueNoSeTocan) {
    struct Caso {
        std::string texto;
        std::string error;  // empty: read as an empty object
    };
    const std::string no_json = "su settings.json no es JSON válido: no lo toco";
    const std::string no_objeto = "su settings.json no es lo que espero: no lo toco";
    // Blank text passes as an empty object, but null does not. A byte order mark and a repeated
    // key count as invalid JSON, while broken UTF-8 is reported as unreadable. The last three are
    // sound JSON with the wrong shape under hooks.
    const std::vector<Caso> casos = {
        {" \n\t ", ""},
        {"null", no_objeto},
        {"[1]", no_objeto},
        {"{\"a\": ", no_json},
        {"\xEF\xBB\xBF{}", no_json},
        {R"({"a": 1, "a": 2})", no_json},
        {"{\"a\": \"\xff\"}", "no pude leer su settings.json"},
        {R"({"hooks": []})", "«hooks» no es lo que espero: no lo toco"},
        {R"({"hooks": null})", "«hooks» no es lo que espero: no lo toco"},
        {R"({"hooks": {"Stop": {}}})", "«hooks.Stop» no es lo que espero: no lo toco"},
    };
    for (const auto& c : casos) {
        poner(c.texto);
        auto r = conectar(ruta, PROGRAMA, HORA);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.texto;
            // The accepted case leaves a backup, which would break the count of one file in the
            // cases that follow.
            fs::remove(ruta.parent_path() / nombre_copia());
            continue;
        }
        ASSERT_FALSE(r) << c.texto;
        EXPECT_EQ(r.error().mensaje, c.error);
        EXPECT_EQ(leer(ruta), c.texto);
        EXPECT_EQ(archivos(), 1u) << "no backup, no new file: " << c.texto;
        // valido concerns the document as a whole: a wrong shape inside hooks still reports true,
        // although conectar refuses it.
        EXPECT_EQ(conexion(ruta, PROGRAMA)["valido"], c.error.find("hooks") != std::string::npos) << c.texto;
    }
    // A folder in the file's place cannot be read.
    fs::remove(ruta);
    fs::create_directory(ruta);
    EXPECT_EQ(conectar(ruta, PROGRAMA, HORA).error().mensaje, "no pude leer su settings.json");
}

// Our entries are recognised by their command, whatever program path it holds, so one left by
// another copy counts as connected and is replaced. It leaves the group it shared with a foreign
// command, and the new entry goes into a group of its own at the end of the list.
TEST_F(AjustesClaude, ConservaLoAjenoYSustituyeLoNuestro) {
    poner(R"({
  "model": "opus",
  "hooks": {
    "Stop": [
      {"matcher": "*", "hooks": [{"type": "command", "command": "\"/otra/copia/kuvo\" --claude-hook Stop"},
                                 {"type": "command", "command": "notificar --fin"}]},
      {"hooks": [{"type": "command", "command": "ajeno"}]}
    ],
    "Raro": 5,
    "Vacio": []
  },
  "ñ": "ü"
})");
    auto c = conexion(ruta, PROGRAMA);
    EXPECT_TRUE(c["conectado"]);
    EXPECT_FALSE(c["estaCopia"]);

    ASSERT_TRUE(conectar(ruta, PROGRAMA, HORA));
    const Json j = en_disco();
    EXPECT_EQ(json::escribir(j["hooks"]["Stop"]),
              R"([{"matcher":"*","hooks":[{"type":"command","command":"notificar --fin"}]},{"hooks":[{"type":"command","command":"ajeno"}]},)"
              R"({"hooks":[{"type":"command","command":"\"/opt/Kuvo/kuvo-gancho\" --claude-hook Stop","timeout":10}]}])");
    // An event we do not install may hold anything and is kept, whereas a wrong shape under Stop
    // is refused.
    EXPECT_EQ(j["hooks"]["Raro"], 5);
    EXPECT_EQ(j.begin().key(), "model");
    EXPECT_EQ(j.back(), "ü");
    EXPECT_NE(leer(ruta).find("\"ñ\": \"ü\""), std::string::npos) << "UTF-8 written as it is";
    EXPECT_TRUE(conexion(ruta, PROGRAMA)["estaCopia"]);

    // Installing again only moves our groups last.
    const std::string antes = leer(ruta);
    // Same instant, same backup name: this backup replaces the one from the first install, so it
    // now holds the text from just before this call.
    ASSERT_TRUE(conectar(ruta, PROGRAMA, HORA));
    EXPECT_EQ(leer(ruta), antes);
    EXPECT_EQ(leer(ruta.parent_path() / nombre_copia()), antes) << "the backup holds the old text";

    // Removing keeps the shared group's other entry and every other member; empty lists go.
    auto r = desconectar(ruta, HORA);
    ASSERT_TRUE(r);
    const Json d = en_disco();
    // Vacio and the lists that held only our groups are gone, while Raro stays because it is not a
    // list.
    EXPECT_EQ(json::escribir(d), R"({"model":"opus","hooks":{"Stop":[{"matcher":"*","hooks":[{"type":"command","command":"notificar --fin"}]},)"
                                 R"({"hooks":[{"type":"command","command":"ajeno"}]}],"Raro":5},"ñ":"ü"})");
    // An empty result, with no backup path, means there was nothing to remove.
    EXPECT_EQ(json::escribir(desconectar(ruta, HORA).value()), "{}") << "nothing of ours left";
}

// When hooks ends up empty the member itself goes, and the last one fills its place: hooks, a, b
// becomes b, a. Code that needs the order of members cannot count on it after this removal.
TEST_F(AjustesClaude, QuitarLoUnicoBorraHooksYSinComillasNoSeLista) {
    poner(R"({"hooks": {"Stop": [{"hooks": [{"command": "\"/k\" --claude-hook Stop"}]}]}, "a": 1, "b": 2})");
    ASSERT_TRUE(desconectar(ruta, HORA));
    EXPECT_EQ(json::escribir(en_disco()), R"({"b":2,"a":1})") << "the last member takes the place of hooks";

    // Without quotes around the program, the command is not listed or removed, and the file stays
    // the same. Installing uses a wider match and replaces it, or Stop would hold two groups.
    const std::string sin_comillas = R"({"hooks": {"Stop": [{"hooks": [{"command": "kuvo --claude-hook Stop"}]}]}})";
    poner(sin_comillas);
    EXPECT_FALSE(conexion(ruta, PROGRAMA)["conectado"]);
    EXPECT_EQ(json::escribir(desconectar(ruta, HORA).value()), "{}");
    EXPECT_EQ(leer(ruta), sin_comillas);
    ASSERT_TRUE(conectar(ruta, PROGRAMA, HORA));
    EXPECT_EQ(en_disco()["hooks"]["Stop"].size(), 1u) << "installing still replaces it";
}

TEST_F(AjustesClaude, ModoEnlaceYOtroNombre) {
    // Another name: backup named after settings.json, new text beside the file, mode kept.
    fs::create_directories(carpeta / "conf");
    const fs::path otro = carpeta / "conf" / "claude.json";
    escribir(otro, "{}");
    ::chmod(otro.c_str(), 0640);
    ASSERT_TRUE(conectar(otro, PROGRAMA, HORA));
    // The replacement file and the backup both take the old file's mode, so installing neither
    // widens nor narrows access.
    EXPECT_EQ(fs::status(otro).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
    EXPECT_EQ(fs::status(carpeta / "conf" / nombre_copia()).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
    EXPECT_FALSE(fs::exists(carpeta / "conf" / "claude.json.kuvo-nuevo"));

    // A settings file that is a link: the link stays and its target gets the new text.
    fs::create_directories(ruta.parent_path());
    fs::create_symlink(otro, ruta);
    ASSERT_TRUE(desconectar(ruta, HORA));
    EXPECT_TRUE(fs::is_symlink(ruta));
    // With our hooks removed, nothing is left but an empty object. The final newline shows that
    // the text was written anew rather than restored.
    EXPECT_EQ(leer(otro), "{}\n");
}

TEST_F(AjustesClaude, RutaConCaracteresDeLaShell) {
    poner("{}");
    // The path goes inside double quotes in a shell command, where a quote, dollar, backtick or
    // backslash keeps a special meaning. These and the newline are refused before anything is
    // written.
    for (std::string malo : {"/opt/a\"b", "/opt/$HOME", "/opt/`x`", "/opt/a\\b", "/opt/a\nb"}) {
        auto r = conectar(ruta, malo, HORA);
        ASSERT_FALSE(r) << malo;
        EXPECT_EQ(r.error().mensaje, "la ruta de Kuvo tiene caracteres que la orden no admite: no lo toco");
    }
    EXPECT_EQ(leer(ruta), "{}");
    EXPECT_TRUE(conectar(ruta, "/opt/mi kuvo (2)/kuvo-gancho", HORA)) << "blanks are fine inside the quotes";
}

// The variable wins over the home folder, and its text is used without being interpreted.
TEST_F(AjustesClaude, RutaDeLosAjustes) {
    const char* antes = std::getenv("KUVO_CLAUDE_AJUSTES");
    const std::string casa = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("KUVO_CLAUDE_AJUSTES", "C:\\conf\\x.json", 1);
    // EXPECT lets the test go on after a mismatch, so the lines that restore the environment for
    // later tests still run.
    EXPECT_EQ(ruta_ajustes(), fs::path("C:\\conf\\x.json")) << "taken as it is";
    ::unsetenv("KUVO_CLAUDE_AJUSTES");
    ::setenv("HOME", "/casa/ana", 1);
    EXPECT_EQ(ruta_ajustes(), fs::path("/casa/ana/.claude/settings.json"));
    ::setenv("HOME", casa.c_str(), 1);
    if (antes) ::setenv("KUVO_CLAUDE_AJUSTES", antes, 1);
}

}  // namespace
}  // namespace kuvo::claude
