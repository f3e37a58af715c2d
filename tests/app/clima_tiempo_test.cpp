// The current weather against loopback stand-ins of the geolocation and forecast services: the
// requests as sent, the result built from a reply, and what is cached and for how long.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/clima.hpp"
#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "sistema/datos/datos.hpp"
#include "tests/app/paneles/servidor_rutas.hpp"

namespace kuvo {
namespace {

using namespace std::chrono_literals;

// Compared as one string, so parameter order counts as well as content. The commas inside each
// list travel encoded as %2C.
constexpr const char* PRONOSTICO_MADRID =
    "/v1/forecast?latitude=40.4168&longitude=-3.7038"
    "&current=temperature_2m%2Cweather_code%2Cis_day%2Capparent_temperature%2Crelative_humidity_2m%2Cwind_speed_10m"
    "&daily=weather_code%2Ctemperature_2m_max%2Ctemperature_2m_min%2Cprecipitation_probability_max"
    "&forecast_days=5&timezone=auto";

// Whole and decimal numbers are mixed on purpose to show which ones change form in the result. The
// rain list has three entries for five days, so the last two days have none.
constexpr const char* RESPUESTA = R"({
  "current": {"temperature_2m": 21, "weather_code": 80, "is_day": 0, "apparent_temperature": 19.5,
              "relative_humidity_2m": 40, "wind_speed_10m": 12.3},
  "daily": {"time": ["2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06"],
            "weather_code": [80, 3, 0, 61, 95],
            "temperature_2m_max": [22.1, 20, 18.5, 17, 16],
            "temperature_2m_min": [10, 9.5, 8, 7, 6],
            "precipitation_probability_max": [30, 29, 0]}
})";

// A clock the test moves by hand.
struct RelojManual {
    // Starting 1000 hours in leaves room to step back 5000 s without going below the clock's zero.
    std::chrono::steady_clock::time_point ahora = std::chrono::steady_clock::time_point{} + 1000h;
    // Only the steady clock is under the test's control; the wall clock is the real one. The
    // returned functions point at this object, which must outlive them.
    Reloj reloj() {
        return {[] { return std::chrono::system_clock::now(); }, [this] { return ahora; }};
    }
};

// One loopback server plays all the services, told apart by path, and the state sits on an
// in-memory database. The default replies place the connection in Madrid; tests replace a reply to
// bring about a failure.
class ClimaAhora : public ::testing::Test {
protected:
    void SetUp() override {
        // The addresses are shared by the whole process, so they are saved here and put back in
        // TearDown. Otherwise later tests would call a server that is gone.
        antes_ = clima::direcciones();
        clima::poner_direcciones({.geocodificacion = servidor.base(), .ip = servidor.base(), .pronostico = servidor.base()});
        servidor.responder("/json/", 200, R"({"status":"success","lat":40.4168,"lon":-3.7038,"city":"Madrid"})");
        servidor.responder("/v1/forecast", 200, RESPUESTA);
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d);
        auto e = estado::AppState::nuevo(*d);
        ASSERT_TRUE(e);
        app = *e;
    }
    void TearDown() override { clima::poner_direcciones(antes_); }

    // The caches belong to the fixture, so each test starts with none filled. With no place given,
    // the connection's own is looked up.
    Resultado<Json> pedir(const std::optional<ajustes::Lugar>& lugar = std::nullopt) {
        return clima::tiempo_ahora(app->cliente, lugar, caches, reloj.reloj());
    }
    // Paths with their queries, in the order the server received them, so one comparison checks
    // both which requests went out and how many.
    std::vector<std::string> destinos() {
        std::vector<std::string> d;
        for (const auto& p : servidor.pedidos()) d.push_back(p.destino);
        return d;
    }

    prueba::ServidorRutas servidor;
    std::shared_ptr<estado::AppState> app;
    clima::Caches caches;
    RelojManual reloj;
    clima::Direcciones antes_;
};

