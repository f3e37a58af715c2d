/*
 * Checks how a run of system readings becomes a mood. The state passed to decidir carries over
 * from call to call, so the same reading can give different moods depending on those before it.
 * Each mood starts at one threshold and ends at a lower or higher one, which keeps it from
 * flickering around a single value.
 */
#include "app/animo.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kuvo::animo {
namespace {

Lectura cpu(double uso) {
    Lectura l;
    l.cpu = uso;
    return l;
}
Lectura memoria(double carga) {
    Lectura l;
    l.ram_uso = carga;
    return l;
}
// The CPU use comes along so that a single reading can make two moods compete.
Lectura bateria(std::uint8_t porcentaje, bool enchufado = false, double uso = 0) {
    Lectura l;
    l.cpu = uso;
    recursos::Bateria b;
    b.porcentaje = porcentaje;
    b.enchufado = enchufado;
    l.bateria = b;
    return l;
}

// Reading i must give mood i, so both lists need the same length.
struct Secuencia {
    const char* nombre;
    std::vector<Lectura> lecturas;
    std::vector<const char*> animos;
};

TEST(Animo, CadaAnimoEntraYSaleEnSuUmbral) {
    // High CPU needs two readings in a row and then lasts until use drops below 70: 95, 95, 75, 69
    // gives normal, high, high, normal. A low battery enters at 20, holds at 22 and leaves at 23;
    // a critical one enters at 10, holds at 12 and turns into low at 13.
    const std::vector<Secuencia> casos = {
        {"cpu: dos lecturas altas, se queda hasta 70", {cpu(95), cpu(95), cpu(75), cpu(69)},
         {"normal", "cpu_alta", "cpu_alta", "normal"}},
        {"cpu: 84 no cuenta", {cpu(84), cpu(90), cpu(90)}, {"normal", "normal", "cpu_alta"}},
        {"memoria", {memoria(89), memoria(90), memoria(86), memoria(84)},
         {"normal", "memoria_llena", "memoria_llena", "normal"}},
        {"batería",
         {bateria(21), bateria(20), bateria(22), bateria(23), bateria(10), bateria(12), bateria(13)},
         {"normal", "bateria_baja", "bateria_baja", "normal", "bateria_critica", "bateria_critica", "bateria_baja"}},
        {"crítica antes que cpu", {bateria(8, false, 95), bateria(8, false, 95), bateria(8, false, 95)},
         {"bateria_critica", "bateria_critica", "bateria_critica"}},
        {"cpu antes que batería baja", {bateria(50, false, 95), bateria(50, false, 95)}, {"normal", "cpu_alta"}},
        {"enchufado no tiene ánimo de batería", {bateria(5, true), bateria(5, true)}, {"normal", "normal"}},
    };
    for (const auto& c : casos) {
        // A new state for each sequence, so nothing carries over from the one before.
        EstadoAnimo estado;
        for (std::size_t i = 0; i < c.lecturas.size(); ++i)
            EXPECT_EQ(decidir(estado, c.lecturas[i]).animo, c.animos[i]) << c.nombre << ", lectura " << i;
    }
}

TEST(Animo, EnchufadoSoloLaPrimeraLecturaTrasLaBateriaBaja) {
    EstadoAnimo estado;
    EXPECT_FALSE(decidir(estado, bateria(15)).enchufado);
    EXPECT_TRUE(decidir(estado, bateria(15, true)).enchufado);
    EXPECT_FALSE(decidir(estado, bateria(15, true)).enchufado);

    // Being plugged in is no news without a low battery before it.
    EstadoAnimo sobremesa;
    EXPECT_FALSE(decidir(sobremesa, cpu(10)).enchufado);
    EXPECT_FALSE(decidir(sobremesa, bateria(90, true)).enchufado);
}

TEST(Animo, Motivos) {
    EstadoAnimo estado;
    Lectura l;
    l.ram_uso = 96;
    // Sizes are built with 1024-based units, the ones the message must use to print 15.9 GB.
    l.ram_total = static_cast<std::uint64_t>(15.9 * 1024 * 1024 * 1024);
    l.ram_usada = static_cast<std::uint64_t>(15.2 * 1024 * 1024 * 1024);
    EXPECT_EQ(decidir(estado, l).motivo, "Me falta memoria: 96 % en uso (15.2 de 15.9 GB)");

    EstadoAnimo otro;
    // Its result is dropped: this is the first of the two high readings the mood needs. The text
    // rounds 91.6 to 92.
    decidir(otro, cpu(91.6));
    EXPECT_EQ(decidir(otro, cpu(91.6)).motivo, "Voy al límite: la CPU está al 92 %");
    EXPECT_EQ(decidir(otro, bateria(18)).motivo, "Tengo sueño: batería al 18 %, enchúfame pronto");
    EXPECT_EQ(decidir(otro, bateria(7)).motivo, "Me quedo sin energía: batería al 7 %");
    EXPECT_EQ(decidir(otro, bateria(70)).motivo, "");
    EXPECT_EQ(a_json(decidir(otro, bateria(70))).dump(), R"({"animo":"normal","motivo":"","enchufado":false})");
}

}  // namespace
}  // namespace kuvo::animo
