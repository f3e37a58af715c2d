// The today panel in the island page, in Chromium under a fake clock: the timer and its ring with
// the panel closed, the duration's fields and presets, the week across two years, the next thing
// within 30 minutes, told reminders, the weather button and bubble, and the list's changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, emitir } from './fixtures/isla/ayuda.mjs';
import { llamadas, responder } from './arnes.mjs';

const TIEMPO = {
  temp_c: 21.4, condition: 'Chubascos', code: 80, is_day: true, city: 'Madrid', feels_c: 19.6, humidity: 40, wind_kmh: 12.3,
  days: [
    { date: '2026-03-02', code: 80, max: 22.4, min: 10, rain: 29 },
    { date: '2026-03-03', code: 3, max: 20, min: 9.5, rain: 30 },
    { date: '2026-03-04', code: 0, max: 18, min: 8, rain: null },
    { date: '2026-03-05', code: 73, max: 17, min: 7, rain: 80 },
    { date: '2026-03-06', code: 95, max: 16, min: 6, rain: 0 },
  ],
};
const VACIO = { todos: [], events: [], reminders: [] };

async function conHoy({ respuestas = {}, antes } = {}, fn) {
  const r = await abrirIsla({ respuestas: { weather_now: TIEMPO, today_data: VACIO, ...respuestas } });
  try {
    // Beeps are counted where they start: one oscillator per tone.
    await r.page.evaluate(() => {
      window.__tonos__ = 0;
      const crear = AudioContext.prototype.createOscillator;
      AudioContext.prototype.createOscillator = function () {
        const o = crear.call(this);
        const empezar = o.start.bind(o);
        o.start = (...a) => { window.__tonos__++; return empezar(...a); };
        return o;
      };
    });
    if (antes) await antes(r.page);
    await abrir(r.page);
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

async function abrir(page) {
  await emitir(page, 'isla-panel', { panel: 'today', solo: true });
  // Until the notch has sprung open, the island takes the pointer.
  await page.clock.runFor(1500);
}
async function cerrar(page) {
  await page.evaluate(() => cerrarPanel());
  await page.clock.runFor(200);
}

const temporizador = (page) => page.evaluate(() => ({
  anillo: $('.td-ring-txt')?.textContent, boton: $('.td-start')?.textContent, pildora: $('.td-dur')?.textContent,
  campos: $$('.td-num').map((i) => [i.value, i.disabled]), elegidos: $$('.td-preset.on').map((b) => b.textContent),
}));

test('el temporizador: 05:00 por defecto, pausa y sigue, y al llegar a cero con el panel cerrado pita, se muestra y celebra', async () => {
  await conHoy({}, async (page) => {
    assert.deepEqual(await temporizador(page), { anillo: '05:00', boton: 'Iniciar', pildora: '5 min', campos: [], elegidos: [] });
    await page.click('.td-dur');
    assert.deepEqual((await temporizador(page)).elegidos, ['5 min']);
    await page.click('.td-start');
    await page.clock.runFor(1000);
    let t = await temporizador(page);
    assert.deepEqual([t.anillo, t.boton, t.elegidos], ['04:59', 'Pausar', []]);
    assert.deepEqual(t.campos.map(([, off]) => off), [true, true]);
    // The wheel over the ring does nothing while it counts.
    await page.hover('.td-ring');
    await page.mouse.wheel(0, -100);
    await page.click('.td-start');
    await page.clock.runFor(3000);
    t = await temporizador(page);
    assert.deepEqual([t.anillo, t.boton, t.pildora], ['04:59', 'Seguir', '5 min']);
    await page.click('.td-start');
    await cerrar(page);
    await page.evaluate(() => { I.oculta = true; aplicar(); });
    await page.clock.fastForward(5 * 60 * 1000);
    await page.clock.runFor(300);
    const fin = await page.evaluate(() => ({ tonos: window.__tonos__, oculta: I.oculta, gesto: Isla.kuvo.gestoActual, q: { ...QuickTimer, listeners: QuickTimer.listeners.size } }));
    assert.equal(fin.tonos, 6);
    assert.equal(fin.oculta, false);
    assert.equal(fin.gesto, 'celebrar');
    assert.deepEqual([fin.q.running, fin.q.left, fin.q.total, fin.q.listeners], [false, 0, 0, 0]);
    await abrir(page);
    t = await temporizador(page);
    assert.deepEqual([t.anillo, t.boton], ['05:00', 'Iniciar']);
  });
});

test('la duración: la preselección de 60, los topes de los campos, texto que no es número y 0 h 0 min', async () => {
  await conHoy({ antes: (page) => page.evaluate(() => localStorage.setItem('quick.timer', '{"h":"x"')) }, async (page) => {
    assert.equal((await temporizador(page)).anillo, '05:00');
    await page.click('.td-dur');
    await page.click('.td-preset:last-child');
    let t = await temporizador(page);
    assert.deepEqual([t.anillo, t.pildora], ['1:00:00', '1 h']);
    assert.equal(await page.evaluate(() => localStorage.getItem('quick.timer')), '{"h":1,"m":0}');
    await page.click('.td-dur');
    assert.deepEqual((await temporizador(page)).elegidos, ['60 min']);
    const [horas, minutos] = await page.$$('.td-num');
    await minutos.fill('59');
    await minutos.press('Enter');
    await minutos.focus();
    await minutos.press('ArrowUp');
    await horas.fill('23');
    await horas.press('Enter');
    await horas.focus();
    await horas.press('ArrowUp');
    t = await temporizador(page);
    assert.deepEqual(t.campos, [['23', false], ['59', false]]);
    assert.deepEqual([t.anillo, t.pildora], ['23:59:00', '23 h 59 min']);
    await horas.fill('ab');
    await horas.press('Enter');
    await minutos.fill('0');
    await minutos.press('Enter');
    t = await temporizador(page);
    assert.deepEqual([t.anillo, t.pildora, t.campos], ['00:00', '0 min', [['0', false], ['00', false]]]);
    await page.click('.td-start');
    await page.clock.runFor(300);
    assert.equal((await temporizador(page)).boton, 'Iniciar');
    // The wheel over an idle ring: up adds a minute, down takes one away (never below 0).
    await page.hover('.td-ring');
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, 100);
    assert.equal((await temporizador(page)).anillo, '01:00');
  });
});

test('la semana de fin de año muestra los dos meses y los seis días que caen en cada uno', async () => {
  const antes = (page) => page.clock.setSystemTime(new Date('2026-01-01T09:00:00'));
  await conHoy({ antes }, async (page) => {
    const r = await page.evaluate(() => ({
      rango: $('.td-rango').textContent, dias: $$('.td-day').map((d) => d.textContent), hoy: $('.td-day.today b').textContent,
    }));
    assert.equal(r.rango, '29 dic–4 ene');
    assert.deepEqual(r.dias, ['L29', 'M30', 'X31', 'J1', 'V2', 'S3', 'D4']);
    assert.equal(r.hoy, '1');
    // The short names without their dot; the end-to-end run checks WebKitGTK gives the same.
    const cortos = await page.evaluate(() => [
      Array.from({ length: 12 }, (_, i) => new Date(2026, i, 15).toLocaleDateString('es-ES', { month: 'short' }).replace(/\.$/, '')),
      Array.from({ length: 7 }, (_, i) => new Date(2026, 2, 2 + i, 12).toLocaleDateString('es-ES', { weekday: 'short' }).replace(/\.$/, '')),
    ]);
    assert.deepEqual(cortos, [
      ['ene', 'feb', 'mar', 'abr', 'may', 'jun', 'jul', 'ago', 'sept', 'oct', 'nov', 'dic'],
      ['lun', 'mar', 'mié', 'jue', 'vie', 'sáb', 'dom'],
    ]);
  });
});

test('lo próximo aguanta 30 minutos; un aviso ya dicho sigue en la lista pero no en la semana', async () => {
  const datos = {
    todos: [{ id: 7, text: 'pan', done: false }],
    events: [{ id: 1, start: '2026-03-02T09:40:00', title: 'Café con Ana', done: false }, { id: 2, start: '2026-03-04T10:00:00', title: 'Dentista', done: false }],
    reminders: [{ id: 3, due: '2026-03-02T10:30:00', text: 'Llamar a mamá', active: false, done: false }],
  };
  await conHoy({ respuestas: { today_data: datos, cita_marcar: null, tarea_marcar: null, tarea_borrar: null, tarea_anadir: 8 } }, async (page) => {
    const leer = () => page.evaluate(() => ({
      proximo: [$('.td-next-t').textContent, $('.td-next-c').textContent], puntos: $$('.td-day').map((d) => !!$('.td-punto.si', d)),
      lista: $$('.td-item').map((i) => i.textContent + (i.classList.contains('done') ? ' ✓' : '')), cuenta: $('.td-cuenta-txt').textContent,
    }));
    let r = await leer();
    assert.deepEqual(r.proximo, ['Café con Ana', 'Hoy, 09:40']);
    // Monday holds the coffee (the told reminder does not count), Wednesday the dentist.
    assert.deepEqual(r.puntos, [true, false, true, false, false, false, false]);
    assert.deepEqual(r.lista, ['Café con Ana09:40', 'Llamar a mamá10:30', 'pan']);
    assert.equal(r.cuenta, '0 de 3');
    // Eleven minutes later the coffee is 31 minutes past.
    await page.clock.fastForward(11 * 60 * 1000);
    await page.clock.runFor(50);
    r = await leer();
    assert.deepEqual(r.proximo, ['Dentista', 'Miércoles 4, 10:00']);

    await page.click('.td-item:nth-child(2) .td-check');
    await page.hover('.td-item:nth-child(3)');
    await page.click('.td-item:nth-child(3) .x');
    r = await leer();
    assert.deepEqual(r.lista, ['Café con Ana09:40', 'Llamar a mamá10:30 ✓']);
    assert.equal(r.cuenta, '1 de 2');
    const cambios = (await llamadas(page)).filter((l) => ['cita_marcar', 'tarea_borrar'].includes(l.comando));
    assert.deepEqual(cambios, [{ comando: 'cita_marcar', args: { id: 3, hecha: true } }, { comando: 'tarea_borrar', args: { id: 7 } }]);

    // A new task: the field empties, the data loads again.
    const antes = (await llamadas(page)).filter((l) => l.comando === 'today_data').length;
    await page.click('.td-add .qinput');
    await page.keyboard.type('  leche ');
    assert.equal(await page.evaluate(() => $('.td-go').disabled), false);
    await page.keyboard.press('Enter');
    await page.clock.runFor(20);
    const todas = await llamadas(page);
    assert.deepEqual(todas.filter((l) => l.comando === 'tarea_anadir').map((l) => l.args), [{ texto: 'leche' }]);
    assert.equal(todas.filter((l) => l.comando === 'today_data').length, antes + 1);
    assert.ok(todas.some((l) => l.comando === 'isla_foco'));
    assert.deepEqual(await page.evaluate(() => [$('.td-add .qinput').value, $('.td-go').disabled]), ['', true]);
    // What the assistant changes shows at once.
    await emitir(page, 'agenda-cambio', null);
    await page.clock.runFor(20);
    assert.equal((await llamadas(page)).filter((l) => l.comando === 'today_data').length, antes + 2);
  });
});

test('el clima: vacío antes de la respuesta y sin burbuja; después, la burbuja con cinco días', async () => {
  await conHoy({ respuestas: { weather_now: () => new Promise(() => {}) } }, async (page) => {
    const boton = () => page.evaluate(() => ({
      texto: $('.td-clima').textContent, icono: $('.td-disco').style.getPropertyValue('--c'),
    }));
    assert.deepEqual(await boton(), { texto: '--Sin datos del clima', icono: 'var(--amarillo)' });
    await page.click('.td-clima');
    assert.equal(await page.evaluate(() => Q.hayBurbuja()), false);

    await responder(page, 'weather_now', (() => ({ ...window.__tiempo__ })));
    await page.evaluate((t) => { window.__tiempo__ = t; }, TIEMPO);
    await page.clock.fastForward(20 * 60 * 1000);
    await page.clock.runFor(50);
    assert.deepEqual(await boton(), { texto: '21°Chubascos, Madrid', icono: 'var(--cian)' });
    await page.click('.td-clima');
    const b = await page.evaluate(() => ({
      cab: $('.td-bclima .qburbuja-cab').textContent, cifras: $$('.td-cifra').map((c) => c.textContent),
      dias: $$('.td-dia-p').map((d) => [...d.children].map((c) => c.textContent)), abierta: $('.td-clima').classList.contains('abierta'),
    }));
    assert.equal(b.cab, 'MadridChubascos');
    assert.deepEqual(b.cifras, ['Sensación20°', 'Humedad40 %', 'Viento12 km/h']);
    assert.deepEqual(b.dias, [
      ['Hoy', '', '22°', '10°', ''], ['Mar', '', '20°', '10°', '30 %'], ['Mié', '', '18°', '8°', ''],
      ['Jue', '', '17°', '7°', '80 %'], ['Vie', '', '16°', '6°', ''],
    ]);
    assert.equal(b.abierta, true);
  });
});

test('cada grueso de la letra está cargado antes de abrir el panel: su primera apertura no lo carga dentro del cuadro', async () => {
  const r = await abrirIsla({ respuestas: { weather_now: TIEMPO, today_data: VACIO } });
  try {
    await r.page.clock.runFor(1000);
    await r.page.waitForFunction(() => {
      const caras = [...document.fonts].filter((f) => f.family.replaceAll('"', '') === 'Kuvo Round');
      return caras.length === 4 && caras.every((f) => f.status === 'loaded');
    }, null, { timeout: 20_000 });
    assert.equal(await r.page.evaluate(() => I.panel), null);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
});
