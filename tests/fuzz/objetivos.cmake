# The fuzzers, one per reader of outside input: tests/fuzz/<name>.cpp, its corpus in tests/fuzz/<name>/.
set(KUVO_FUZZERS texto live gancho ajustes_claude valores clima busqueda video office adjunto imagen wav agenda ordenes
  apps mpris despacho)
