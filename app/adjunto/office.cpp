/*
 * Extracts plain text from Office archives through libzip. leer_office opens and checks the file,
 * then fetches entries by name through leer_entrada_zip, which adds every byte it inflates to a
 * counter shared by the whole document. Word needs one entry; slides and sheets are numbered from
 * 1 and gathered in an Acumulado until an entry cannot be had or the budget is passed. Shared
 * strings are loaded before the sheets because cells refer to them by index.
 */
#include "app/adjunto/office.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/adjunto/adjunto.hpp"
#include "comun/texto.hpp"

namespace kuvo::adjunto {

namespace {

// zip_discard closes the archive without writing anything back, which fits an archive that is only
// read.
struct CerrarZip {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct CerrarEntrada {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool utf8_valido(std::string_view s) { return prefijo_utf8_valido(s) == s.size(); }

// Characters of white space at the end of the text.
std::size_t blancos_al_final(std::string_view s) {
    // UTF-8 is walked forwards, so the count restarts at each character that is not white space,
    // and what remains is the final run: "a b" followed by two spaces gives 2.
    std::size_t i = 0, n = 0;
    while (i < s.size()) {
        if (u_isUWhiteSpace(static_cast<UChar32>(texto::siguiente_caracter(s, i))))
            ++n;
        else
            n = 0;
    }
    return n;
}

// Keeps the pieces of a slide or sheet list and tells when the trimmed text outgrows the budget.
// Every piece starts with its title, so only the last piece's tail can be trimmed.
struct Acumulado {
    std::string texto;
    // Characters in texto, separators included.
    std::size_t total = 0;
    // The same count without the blanks at the very end; this is what the loops compare with the
    // budget.
    std::size_t recortado = 0;

    void anadir(std::string_view pieza) {
        if (!texto.empty()) {
            texto += "\n\n";
            total += 2;
        }
        texto += pieza;
        total += caracteres(pieza);
        // Computed afresh from total, because blanks that ended the previous piece are now inside
        // the text and count. After 10 characters, a piece of 20 ending in 2 blanks gives total 32
        // and recortado 30.
        recortado = total - blancos_al_final(pieza);
    }
};

std::optional<std::size_t> indice(std::string_view s) {
    s = texto::recortar(s);
    // from_chars does not accept a plus sign, so one is removed first.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::size_t v = 0;
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be a number that fits: "12a", "-1" and an overflowing value all give
    // nothing.
    if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return v;
}

// The piece is what follows "<c ", for example r="B2" t="s"><v>3</v></c>, which yields
// compartidas[3]. Nothing is returned for a cell without a value or with an index outside the
// list.
std::optional<std::string> texto_de_celda(std::string_view pieza, const std::vector<std::string>& compartidas) {
    const std::size_t cierra = pieza.find('>');
    const std::string_view apertura = pieza.substr(0, cierra);
    // A self-closed cell, such as r="B2"/>, has formatting but no content.
    if (cierra != std::string_view::npos && cierra > 0 && pieza[cierra - 1] == '/') return std::nullopt;

    std::string_view tipo;
    // Searched only inside the opening tag, so the cell's content cannot be taken for its type.
    if (const std::size_t t = apertura.find("t=\""); t != std::string_view::npos) {
        tipo = apertura.substr(t + 3);
        tipo = tipo.substr(0, tipo.find('"'));
    }
    std::optional<std::string> valor;
    if (const std::size_t v = pieza.find("<v>"); v != std::string_view::npos) {
        std::string_view resto = pieza.substr(v + 3);
        valor = decodificar_entidades(resto.substr(0, resto.find("</v>")));
    }

    if (tipo == "inlineStr") return texto_de_xml(pieza, "t", {}, {});
    if (tipo == "s") {
        if (!valor) return std::nullopt;
        const auto i = indice(*valor);
        if (!i || *i >= compartidas.size()) return std::nullopt;
        return compartidas[*i];
    }
    // Other types come out as stored, with no number format applied; for a formula this is its
    // saved result.
    return valor;
}

}  // namespace

std::size_t caracteres(std::string_view s) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so "año" is 4 bytes but 3
    // characters.
    for (unsigned char b : s) n += (b & 0xC0) != 0x80;
    return n;
}

std::size_t prefijo_utf8_valido(std::string_view s) {
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time: most of an XML part.
        while (i + 8 <= n) {
            std::uint64_t ocho;
            std::memcpy(&ocho, s.data() + i, 8);
            // The mask tests the top bit of all eight bytes at once; any byte that is not ASCII
            // hands over to the decoder below.
            if (ocho & 0x8080808080808080ull) break;
            i += 8;
        }
        // The fast loop can end exactly at the end of the text, where the decoder must not read.
        if (i >= n) break;
        // U8_NEXT moves past the faulty bytes, so the start of the character is kept to return the
        // length of the good prefix.
        const std::int32_t antes = i;
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        if (c < 0) return static_cast<std::size_t>(antes);
    }
    return s.size();
}

std::optional<std::string> leer_entrada_zip(zip_t* zip, std::string_view nombre, std::uint64_t& inflado) {
    // libzip wants a NUL-terminated name, which a string_view does not promise.
    const std::string n(nombre);
    const zip_int64_t i = zip_name_locate(zip, n.c_str(), ZIP_FL_ENC_RAW);
    if (i < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) return std::nullopt;
    // Only stored and deflated entries: anything else would be inflated by whatever libzip has.
    if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
        return std::nullopt;
    if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_NONE) return std::nullopt;

