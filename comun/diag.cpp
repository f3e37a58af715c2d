/*
 * Joins the text and its line feed into one string, then writes that string to standard error
 * until nothing is left or the stream fails.
 */
#include "comun/diag.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kuvo::diag {

namespace {

void escribir_todo(const std::string& s) {
    const char* p = s.data();
    size_t queda = s.size();
    while (queda > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, queda);
        if (n < 0) {
            // A signal interrupted the call before any byte went out, so the same bytes are tried
            // again.
            if (errno == EINTR) continue;
            return;  // nowhere to report a failing error stream
        }
        // write() may take only part: if 4 of 10 bytes go out, the next pass starts at the fifth
        // with 6 left.
        p += n;
        queda -= static_cast<size_t>(n);
    }
}

}  // namespace

void linea(std::string_view texto) {
    std::string s;
    s.reserve(texto.size() + 1);
    s.append(texto).push_back('\n');
    escribir_todo(s);
}

void linea(std::string_view componente, std::string_view texto) {
    std::string s;
    // The 3 covers the colon, the space and the line feed.
    s.reserve(componente.size() + texto.size() + 3);
    s.append(componente).append(": ").append(texto).push_back('\n');
    escribir_todo(s);
}

}  // namespace kuvo::diag
