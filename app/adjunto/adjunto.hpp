#pragma once
// Reading attachments for the model: the text of Office XML parts and the entries of a folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kuvo::adjunto {

// The text with its XML character references decoded one level: &lt; &gt; &amp; &quot; &apos;,
// &#decimal; and &#xhex;. Anything else that starts with "&" stays as it is.
std::string decodificar_entidades(std::string_view texto);

// The readable text of an XML part, by scanning tags rather than parsing: the contents of the
// `etiqueta` elements in document order, a line feed at each closing tag named in `saltos`, a tab
// at each opening tag named in `tabuladores`; runs of blank lines shrink to one, lines lose their
// trailing white space, and the whole is trimmed.
std::string texto_de_xml(std::string_view xml, std::string_view etiqueta, std::span<const std::string_view> saltos,
                         std::span<const std::string_view> tabuladores);

// Over the occurrences of a tag opener ("<sheet ") from byte `pos`: the value that follows the
// attribute opener ("name=\"") inside the tag, up to the next double quote, decoded. Tags without
// a ">", without the attribute or without the closing quote are skipped.
std::optional<std::string> siguiente_atributo(std::string_view xml, std::string_view etiqueta,
                                              std::string_view atributo, std::size_t& pos);

// Over a workbook's shared-strings text from byte `pos`: the text of the next "<si>" item.
std::optional<std::string> siguiente_cadena_compartida(std::string_view xml, std::size_t& pos);

// Over a folder listing: the next entry's name (bytes that are not UTF-8 replaced by U+FFFD), with
// "/" appended when it is a folder, links followed. A listing that fails to go on ends there.
std::optional<std::string> siguiente_entrada_de_carpeta(std::filesystem::directory_iterator& listado);

}  // namespace kuvo::adjunto
