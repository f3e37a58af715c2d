#pragma once
// Only downward includes.
#include "comun/error.hpp"
#include "plataforma/escritorio.hpp"
