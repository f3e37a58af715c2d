#pragma once
// The coding agent's icon for the island's cards and notices: the icon of its installed desktop
// app, looked up once per process.

#include <optional>
#include <string>
#include <vector>

#include "sistema/apps.hpp"

namespace kuvo::claude {

// The first app whose name is "claude", ASCII case ignored.
std::optional<apps::AppInstalada> buscar_app_claude(const std::vector<apps::AppInstalada>& apps);

// A PNG data URL, or none when no such app is installed or it has no icon. The first call looks
// it up (and blocks until done); later calls answer the same.
std::optional<std::string> app_de_claude();

}  // namespace kuvo::claude
