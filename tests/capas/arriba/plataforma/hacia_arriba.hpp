#pragma once
// Planted: the platform layer reaching up into the system library.
#include "comun/error.hpp"
#include "sistema/imagen.hpp"