    std::unique_ptr<zip_file_t, CerrarEntrada> f(zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0));
    if (!f) return std::nullopt;
    std::string datos;
    // The stated size is only a hint (the archive may lie); it spares the copies of a growing buffer.
    if (st.valid & ZIP_STAT_SIZE) datos.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, MAXIMO_DE_ENTRADA)));
    std::array<char, 65536> trozo;
    bool entera = false;
    while (datos.size() < MAXIMO_DE_ENTRADA) {
        // Never asks for more than the room left, so datos cannot exceed the limit.
        const std::size_t pedir = std::min(trozo.size(), MAXIMO_DE_ENTRADA - datos.size());
        const zip_int64_t leido = zip_fread(f.get(), trozo.data(), pedir);
        if (leido < 0) return std::nullopt;  // damaged, or the CRC does not match
        // Counted before the entry is accepted, so one rejected later still uses up the document's
        // allowance.
        inflado += static_cast<std::uint64_t>(leido);
        if (leido == 0) {
            entera = true;
            break;
        }
        datos.append(trozo.data(), static_cast<std::size_t>(leido));
    }
    if (!entera) {
        // At the limit: one more byte tells an entry of exactly 20 MiB (its CRC checked) from a longer one.
        char uno;
        // This byte is not stored. A longer entry is not refused here: its first 20 MiB go on to
        // the UTF-8 check.
        const zip_int64_t leido = zip_fread(f.get(), &uno, 1);
        if (leido < 0) return std::nullopt;
    }
    if (!utf8_valido(datos)) return std::nullopt;
    return datos;
}

std::string filas_de_hoja(std::string_view xml, const std::vector<std::string>& compartidas) {
    std::string filas;
    std::size_t pos = xml.find("<row");
    while (pos != std::string_view::npos) {
        const std::size_t siguiente = xml.find("<row", pos + 4);
        // A row runs to the next "<row" or the end of the XML, then is cut at its closing tag.
        // This also bounds a self-closed row, which has no closing tag.
        std::string_view fila = xml.substr(pos + 4, siguiente == std::string_view::npos ? std::string_view::npos
                                                                                         : siguiente - pos - 4);
        fila = fila.substr(0, fila.find("</row>"));
        pos = siguiente;

        std::string celdas;
        bool alguna = false;
        std::size_t c = fila.find("<c ");
        while (c != std::string_view::npos) {
            const std::size_t otra = fila.find("<c ", c + 3);
            const std::string_view pieza =
                fila.substr(c + 3, otra == std::string_view::npos ? std::string_view::npos : otra - c - 3);
            c = otra;
            auto t = texto_de_celda(pieza, compartidas);
            // Blank cells leave no tab behind, so columns are not aligned: values in A1 and C1
            // alone come out side by side.
            if (!t || texto::recortar(*t).empty()) continue;
            // Tabs and line feeds inside a cell would read as cell and row separators.
            for (char& b : *t)
                if (b == '\t' || b == '\n') b = ' ';
            if (alguna) celdas.push_back('\t');
            celdas += *t;
            alguna = true;
        }
        // A row without kept cells adds no empty line.
        if (!alguna) continue;
        if (!filas.empty()) filas.push_back('\n');
        filas += celdas;
    }
    return filas;
}

