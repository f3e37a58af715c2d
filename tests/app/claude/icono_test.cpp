// Which installed app is the coding agent's.

#include "app/claude/icono.hpp"

#include <gtest/gtest.h>

namespace kuvo::claude {
namespace {

TEST(ClaudeIcono, LaPrimeraAppLlamadaClaudeSinMirarMayusculas) {
    std::vector<apps::AppInstalada> lista{{"Claude Code", "a.desktop"}, {"CLAUDE", "b.desktop"}, {"claude", "c.desktop"}};
    // The whole name must equal "claude" once case is ignored, so "Claude Code" is passed over
    // though listed first, and "CLAUDE" wins over "claude" by list order alone.
    auto a = buscar_app_claude(lista);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, "b.desktop");
    EXPECT_EQ(buscar_app_claude({{"Clåude", "x.desktop"}, {"claudes", "y.desktop"}}), std::nullopt);
    EXPECT_EQ(buscar_app_claude({}), std::nullopt);
}

}  // namespace
}  // namespace kuvo::claude