TEST_F(ClimaAhora, LasDosPeticionesSalenTalCual) {
    ASSERT_TRUE(pedir());
    const auto pedidos = servidor.pedidos();
    // The lookup has to come first, because the forecast's address is built from the coordinates
    // it returns.
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].metodo, "GET");
    EXPECT_EQ(pedidos[0].destino, "/json/?lang=es");
    EXPECT_EQ(pedidos[1].metodo, "GET");
    EXPECT_EQ(pedidos[1].destino, PRONOSTICO_MADRID);
    EXPECT_EQ(pedidos[1].cabeceras.at("User-Agent"), "Kuvo");
}

TEST_F(ClimaAhora, CoordenadasEnSuFormaMasCortaSinExponente) {
    // The fewest digits that read back as the same double, never with an exponent: 1e-7 is written
    // out in full, -90.0 loses its decimals, and 0.1 + 0.2 needs all 17 digits because it is not
    // exactly 0.3.
    const std::pair<double, const char*> casos[] = {
        {40.4168, "40.4168"}, {-3.7038, "-3.7038"}, {0.0, "0"}, {-90.0, "-90"},
        {1e-7, "0.0000001"}, {0.1 + 0.2, "0.30000000000000004"}, {180.0, "180"},
    };
    for (const auto& [v, texto] : casos) EXPECT_EQ(clima::coordenada(v), texto) << v;
}

TEST_F(ClimaAhora, ElResultadoSigueLaTablaYCopiaLosDias) {
    auto r = pedir();
    ASSERT_TRUE(r) << r.error().cadena();
    // Current readings become floating point, so 21 is written 21.0 and 40 is 40.0, while the
    // days' values are copied as they came and 20 stays 20. The fourth and fifth days lie past the
    // end of the rain list and get null, which differs from the third day's real 0.
    EXPECT_EQ(json::escribir(*r),
              R"({"temp_c":21.0,"condition":"Chubascos","code":80,"is_day":false,"city":"Madrid","feels_c":19.5,)"
              R"("humidity":40.0,"wind_kmh":12.3,"days":[)"
              R"({"date":"2026-03-02","code":80,"max":22.1,"min":10,"rain":30},)"
              R"({"date":"2026-03-03","code":3,"max":20,"min":9.5,"rain":29},)"
              R"({"date":"2026-03-04","code":0,"max":18.5,"min":8,"rain":0},)"
              R"({"date":"2026-03-05","code":61,"max":17,"min":7,"rain":null},)"
              R"({"date":"2026-03-06","code":95,"max":16,"min":6,"rain":null}]})");
}

TEST_F(ClimaAhora, CodigosYDiaDeCadaForma) {
    struct Caso {
        const char* actual;
        const char* esperado;  // condition, code, is_day
    };
    // Only the integer 0 means night: 0.5, 0.0, false and a missing is_day all count as day. A
    // code must be an integer that fits, so 2.5, "3" and the largest unsigned 64-bit value become
    // -1. Integers outside the table, such as 4 or 100, are kept with an empty condition.
    const Caso casos[] = {
        {R"({"weather_code":81,"is_day":1})", R"("Chubascos",81,true)"},
        {R"({"weather_code":82})", R"("Chubascos",82,true)"},
        {R"({"weather_code":4,"is_day":0.5})", R"("",4,true)"},
        {R"({"weather_code":100,"is_day":0.0})", R"("",100,true)"},
        {R"({"is_day":0})", R"("",-1,false)"},
        {R"({"weather_code":2.5})", R"("",-1,true)"},
        {R"({"weather_code":"3"})", R"("",-1,true)"},
        {R"({"weather_code":18446744073709551615})", R"("",-1,true)"},
        {R"({"weather_code":96,"is_day":false})", R"("Tormenta con granizo",96,true)"},
        {R"({"weather_code":-1})", R"("",-1,true)"},
    };
    for (const auto& c : casos) {
        // Each fragment is wrapped as the "current" part with no "daily" part, so the function has
        // to cope with missing days too.
        auto respuesta = json::leer(std::string(R"({"current":)") + c.actual + "}");
        ASSERT_TRUE(respuesta);
        const Json r = clima::resultado_del_tiempo(*respuesta, "X");
        const std::string visto = json::escribir(r["condition"]) + "," + json::escribir(r["code"]) + "," +
                                  json::escribir(r["is_day"]);
        EXPECT_EQ(visto, c.esperado) << c.actual;
    }
    // A temperature keeps its decimals; a non-number is null.
    auto r = clima::resultado_del_tiempo(*json::leer(R"({"current":{"temperature_2m":21.37,"wind_speed_10m":"7"}})"), "");
    // 21.37 is not rounded, and the wind given as the text "7" is not converted to a number.
    EXPECT_EQ(json::escribir(r["temp_c"]), "21.37");
    EXPECT_TRUE(r["wind_kmh"].is_null());
}

