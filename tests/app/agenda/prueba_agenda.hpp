/*
 * Gives agenda tests a fixture in which time stands still until a test moves it. SetUp opens a
 * store in memory and places it in the Entorno, together with a counter of changes and a clock.
 * That clock reads two atomic counters, wall and monotonic, so poner_hora and avanzar steer
 * whatever code holds it, even on another thread. Rows are written and read straight from the
 * store.
 */
#pragma once
// The agenda's test ground: Madrid's time zone, a store in memory and a wall clock that moves only
// when told.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/agenda/agenda.hpp"
#include "comun/tiempo.hpp"
#include "sistema/datos/agenda.hpp"
#include "sistema/datos/datos.hpp"

namespace kuvo::prueba {

// Runs the test under a given TZ and puts the old one back.
class ConZona {
public:
    explicit ConZona(const char* zona) {
        // Copied before setenv, which may invalidate the pointer getenv returned. An unset TZ
        // stays distinct from an empty one.
        if (const char* antes = std::getenv("TZ")) antes_ = antes;
        ::setenv("TZ", zona, 1);
        ::tzset();
    }
    ~ConZona() {
        if (antes_) ::setenv("TZ", antes_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ConZona(const ConZona&) = delete;
    ConZona& operator=(const ConZona&) = delete;

private:
    std::optional<std::string> antes_;
};

// The instant an RFC 3339 text names; fails the test when it does not read.
inline agenda::Instante en(std::string_view rfc) {
    auto m = agenda::leer_rfc3339(rfc);
    EXPECT_TRUE(m) << rfc;
    // An unreadable text gives the epoch, so the test carries on after recording the failure.
    return m ? m->instante : agenda::Instante{};
}

class ConAgenda : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d) << d.error().cadena();
        db = *d;
        entorno.datos = db;
        entorno.cambio = [this] { ++cambios; };
        entorno.reloj = reloj();
    }

    Reloj reloj() {
        // Both functions read the counters at each call, so the clock handed out in SetUp follows
        // later changes. They capture the fixture and must not outlive it.
        return {[this] { return agenda::Instante(agenda::Instante::duration(pared.load())); },
                [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mono.load())); }};
    }
    // Moves the wall clock alone, as when someone changes the computer's time.
    void poner_hora(std::string_view rfc) { pared = en(rfc).time_since_epoch().count(); }
    void avanzar(std::chrono::seconds s) {
        pared += std::chrono::duration_cast<agenda::Instante::duration>(s).count();
        mono += std::chrono::nanoseconds(s).count();
    }
    agenda::Instante ahora() const { return agenda::Instante(agenda::Instante::duration(pared.load())); }

    std::int64_t cita(std::string_view tipo, std::string_view titulo, std::string_view inicio,
                      std::optional<std::int64_t> aviso = std::nullopt) {
        auto id = datos::crear_cita(*db, tipo, titulo, en(inicio), std::nullopt, aviso, ahora());
        EXPECT_TRUE(id) << id.error().cadena();
        return id ? *id : 0;
    }
    datos::Cita fila(std::int64_t id) {
        auto f = datos::consultar_agenda(*db, datos::ConsultaAgenda::por_id, {id});
        EXPECT_TRUE(f && f->size() == 1);
        return f && !f->empty() ? f->front() : datos::Cita{};
    }

    // Declared first, so the zone is in force before the other members exist and is restored after
    // they are destroyed.
    ConZona zona{"Europe/Madrid"};
    std::shared_ptr<datos::Datos> db;
    agenda::Entorno entorno;
    std::atomic<int> cambios{0};
    std::atomic<agenda::Instante::rep> pared{0};
    std::atomic<std::int64_t> mono{0};
};

}  // namespace kuvo::prueba
