#pragma once
// The log writer: reads what the program writes to its standard error stream through a pipe,
// stamps each line with the local time into registro.log and copies every byte to the error stream
// the process was started with.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "comun/tiempo.hpp"

namespace kuvo::registro {

// Set by deleting everything: the writer empties registro.log before its next block.
extern std::atomic<bool> REABRIR_REGISTRO;

// Past this many bytes of input since the file was opened, blocks go only to the inherited stream.
inline constexpr std::uint64_t LIMITE = 0x7FFFFF;

// What start-up hands the writer thread. Descriptors are owned by the writer from then on.
struct Arranque {
    int heredado = -1;  // the error stream the process was started with, -1 for none
    std::filesystem::path ruta;  // registro.log, reopened by path
    int lectura = -1;   // read end of the pipe
    int archivo = -1;   // registro.log, open for writing
    const Reloj* reloj = &reloj_del_sistema();
    // Read end of a wake-up pipe, -1 for none: a byte there means "take what the pipe holds now and
    // end", for when programs we started still hold the write end and it would never close.
    int parar = -1;
};

// The file side of the writer, kept between blocks.
struct Escritor {
    std::filesystem::path ruta;
    int archivo = -1;
    std::uint64_t escritos = 0;  // input bytes since the file was opened or reopened
    bool al_empezar_linea = true;
    const Reloj* reloj = &reloj_del_sistema();
};

// Opens the log for writing, created for the user only, emptied when present. -1 on failure.
int abrir_archivo(const std::filesystem::path& ruta);

// One block read from the pipe, file side only: honours a pending reopen, then the cap, then
// stamps each line start.
void escribir_bloque(Escritor& e, std::string_view bloque);

// Body of the writer thread: returns when the pipe ends or fails, or once told to stop and the pipe
// holds nothing more, after closing every descriptor.
void copiar_stderr(Arranque a);

}  // namespace kuvo::registro