TEST_F(ClimaAhora, UnErrorDelServicioSeContestaSinGuardarse) {
    // The error reply is still valid JSON, so it goes through the same conversion as a good one
    // and each reading takes its missing value. The call succeeds in spite of the 400 status.
    servidor.responder("/v1/forecast", 400, R"({"error":true,"reason":"Latitude must be in range"})");
    auto r = pedir();
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(json::escribir(*r),
              R"({"temp_c":null,"condition":"","code":-1,"is_day":true,"city":"Madrid","feels_c":null,)"
              R"("humidity":null,"wind_kmh":null,"days":[]})");
    servidor.responder("/v1/forecast", 200, RESPUESTA);
    auto s = pedir();
    ASSERT_TRUE(s);
    // Had the empty result been cached, this would still be -1, since no time has passed between
    // the calls.
    EXPECT_EQ((*s)["code"], 80);
    // The place of the connection was kept: two forecasts, one lookup.
    EXPECT_EQ(destinos(), (std::vector<std::string>{"/json/?lang=es", PRONOSTICO_MADRID, PRONOSTICO_MADRID}));
}

TEST_F(ClimaAhora, VeinteMinutosDeCacheConRelojInyectado) {
    auto primero = pedir();
    ASSERT_TRUE(primero);
    // Forgetting clears the list of requests but keeps the prepared replies, so what is counted
    // from here on is new traffic.
    servidor.olvidar();
    // One second short of the 1200 s limit, so the first result is served again.
    reloj.ahora += 1199s;
    auto segundo = pedir();
    ASSERT_TRUE(segundo);
    EXPECT_EQ(json::escribir(*segundo), json::escribir(*primero));
    // A clock that went backwards still counts as fresh.
    reloj.ahora -= 5000s;
    ASSERT_TRUE(pedir());
    EXPECT_TRUE(servidor.pedidos().empty());
    // From the filling: 1199 - 5000 + 5001 = 1200 s, the first instant at which the result is
    // stale.
    reloj.ahora += 5000s + 1s;  // 1200 s after filling
    ASSERT_TRUE(pedir());
    // Only the forecast is asked again; the connection's place does not expire with it.
    EXPECT_EQ(destinos(), std::vector<std::string>{PRONOSTICO_MADRID});
}

TEST_F(ClimaAhora, UnLugarElegidoNoPreguntaPorLaConexionYVaciarLaCacheVuelveAPedir) {
    ajustes::Lugar sevilla{"Sevilla", "Andalucía, España", 37.3891, -5.9845};
    // A chosen place brings its own name and coordinates, so no lookup goes out and the forecast
    // is the sole request.
    auto r = pedir(sevilla);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["city"], "Sevilla");
    EXPECT_EQ(destinos(), std::vector<std::string>{
                              "/v1/forecast?latitude=37.3891&longitude=-5.9845"
                              "&current=temperature_2m%2Cweather_code%2Cis_day%2Capparent_temperature%2Crelative_humidity_2m%2Cwind_speed_10m"
                              "&daily=weather_code%2Ctemperature_2m_max%2Ctemperature_2m_min%2Cprecipitation_probability_max"
                              "&forecast_days=5&timezone=auto"});
    // Back to automatic within the 20 minutes: the cache is emptied by the place setting.
    clima::vaciar_cache(caches);
    servidor.olvidar();
    auto a = pedir();
    ASSERT_TRUE(a);
    // Without the emptying, Sevilla's result would still be fresh and would be returned here. This
    // is also the first lookup of the connection's place in this test.
    EXPECT_EQ((*a)["city"], "Madrid");
    // Emptying drops the forecast but not the connection's place, which is why the next call sends
    // one request and not two.
    clima::vaciar_cache(caches);
    servidor.olvidar();
    ASSERT_TRUE(pedir());
    // The connection's place is asked once per run.
    EXPECT_EQ(destinos(), std::vector<std::string>{PRONOSTICO_MADRID});
}

