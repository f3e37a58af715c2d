// Text out of Office XML: character references and the tag scanner.

#include "app/adjunto/adjunto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kuvo {
namespace {

// Each reference is decoded once, so "&amp;lt;" gives "&lt;" and not "<". Anything not understood
// stays as written: unknown names, an upper-case X, surrogates, values past 10FFFF and digits
// followed by other letters. In "&&amp;" the first ampersand stays and the second is still
// decoded.
TEST(AdjuntoXml, Entidades) {
    struct Caso {
        const char* entrada;
        const char* salida;
    };
    const Caso casos[] = {
        {"sin nada", "sin nada"},
        {"", ""},
        {"&lt;a&gt; &quot;b&quot; &apos;c&apos; d&amp;e", "<a> \"b\" 'c' d&e"},
        {"&amp;lt;", "&lt;"},
        {"&#233; &#xE9; &#xe9; &#+233; &#x+e9;", "é é é é é"},
        {"&#x1F600;", "😀"},
        {"&#XE9; &nbsp; &#xD800; &#x110000; &#; &#x; &#12a;", "&#XE9; &nbsp; &#xD800; &#x110000; &#; &#x; &#12a;"},
        {"&#99999999999999;", "&#99999999999999;"},
        {"Tom & Jerry", "Tom & Jerry"},
        {"a & b; c", "a & b; c"},
        {"&", "&"},
        {"&&amp;", "&&"},
        {"&#x0000041;", "A"},                // a name of 9 bytes is still read
        {"&#x00000041;", "&#x00000041;"},  // one of 10 is not
        {"&amp", "&amp"},
    };
    for (const auto& c : casos) EXPECT_EQ(adjunto::decodificar_entidades(c.entrada), c.salida) << c.entrada;
}

TEST(AdjuntoXml, ParrafosDeWord) {
    // Being static, these arrays can be used inside the lambda without a capture.
    static constexpr std::string_view saltos[] = {"w:p"};
    static constexpr std::string_view tabs[] = {"w:tab"};
    auto word = [](std::string_view cuerpo) {
        return adjunto::texto_de_xml("<w:document><w:body>" + std::string(cuerpo) + "</w:body></w:document>", "w:t",
                                     saltos, tabs);
    };
    auto p = [](std::string_view t) { return "<w:p><w:r><w:t>" + std::string(t) + "</w:t></w:r></w:p>"; };
    EXPECT_EQ(word(p("Uno") + "<w:p></w:p>" + p("Dos")), "Uno\n\nDos");
    // Three empty paragraphs give the same single blank line as one does.
    EXPECT_EQ(word(p("Uno") + "<w:p></w:p><w:p></w:p><w:p></w:p>" + p("Dos")), "Uno\n\nDos");
    // A self-closing paragraph adds no line, since the break comes from the closing tag.
    EXPECT_EQ(word(p("Uno") + "<w:p/>" + p("Dos")), "Uno\nDos");
    EXPECT_EQ(word("<w:p><w:r><w:t xml:space=\"preserve\"> a  b </w:t><w:t>c</w:t></w:r></w:p>" + p("d")),
              "a  b c\nd");
    // A tab between words is kept, but tabs before a line break are dropped.
    EXPECT_EQ(word("<w:p><w:r><w:t>x</w:t><w:tab/><w:t>y</w:t><w:tab/><w:tab/></w:r></w:p>" + p("z")), "x\ty\nz");
    // Tags are found before references are decoded, so an escaped <b> stays text and is not taken
    // for a tag.
    EXPECT_EQ(word("<w:p><w:r><w:t>&lt;b&gt; &amp;amp;</w:t></w:r></w:p>"), "<b> &amp;");
    EXPECT_EQ(word("<w:p><w:r><w:tab/></w:r></w:p>"), "");
    EXPECT_EQ(word(""), "");
}

TEST(AdjuntoXml, ElEscanerNoSeAtasca) {
    EXPECT_EQ(adjunto::texto_de_xml("texto fuera", "t", {}, {}), "");
    EXPECT_EQ(adjunto::texto_de_xml("<t>dentro", "t", {}, {}), "");
    EXPECT_EQ(adjunto::texto_de_xml("<t>a</t><t", "t", {}, {}), "a");
    // Text in nested tags counts until the outer tag closes, so the b is kept and the d between
    // the two is not.
    EXPECT_EQ(adjunto::texto_de_xml("<t>a<b>b</b>c</t>d<t>e</t>", "t", {}, {}), "abce");
    // A name ends at any Unicode white space, not only ASCII.
    EXPECT_EQ(adjunto::texto_de_xml("<t\u00a0x=\"1\">a</t>", "t", {}, {}), "a");
    EXPECT_EQ(adjunto::texto_de_xml("<//t>x", "t", {}, {}), "");
    // Names are compared whole: tab starts with t but is not t.
    EXPECT_EQ(adjunto::texto_de_xml("<tab>x</tab><t>y</t>", "t", {}, {}), "y");
}

TEST(AdjuntoXml, LineasDePowerPoint) {
    static constexpr std::string_view saltos[] = {"a:p"};
    const std::string diapositiva =
        "<p:sld><a:p><a:r><a:t>Título  </a:t></a:r></a:p>\r\n<a:p></a:p><a:p><a:r><a:t>  punto</a:t></a:r></a:p>"
        "<a:p><a:r><a:t>\t</a:t></a:r></a:p></p:sld>";
    // The line break between the tags is outside a:t and is ignored. Trailing blanks go, the
    // indent of "  punto" stays, and the last paragraph, holding just a tab, leaves nothing
    // behind.
    EXPECT_EQ(adjunto::texto_de_xml(diapositiva, "a:t", saltos, {}), "Título\n\n  punto");
}

}  // namespace
}  // namespace kuvo
