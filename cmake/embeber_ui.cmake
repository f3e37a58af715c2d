# Embeds every file under ui/ into the program: an assembler file pulls each one in with .incbin and
# a C++ table lists them by their path relative to ui/. Editing a file rebuilds only the assembler
# object; adding or removing one re-runs this at build time (CONFIGURE_DEPENDS).
function(kuvo_embeber_ui destino raiz)
  file(GLOB_RECURSE archivos CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${raiz} ${raiz}/*)
  list(SORT archivos)
  set(asm "    .section .rodata\n")
  set(tabla "")
  set(i 0)
  foreach(rel IN LISTS archivos)
    if(rel MATCHES "(^|/)\\.")
      continue()
    endif()
    string(APPEND asm "    .balign 16\n    .global kuvo_ui_${i}\nkuvo_ui_${i}:\n    .incbin \"${raiz}/${rel}\"\n    .global kuvo_ui_${i}_fin\nkuvo_ui_${i}_fin:\n")
    string(APPEND decl "extern \"C\" const unsigned char kuvo_ui_${i}[], kuvo_ui_${i}_fin[];\n")
    string(APPEND tabla "    {\"${rel}\", {kuvo_ui_${i}, static_cast<std::size_t>(kuvo_ui_${i}_fin - kuvo_ui_${i})}},\n")
    list(APPEND dependencias ${raiz}/${rel})
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
  file(CONFIGURE OUTPUT ${destino}/ui_embebida.S CONTENT "${asm}")
  file(CONFIGURE OUTPUT ${destino}/ui_embebida.cpp CONTENT
"// Generated at build time: the files of ui/.
#include \"plataforma/ui_embebida.hpp\"

${decl}
namespace kuvo::ui {
namespace {
const ArchivoEmbebido ARCHIVOS[] = {
${tabla}    {\"\", {}},
};
}  // namespace

std::span<const ArchivoEmbebido> archivos() { return {ARCHIVOS, std::size(ARCHIVOS) - 1}; }
}  // namespace kuvo::ui
")
  set_source_files_properties(${destino}/ui_embebida.S PROPERTIES OBJECT_DEPENDS "${dependencias}")
  set(KUVO_UI_FUENTES ${destino}/ui_embebida.S ${destino}/ui_embebida.cpp PARENT_SCOPE)
endfunction()