TEST_F(ClimaAhora, FallosQueNoGuardanNada) {
    // No coordinates: "sin ubicación", and the next call asks again.
    servidor.responder("/json/", 200, R"({"status":"fail","message":"private range"})");
    auto r = pedir();
    // The lookup answered with status 200, so the failure comes from the missing coordinates and
    // not from the transport.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "sin ubicación");
    servidor.responder("/json/", 200, R"({"lat":"40","lon":-3})");
    // Both coordinates must be JSON numbers; the text "40" is refused even though the longitude is
    // valid. This reply is seen at all because the earlier failure was not remembered.
    EXPECT_EQ(pedir().error().mensaje, "sin ubicación");
    // Integer coordinates and no city.
    servidor.responder("/json/", 200, R"({"lat":40,"lon":-3})");
    servidor.responder("/v1/forecast", 200, "<html>no es json</html>");
    servidor.olvidar();
    auto roto = pedir();
    ASSERT_FALSE(roto);
    // The lookup worked this time and the forecast's body can't be read as JSON, so the error has
    // to be a different one.
    EXPECT_NE(roto.error().mensaje, "sin ubicación");
    servidor.responder("/v1/forecast", 200, RESPUESTA);
    auto bien = pedir();
    ASSERT_TRUE(bien);
    EXPECT_EQ((*bien)["city"], "");
    const auto d = destinos();
    // One lookup and two forecasts: the place found before the broken forecast was kept, and the
    // failed forecast was not.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_TRUE(d[1].starts_with("/v1/forecast?latitude=40&longitude=-3&")) << d[1];
    EXPECT_EQ(d[2], d[1]);
    // No server at all: the client's own error.
    clima::vaciar_cache(caches);
    // Only the forecast address is set. The lookup's doesn't matter, because the connection's
    // place is still held after the emptying above.
    clima::poner_direcciones({.pronostico = "http://127.0.0.1:1"});
    EXPECT_FALSE(pedir());
}

TEST_F(ClimaAhora, LaOrdenLeeElLugarGuardado) {
    // The place is saved through the settings function, so the command has to read it from the
    // database; the callbacks have nothing to do here.
    ASSERT_TRUE(ajustes::ajustes_lugar([](std::string_view, const Json&) {}, *app->datos,
                                       ajustes::Lugar{"Lima", "Perú", -12.0464, -77.0428}, [] {}));
    // weather_now is not handed the fixture's caches or clock. It works with the shared cache,
    // which is emptied before so that an earlier result can't answer, and again at the end so that
    // Lima doesn't reach another test.
    clima::vaciar_cache();
    main::Entrada e;
    e.estado = app;
    std::promise<Resultado<Json>> promesa;
    auto futuro = promesa.get_future();
    // The result comes through a callback that may run on another thread, so a promise carries it
    // back. The wait is bounded, and a callback that never comes fails the test instead of hanging
    // it.
    clima::weather_now(e, [&](Resultado<Json> r) { promesa.set_value(std::move(r)); });
    ASSERT_EQ(futuro.wait_for(30s), std::future_status::ready);
    auto r = futuro.get();
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ((*r)["city"], "Lima");
    EXPECT_TRUE(destinos().back().starts_with("/v1/forecast?latitude=-12.0464&longitude=-77.0428&"));
    clima::vaciar_cache();
}

}  // namespace
}  // namespace kuvo
