#pragma once
// A picture file's bytes decoded by gdk-pixbuf, for the GTK code that hands pictures to the desktop.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>

namespace kuvo::plataforma {

// A new reference, or none when the bytes hold no picture. `tipo` ("png") takes only that format;
// none takes any that gdk-pixbuf reads.
GdkPixbuf* pixbuf_de(std::span<const std::uint8_t> bytes, const char* tipo = nullptr);

}  // namespace kuvo::plataforma
