/*
 * Checks that the UI files embedded in the program match the ui directory under KUVO_RAIZ in
 * number, order, relative path and bytes.
 */
#include "plataforma/ui_embebida.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace kuvo {
namespace {

TEST(UiEmbebida, CadaArchivoDeUiEstaEnElProgramaConSusBytes) {
    const std::filesystem::path raiz = std::filesystem::path(KUVO_RAIZ) / "ui";
    std::vector<std::string> en_disco;
    for (const auto& e : std::filesystem::recursive_directory_iterator(raiz)) {
        if (!e.is_regular_file()) continue;
        auto rel = std::filesystem::relative(e.path(), raiz).generic_string();
        // Leaves out hidden files and everything below a hidden directory: "a/.b/c" contains "/.".
        if (rel.starts_with('.') || rel.find("/.") != std::string::npos) continue;
        en_disco.push_back(rel);
    }
    // Directory iteration has no specified order, and the loop below pairs entries by index, so
    // the embedded list must be sorted by path too.
    std::sort(en_disco.begin(), en_disco.end());

    auto embebidos = ui::archivos();
    ASSERT_EQ(embebidos.size(), en_disco.size());
    for (size_t i = 0; i < embebidos.size(); ++i) {
        ASSERT_EQ(embebidos[i].ruta, en_disco[i]);
        std::ifstream f(raiz / en_disco[i], std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), {});
        // The four-iterator form compares lengths as well, so a truncated copy fails.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), embebidos[i].datos.begin(), embebidos[i].datos.end()))
            << en_disco[i];
    }
}

}  // namespace
}  // namespace kuvo
