// The shortcuts the README promises are the ones the program registers, and none is left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/estado/estado.hpp"
#include "app/gancho/gancho.hpp"

namespace kuvo::gancho {
namespace {

// Every text between backquotes that reads as a shortcut, in order.
std::vector<std::string> atajos_del_readme() {
    // If the file cannot be opened the text stays empty and so does the result, which the test
    // turns into a failure.
    std::ifstream f(std::string(KUVO_RAIZ) + "/README.md");
    std::stringstream texto;
    texto << f.rdbuf();
    // The regex iterators point into this string, so it must outlive the loop.
    const std::string s = texto.str();
    std::vector<std::string> atajos;
    // Excluding the newline keeps an unpaired backquote from swallowing the lines after it.
    static const std::regex entre_comillas("`([^`\n]+)`");
    // leer_atajo is the filter: quoted commands or paths that do not parse are dropped.
    for (auto it = std::sregex_iterator(s.begin(), s.end(), entre_comillas); it != std::sregex_iterator(); ++it)
        if (leer_atajo((*it)[1].str())) atajos.push_back((*it)[1].str());
    return atajos;
}

// Serves the failure message; the key is printed in decimal, so Win+T gives "Win+VK84".
std::string describir(const Combinacion& c) {
    std::string s;
    if (c.modificadores & CTRL) s += "Ctrl+";
    if (c.modificadores & SHIFT) s += "Shift+";
    if (c.modificadores & ALT) s += "Alt+";
    if (c.modificadores & WIN) s += "Win+";
    if (c.tecla) s += "VK" + std::to_string(*c.tecla);
    return s;
}

TEST(Readme, NombraLosAtajosQueElProgramaRegistra) {
    auto app = std::make_shared<App>();
    app->estado = *estado::AppState::nuevo(nullptr);
    std::vector<Combinacion> registrados;
    for (const auto& d : definiciones(app)) registrados.push_back(d.combinacion);

    const auto nombrados = atajos_del_readme();
    ASSERT_FALSE(nombrados.empty()) << "README.md sin atajos entre comillas invertidas";
    std::vector<Combinacion> vistos;
    for (const auto& texto : nombrados) {
        // Dereferenced unchecked because atajos_del_readme keeps only texts that parse.
        auto c = *leer_atajo(texto);
        // Combinations are compared, not spellings, so "Super+T" in the README would match a
        // registered Win+T.
        EXPECT_NE(std::find(registrados.begin(), registrados.end(), c), registrados.end())
            << "el README nombra " << texto << ", que el programa no registra";
        vistos.push_back(c);
    }
    // The opposite direction: a shortcut missing from the README, or mistyped there so that it no
    // longer parses, fails here.
    for (const auto& d : definiciones(app))
        EXPECT_NE(std::find(vistos.begin(), vistos.end(), d.combinacion), vistos.end())
            << "el README no nombra un atajo que el programa registra (" << describir(d.combinacion) << ")";
}

}  // namespace
}  // namespace kuvo::gancho