std::optional<std::string> leer_office(const std::filesystem::path& ruta, FormatoOffice formato,
                                       std::size_t presupuesto) {
    // A FIFO or a device would block or never end: only regular files are opened.
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // Checked on the open descriptor rather than the path, so the file tested is the one that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    int error = 0;
    // On success the archive owns the descriptor and closes it; on failure it still belongs to
    // this function, hence the close below.
    std::unique_ptr<zip_t, CerrarZip> zip(zip_fdopen(fd, 0, &error));
    if (!zip) {
        ::close(fd);
        return std::nullopt;
    }

    std::uint64_t inflado = 0;
    // A document stops reading entries once it has inflated 64 MiB, as at a missing entry.
    auto leer = [&](std::string_view nombre) -> std::optional<std::string> {
        // Tested before each entry, so the one that crosses the limit is still finished: the total
        // can pass 64 MiB by less than one entry's 20 MiB.
        if (inflado >= MAXIMO_INFLADO) return std::nullopt;
        return leer_entrada_zip(zip.get(), nombre, inflado);
    };

    switch (formato) {
    case FormatoOffice::Word: {
        // The budget is not used for Word: the whole body is returned and the caller cuts it.
        const auto xml = leer("word/document.xml");
        if (!xml) return std::nullopt;
        static constexpr std::string_view saltos[] = {"w:p"};
        static constexpr std::string_view tabs[] = {"w:tab"};
        return texto_de_xml(*xml, "w:t", saltos, tabs);
    }
    case FormatoOffice::PowerPoint: {
        static constexpr std::string_view saltos[] = {"a:p"};
        Acumulado todo;
        // The loop goes on at exactly the budget. With 100 allowed and 100 gathered, one more
        // slide is tried, so the caller sees more than 100 and knows to add its cut mark.
        for (std::size_t n = 1; todo.recortado <= presupuesto; ++n) {
            const auto xml = leer("ppt/slides/slide" + std::to_string(n) + ".xml");
            if (!xml) break;
            const std::string t = texto_de_xml(*xml, "a:t", saltos, {});
            const std::string_view r = texto::recortar(t);
            // A slide without text is left out, but the ones after it keep their own numbers.
            if (r.empty()) continue;
            todo.anadir("Diapositiva " + std::to_string(n) + ":\n" + std::string(r));
        }
        return std::move(todo.texto);
    }
    case FormatoOffice::Excel: {
        std::vector<std::string> compartidas;
        // A workbook may lack this entry; the list then stays empty and cells of type "s" are
        // dropped.
        if (const auto xml = leer("xl/sharedStrings.xml")) {
            std::size_t pos = 0;
            while (auto s = siguiente_cadena_compartida(*xml, pos)) compartidas.push_back(std::move(*s));
        }
        std::vector<std::string> nombres;
        if (const auto xml = leer("xl/workbook.xml")) {
            std::size_t pos = 0;
            while (auto s = siguiente_atributo(*xml, "<sheet ", "name=\"", pos)) nombres.push_back(std::move(*s));
        }
        Acumulado todo;
        for (std::size_t n = 1; todo.recortado <= presupuesto; ++n) {
            const auto xml = leer("xl/worksheets/sheet" + std::to_string(n) + ".xml");
            if (!xml) break;
            // Without a name at that position the sheet is called by its number, as in "Hoja 3".
            const std::string nombre = n <= nombres.size() ? nombres[n - 1] : "Hoja " + std::to_string(n);
            // Unlike an empty slide, a sheet without rows keeps its title. The line feed after
            // that title is then the trailing blank that recortado leaves out.
            todo.anadir("Hoja «" + nombre + "»:\n" + filas_de_hoja(*xml, compartidas));
        }
        return std::move(todo.texto);
    }
    }
    return std::nullopt;
}

}  // namespace kuvo::adjunto
