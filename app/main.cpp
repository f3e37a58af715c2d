// Kuvo's entry point.

#include "app/comun/diag.hpp"
#include "sistema/sistema.hpp"

int main() {
    auto carpeta = kuvo::sistema::carpeta_de_datos();
    kuvo::diag::linea("kuvo", "carpeta de datos: " + carpeta.string());
    return 0;
}
