// The character engine under a fake clock: its clock, the channel model and springs, blinks and
// glances, states, gestures and effects, read back step by step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPagina, FIXTURAS, RAIZ_UI } from './arnes.mjs';
import { abrirMotor, crear, limpiar, inspeccion, paso, pasos, conPiezas, grabar, grabado, grabarPasos, PASO } from './fixtures/kuvo/ayuda.mjs';

let page, errores, consola, cerrar;
before(async () => {
  ({ page, errores, consola, cerrar } = await abrirMotor());
});
after(async () => {
  assert.deepEqual(errores, []);
  await cerrar();
});

const cerca = (a, b, tol = 1e-9) => Math.abs(a - b) <= tol;
function casi(real, esperado, tol, que) {
  assert.ok(cerca(real, esperado, tol), `${que}: ${real} en vez de ${esperado}`);
}

// Quick instances that never load pieces: they step exactly like the others but draw nothing.
const SIN_ARTE = { ruta: '/no-hay-arte/' };

// An instance with its pieces, so that every step draws and can be recorded.
async function crearConArte(opciones, nombre = 'k') {
  await crear(page, opciones, { ancho: 120, alto: 120, nombre });
  await conPiezas(page, nombre);
}

// The catalogue as defined: [name, label, group, length].
const GESTOS = [
  ['saludar', 'Saludar', 'Alegría', 66], ['alegria', 'Alegría', 'Alegría', 60], ['risa', 'Risa', 'Alegría', 76],
  ['emocion', 'Emoción', 'Alegría', 68], ['celebrar', 'Celebrar', 'Alegría', 84], ['orgullo', 'Orgullo', 'Alegría', 66],
  ['listo', '¡Listo!', 'Respuestas', 46], ['guino', 'Guiño', 'Respuestas', 44], ['asentir', 'Asentir', 'Respuestas', 38],
  ['negar', 'Negar', 'Respuestas', 44], ['pensar', 'Pensar', 'Respuestas', 58], ['idea', 'Idea', 'Respuestas', 54],
  ['curiosidad', 'Curiosidad', 'Respuestas', 66], ['confusion', 'Confusión', 'Respuestas', 72],
  ['determinacion', 'Determinación', 'Respuestas', 58], ['desconfianza', 'Desconfianza', 'Respuestas', 74],
  ['ups', '¡Ups!', 'Respuestas', 62], ['error', 'Error', 'Respuestas', 60],
  ['sorpresa', 'Sorpresa', 'Sorpresa y miedo', 50], ['susto', 'Susto', 'Sorpresa y miedo', 66],
  ['hipo', 'Hipo', 'Sorpresa y miedo', 46], ['despertar', 'Despertar', 'Sorpresa y miedo', 52],
  ['tristeza', 'Tristeza', 'Tristeza y enojo', 86], ['llanto', 'Llanto', 'Tristeza y enojo', 100],
  ['enojo', 'Enojo', 'Tristeza y enojo', 78], ['aburrimiento', 'Aburrimiento', 'Tristeza y enojo', 78],
  ['amor', 'Amor', 'Cariño', 80], ['carino', 'Cariño', 'Cariño', 72], ['timidez', 'Timidez', 'Cariño', 80],
  ['cosquillas', 'Cosquillas', 'Cariño', 64],
  ['rebotar', 'Rebotar', 'Cuerpo', 70], ['sacudirse', 'Sacudirse', 'Cuerpo', 60], ['mirar', 'Mirar alrededor', 'Cuerpo', 72],
  ['bostezo', 'Bostezo', 'Cuerpo', 86], ['estornudo', 'Estornudo', 'Cuerpo', 84], ['mareo', 'Mareo', 'Cuerpo', 92],
  ['frio', 'Frío', 'Cuerpo', 86], ['calor', 'Calor', 'Cuerpo', 86], ['dormirse', 'Dormirse', 'Cuerpo', 96],
];

test('sin sus datos el motor no se define y lo dice', async () => {
  const { page: p, errores: e, cerrar: c } = await abrirPagina('kuvo/sin-datos.html', { raiz: [FIXTURAS, RAIZ_UI] });
  try {
    assert.equal(await p.evaluate(() => typeof window.Kuvo), 'undefined');
    assert.deepEqual(e.map((x) => x.message), ['Kuvo: carga antes capas/datos.js, efectos.js y animaciones.js']);
  } finally {
    await c();
  }
});

test('el catálogo público y los nombres que no existen', async () => {
  const r = await page.evaluate(() => ({
    fps: Kuvo.FPS,
    estados: Kuvo.estados.map((e) => [e.nombre, e.etiqueta]),
    gestos: Kuvo.gestos.map((g) => [g.nombre, g.etiqueta, g.grupo, g.dur]),
    colores: Kuvo.colores,
    ocio: KuvoPartes.ocio,
    congelado: Object.isFrozen(Kuvo) && Object.isFrozen(Kuvo.gestos),
  }));
  assert.equal(r.fps, 30);
  assert.deepEqual(r.estados, [
    ['reposo', 'Reposo'], ['escuchando', 'Escuchando'], ['pensando', 'Pensando'], ['hablando', 'Hablando'],
    ['trabajando', 'Trabajando'], ['dictando', 'Dictando'], ['esperando', 'Esperando'], ['musica', 'Música'],
    ['feliz', 'Feliz'], ['triste', 'Triste'], ['adormilado', 'Adormilado'], ['durmiendo', 'Durmiendo'],
    ['desconectado', 'Sin conexión'],
  ]);
  assert.deepEqual(r.gestos, GESTOS);
  assert.deepEqual(r.colores, [
    { nombre: 'original', muestra: '#67c6b2', luz: '#c0dfb5' }, { nombre: 'oro', muestra: '#dea747', luz: '#dfd792' },
    { nombre: 'azul-claro', muestra: '#87c7f8', luz: '#aae8f6' }, { nombre: 'morado-claro', muestra: '#c7b2f5', luz: '#f1cef6' },
    { nombre: 'verde-claro', muestra: '#8cd18c', luz: '#d7e2a4' },
  ]);
  assert.deepEqual(r.ocio, ['mirar', 'guino', 'rebotar', 'curiosidad', 'sacudirse']);
  assert.ok(r.congelado);

  // Refused names: crear makes nothing; the methods change nothing.
  const rechazos = await page.evaluate(async () => {
    const fallo = (fn) => { try { fn(); return null; } catch (e) { return e.message; } };
    const c = document.createElement('canvas');
    const sinInstancia = [fallo(() => Kuvo.crear(c, { color: 'rojo' })), fallo(() => Kuvo.crear(c, { estado: 'volar' })), c.width];
    const lz = lienzo(60, 60);
    const k = Kuvo.crear(lz, { ruta: '/no-hay-arte/' });
    const g = k.gesto('saludar');
    const antes = k.inspeccion;
    const mensajes = [
      fallo(() => k.estado('volar')), fallo(() => k.color('rojo')),
      await k.gesto('volar').then(() => null, (e) => e.message),
    ];
    const despues = k.inspeccion;
    k.destruir();
    lz.closest('figure').remove();
    void g;
    return { sinInstancia, mensajes, estado: k.estadoActual, color: despues.color, gestos: despues.gestos, ocio: [antes.ocioPaso, despues.ocioPaso], actual: k.gestoActual };
  });
  assert.deepEqual(rechazos.sinInstancia, ['Kuvo: color desconocido «rojo»', 'Kuvo: estado desconocido «volar»', 300]);
  assert.deepEqual(rechazos.mensajes, ['Kuvo: estado desconocido «volar»', 'Kuvo: color desconocido «rojo»', 'Kuvo: gesto desconocido «volar»']);
  assert.equal(rechazos.estado, 'reposo');
  assert.equal(rechazos.color, 'original');
  assert.equal(rechazos.actual, 'saludar');
  assert.equal(rechazos.gestos.length, 1);
  assert.equal(rechazos.gestos[0].saliendo, null, 'el gesto en curso sigue sin cortar');
  assert.equal(rechazos.ocio[0], rechazos.ocio[1], 'el ocio no se mueve');
});

test('el reloj: 30 pasos por segundo, un dibujo por tic, pausa, página oculta y tics tardíos', async () => {
  await limpiar(page);
  await crear(page, { semilla: 7 });
  await conPiezas(page);
  await pasos(page, 1);

  // Thirty steps a second, one drawing each, also with the reduced-motion preference.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await grabar(page);
  await page.clock.runFor(1000);
  let g = await grabado(page);
  assert.ok(g.length >= 29 && g.length <= 31, `${g.length} dibujos en un segundo`);
  for (let i = 1; i < g.length; i++) {
    assert.equal(g[i].paso, g[i - 1].paso + 1);
    casi(g[i].t - g[i - 1].t, PASO, 1.01, 'separación');
  }
  await page.emulateMedia({ reducedMotion: 'no-preference' });

  // Paused: no step, no drawing and no timer left running; a gesture asked for meanwhile waits for
  // the first step after resuming, which comes at once.
  const f0 = await paso(page);
  await page.evaluate(() => { window.k.pausar(); window.hecho = null; window.k.gesto('guino').then((n) => { window.hecho = n; }); });
  await grabar(page);
  await page.evaluate(() => {
    window.armados = 0;
    const original = window.setTimeout;
    window.setTimeout = (...a) => { window.armados++; return original(...a); };
    window.restaurar = () => { window.setTimeout = original; };
  });
  await page.clock.runFor(2000);
  assert.equal(await paso(page), f0);
  assert.equal((await grabado(page)).length, 0);
  assert.equal(await page.evaluate(() => window.armados), 0, 'el reloj no vuelve a armarse en pausa');
  assert.equal((await inspeccion(page)).gestos[0].desde, f0 + 1);
  await page.evaluate(() => { window.restaurar(); window.k.pausar(false); });
  assert.equal(await paso(page), f0 + 1, 'al reanudar da un paso y dibuja en el acto');
  assert.equal((await grabado(page)).length, 1);
  await pasos(page, 43);
  assert.equal(await page.evaluate(() => window.hecho), null);
  await pasos(page, 1);
  assert.equal(await page.evaluate(() => window.hecho), 'guino');

  // Hidden page: the clock stops; shown again, it takes one step at once and goes on, with no burst.
  const oculta = (si) => visible(!si);
  await oculta(true);
  const f1 = await paso(page);
  await page.clock.runFor(60_000);
  assert.ok((await paso(page)) <= f1 + 1, 'como mucho el tic que ya estaba armado');
  const f2 = await paso(page);
  await oculta(false);
  assert.equal(await paso(page), f2 + 1, 'un solo paso al volver');
  await page.clock.runFor(PASO * 3);
  assert.ok((await paso(page)) <= f2 + 5);

  // A tick late by 200 ms takes 4 steps and draws once; the next, 1 ms later, takes the rest.
  await pasos(page, 1);
  await grabar(page);
  const f3 = await paso(page);
  await page.clock.fastForward(200);
  assert.equal(await paso(page), f3 + 4);
  assert.equal((await grabado(page)).length, 1);
  await page.clock.runFor(1);
  const tras = await paso(page);
  assert.ok(tras > f3 + 4 && tras <= f3 + 7, `${tras - f3} pasos en total`);
  // Late by more than 500 ms: one step, the rest forgotten.
  await pasos(page, 1);
  const f4 = await paso(page);
  await page.clock.fastForward(5000);
  assert.equal(await paso(page), f4 + 1);
  await limpiar(page);
});

test('un lienzo sin tamaño y un atlas que falta no rompen nada', async () => {
  await limpiar(page);
  // The failed load's console message reaches the test on its own: waited for as an event.
  const avisoLlega = page.waitForEvent('console', { predicate: (m) => m.text().includes('/falta-arte/'), timeout: 5000 })
    .catch((e) => e);
  const pedidas = [];
  const oir = (r) => { if (r.url().includes('/falta-arte/')) pedidas.push(r.url()); };
  page.on('request', oir);
  await crear(page, { ruta: '/falta-arte/' }, { ancho: 0, alto: 0 });
  await crear(page, { ruta: '/falta-arte/' }, { nombre: 'k2', estilo: 'display:none' });
  await page.clock.runFor(500);
  const r = await page.evaluate(() => {
    const [a, b] = ['k', 'k2'].map((n) => document.querySelector(`canvas[data-nombre="${n}"]`));
    return { a: [a.width, a.height], b: [b.width, b.height], pasos: [window.k.inspeccion.paso, window.k2.inspeccion.paso], dentro: window.k.contiene(0, 0) };
  });
  assert.deepEqual(r.a, [1, 1]);
  assert.deepEqual(r.b, [1, 1]);
  assert.ok(r.pasos[0] > 10 && r.pasos[1] > 10, 'siguen dando pasos');
  assert.equal(r.dentro, false);
  // A third instance of that folder does not ask again.
  await crear(page, { ruta: '/falta-arte/' }, { nombre: 'k3' });
  await page.clock.runFor(200);
  page.off('request', oir);
  assert.deepEqual(pedidas, ['http://kuvo.prueba/falta-arte/kuvo-original.png']);
  await avisoLlega;
  const avisos = consola.filter((m) => m.texto.includes('/falta-arte/'));
  assert.deepEqual(avisos.map((m) => [m.tipo, m.texto]), [['error', 'Kuvo: no pude cargar http://kuvo.prueba/falta-arte/kuvo-original.png']]);
  await limpiar(page);
});

test('la voz: el nivel sube y baja suavizado, decae sin lecturas y hablando sigue la voz o su ritmo propio', async () => {
  await limpiar(page);
  await crear(page, { ...SIN_ARTE, estado: 'hablando', semilla: 3 });
  await pasos(page, 5);
  const f0 = await paso(page);
  await page.evaluate(() => window.k.nivel(1));
  const muestras = [];
  for (let i = 1; i <= 22; i++) {
    await pasos(page, 1);
    muestras.push(await inspeccion(page));
  }
  // Expected: rise by 0.55 of the gap, fall by 0.2; the target decays by 0.85 a step after 12.
  let nivel = 0, objetivo = 1;
  for (let i = 1; i <= 22; i++) {
    if (i > 12) objetivo *= 0.85;
    nivel += (objetivo - nivel) * (objetivo > nivel ? 0.55 : 0.2);
    const m = muestras[i - 1];
    casi(m.voz.nivel, nivel, 1e-12, `nivel en el paso ${i}`);
    const t = (f0 + i) / 30;
    // hablando's lower lid: 0.12 + 0.1·v, with v the voice while it comes (fewer than 20 steps since
    // the last reading), else the made-up syllables.
    let v = nivel;
    if (i >= 20) {
      v = Math.max(0, 0.5 * Math.sin(11.3 * t) + 0.35 * Math.sin(7.1 * t + 1) + 0.25 * Math.sin(17.9 * t));
      v *= Math.sin(1.3 * t) > -0.6 ? 1 : 0.2;
    }
    casi(m.pose.inferior, 0.12 + 0.1 * v, 1e-12, `párpado inferior en el paso ${i}`);
  }
  casi(muestras[0].voz.nivel, 0.55, 1e-12, 'primer paso');
  // Out-of-range and junk levels are clamped.
  const r = await page.evaluate(() => [window.k.nivel(7).inspeccion.voz.objetivo, window.k.nivel(-1).inspeccion.voz.objetivo, window.k.nivel('x').inspeccion.voz.objetivo]);
  assert.deepEqual(r, [1, 0, 0]);
  await limpiar(page);
});

// One spring, as defined: four sub-steps of 1/120 s; an unset position starts at its first target.
function muelle(rigidez, amortigua) {
  const c = 2 * amortigua * Math.sqrt(rigidez);
  let pos = null, vel = 0;
  return (objetivo) => {
    if (pos === null) pos = objetivo;
    for (let i = 0; i < 4; i++) {
      vel += (rigidez * (objetivo - pos) - c * vel) / 120;
      pos += vel / 120;
    }
    return pos;
  };
}
const suave = (t) => 0.5 - 0.5 * Math.cos(Math.PI * t);
function pista(claves, f) {
  if (f <= claves[0][0]) return claves[0][1];
  for (let i = 1; i < claves.length; i++) {
    if (claves[i][0] >= f) {
      const [fa, va] = claves[i - 1], [fb, vb, curva] = claves[i];
      const t = fb <= fa ? 1 : (f - fa) / (fb - fa);
      const c = { sal: (x) => 1 - (1 - x) ** 3, ent: (x) => x ** 3 }[curva] ?? suave;
      return va + (vb - va) * c(t);
    }
  }
  return claves.at(-1)[1];
}

test('los muelles dan inercia a la mirada, al cuerpo y al aplastado', async () => {
  await limpiar(page);
  // Nothing moves at the start: the first step shows the state's own pose.
  await crear(page, { ...SIN_ARTE, estado: 'reposo', semilla: 5 });
  if ((await paso(page)) === 0) await pasos(page, 1);
  const primero = await inspeccion(page);
  casi(primero.pose.y, -0.4 * 0.014 * Math.sin((2 * Math.PI * (1 / 30)) / 3.6), 1e-12, 'y del primer paso');
  casi(primero.pose.sq, 0.014 * Math.sin((2 * Math.PI * (1 / 30)) / 3.6), 1e-12, 'sq del primer paso');

  // A gaze target set at once: the shown gaze follows its spring (2200, 0.9) and settles on it.
  await page.evaluate(() => window.k.mirar(1));
  const gx = muelle(2200, 0.9);
  gx(0);
  for (let i = 1; i <= 12; i++) {
    await pasos(page, 1);
    casi((await inspeccion(page)).pose.gx, gx(1), 1e-12, `gx en el paso ${i}`);
  }
  const asentada = (await inspeccion(page)).pose.gx;
  assert.ok(asentada > 0.99 && asentada < 1.01, `gx asentada en ${asentada}`);
  // Targets are clamped; y defaults to level; null hands the gaze back to the state.
  for (const [x, y, gx, gy] of [[2, -3, 1, -1], [0.5, undefined, 0.5, 0]]) {
    await page.evaluate(([a, b]) => window.k.mirar(a, b), [x, y]);
    await pasos(page, 15);
    const p = (await inspeccion(page)).pose;
    casi(p.gx, gx, 0.01, `gx hacia (${x}, ${y})`);
    casi(p.gy, gy, 0.01, `gy hacia (${x}, ${y})`);
  }
  await page.evaluate(() => window.k.mirar(null));
  await pasos(page, 15);
  const suelta = await inspeccion(page);
  const vistazo = suelta.paso < suelta.vistazo.hasta ? suelta.vistazo.gx : 0;
  casi(suelta.pose.gx, vistazo, 0.01, 'la mirada vuelve al estado');

  // A gesture's additive track through the x spring (700, 0.75): negar over a still state.
  await limpiar(page);
  await crearConArte({ estado: 'durmiendo', semilla: 5 });
  await pasos(page, 2);
  await page.evaluate(() => { window.k.gesto('negar'); });
  await muestrear(page, 50);
  const x = muelle(700, 0.75);
  x(0);
  const vaiven = [[0, 0], [6, -0.03], [12, 0.03], [18, -0.03], [24, 0.03], [30, 0]];
  for (const m of muestras) {
    const fl = m.paso - m.desde;
    casi(m.pose.x, x(fl >= 0 && fl < 44 ? pista(vaiven, fl) : 0), 1e-12, `x en el cuadro ${fl}`);
  }

  // The squash spring (520, 0.42) on the state's breathing plus estornudo's sq track: it wobbles.
  await limpiar(page);
  await crearConArte({ estado: 'durmiendo', semilla: 5 });
  const sq = muelle(520, 0.42);
  for (let f = 1; f <= (await paso(page)); f++) sq(durmiendo(f));
  const durmiendo = (f) => 0.035 * Math.sin((2 * Math.PI * (f / 30)) / 4.2);
  await pasos(page, 1);
  sq(durmiendo(await paso(page)));
  await page.evaluate(() => { window.k.gesto('estornudo'); });
  await muestrear(page, 70);
  const claves = [[0, 0], [12, -0.08], [17, -0.02], [28, -0.13], [35, -0.14], [37, 0.24, 'sal'], [44, -0.04], [52, 0]];
  let cruces = 0, previo = 0;
  for (const m of muestras) {
    const fl = m.paso - m.desde;
    const w = Math.max(0, Math.min(1, (fl + 1) / 4, (84 - fl) / 6));
    const objetivo = durmiendo(m.paso) + (fl > 84 - 6 ? pista(claves, fl) * w : pista(claves, fl));
    const real = m.pose.sq;
    casi(real, sq(objetivo), 1e-12, `sq en el cuadro ${fl}`);
    if (fl >= 36 && fl <= 52) {
      if (previo && Math.sign(real - objetivo) !== Math.sign(previo)) cruces++;
      previo = real - objetivo;
    }
  }
  // After the sneeze's jolt the body wobbles round its target like jelly.
  assert.ok(cruces >= 3, `la gelatina cruza ${cruces} veces`);
  await limpiar(page);
});

// Runs n steps and keeps what each one showed, with the first step of the gesture that was asked last.
let muestras = [];
async function muestrear(p, n, nombre = 'k') {
  const desde = await p.evaluate((x) => window[x].inspeccion.gestos.at(-1)?.desde, nombre);
  muestras = (await grabarPasos(p, n, nombre)).map((m) => ({ ...m, desde }));
}

test('un gesto encima de un estado: suma o sustituye canales, y al cortarlo se desvanece', async () => {
  await limpiar(page);
  await crear(page, { ...SIN_ARTE, estado: 'triste', semilla: 9 });
  await pasos(page, 3);
  await page.evaluate(() => {
    window.fin = {};
    window.k.gesto('error').then((n) => { window.fin.error = [n, window.k.inspeccion.paso]; });
  });
  const desde = (await inspeccion(page)).gestos[0].desde;
  const vistos = [];
  for (let fl = 0; fl <= 6; fl++) {
    await pasos(page, 1);
    vistos.push(await inspeccion(page));
  }
  // error's shake enters at full strength (additive); its grey replaces the state's by the weight.
  vistos.forEach((m, fl) => {
    casi(m.pose.temblor, 0.016, 1e-12, `temblor en ${fl}`);
    casi(m.pose.gris, 0.15 + (0.45 - 0.15) * Math.min(1, (fl + 1) / 4), 1e-12, `gris en ${fl}`);
  });
  assert.equal(await page.evaluate(() => window.k.gestoActual), 'error');
  assert.deepEqual(vistos[4].ojos.map((o) => o.forma), ['x', 'x']);

  // Cut by ups at error's frame 6: error fades over 6 steps (its shake shrinks, the grey goes back to
  // the state's) while ups enters; error's promise comes when its fade-out ends.
  const corte = await page.evaluate(() => {
    window.k.gesto('ups').then((n) => { window.fin.ups = [n, window.k.inspeccion.paso]; });
    return window.k.inspeccion.paso;
  });
  assert.equal(await page.evaluate(() => window.k.gestoActual), 'ups');
  for (let j = 1; j <= 6; j++) {
    await pasos(page, 1);
    const m = await inspeccion(page);
    const w = Math.max(0, 1 - j / 6);
    casi(m.pose.temblor, 0.016 * w, 1e-12, `temblor tras el corte ${j}`);
    casi(m.pose.gris, 0.15 + 0.3 * w, 1e-12, `gris tras el corte ${j}`);
  }
  assert.deepEqual(await page.evaluate(() => window.fin.error), ['error', corte + 6]);
  assert.equal(corte, desde + 6);
  // A name that is no gesture leaves ups alone.
  await page.evaluate(() => window.k.gesto('nada').catch(() => {}));
  const u = await inspeccion(page);
  assert.deepEqual(u.gestos.map((g) => [g.nombre, g.saliendo]), [['ups', null]]);
  await pasos(page, 62 - 6);
  assert.equal(await page.evaluate(() => window.fin.ups), undefined);
  await pasos(page, 1);
  assert.deepEqual(await page.evaluate(() => window.fin.ups), ['ups', corte + 1 + 62]);
  assert.equal(await page.evaluate(() => window.k.gestoActual), null);
  await limpiar(page);
});

test('los estados se funden en 10 pasos; el mismo estado no reinicia; un segundo cambio parte del actual', async () => {
  await limpiar(page);
  await crear(page, { ...SIN_ARTE, estado: 'reposo', semilla: 2, ocio: false });
  const f0 = await page.evaluate(() => window.k.estado('pensando').inspeccion.paso);
  for (let j = 1; j <= 11; j++) {
    await pasos(page, 1);
    const m = await inspeccion(page);
    casi(m.pose.cierre, 0.06 * Math.min(1, suave(Math.min(1, j / 10))), 1e-12, `cierre a ${j} pasos`);
    assert.equal(m.anterior === null, j >= 10, `estado previo a ${j} pasos`);
    if (j === 5) {
      await page.evaluate(() => window.k.estado('pensando'));
      assert.equal((await inspeccion(page)).estado.desde, f0, 'el mismo estado sigue su reloj');
    }
  }
  // reposo -> pensando -> triste within 10 steps: the fade starts from pensando, reposo is gone.
  await page.evaluate(() => window.k.estado('reposo'));
  await pasos(page, 3);
  await page.evaluate(() => window.k.estado('triste'));
  const m = await inspeccion(page);
  assert.deepEqual([m.anterior.nombre, m.estado.nombre], ['reposo', 'triste']);
  await pasos(page, 1);
  // cierre: reposo 0 -> triste 0.3 by suave(0.1).
  casi((await inspeccion(page)).pose.cierre, 0.3 * suave(0.1), 1e-12, 'cierre del segundo fundido');
  await limpiar(page);
});

test('parpadeos y vistazos llegan a su hora y con la misma semilla se repiten', async () => {
  await limpiar(page);
  const PARPADEO = [0.55, 1, 1, 0.65, 0.3, 0.1];
  // reposo blinks first at step 40; adormilado blinks slowly over 12 steps; durmiendo never.
  await crearConArte({ estado: 'reposo', semilla: 11, ocio: false }, 'a');
  await crearConArte({ estado: 'adormilado', semilla: 11 }, 'b');
  await crearConArte({ estado: 'durmiendo', semilla: 11 }, 'c');
  await crearConArte({ estado: 'reposo', semilla: 11, ocio: false }, 'd');
  await page.evaluate(() => window.d.mirar(0.2, 0));
  assert.ok((await paso(page, 'a')) < 30, 'a tiempo de ver el primer parpadeo');
  for (const n of ['a', 'b', 'c']) await grabar(page, n);
  await pasos(page, 100 - (await paso(page, 'a')), 'a');
  const cierres = {};
  for (const n of ['a', 'b', 'c']) cierres[n] = Object.fromEntries((await grabado(page, n)).map((m) => [m.paso, m]));
  for (let i = 0; i < 6; i++) casi(cierres.a[40 + i].pose.cierre, PARPADEO[i], 1e-12, `parpadeo en ${40 + i}`);
  casi(cierres.a[39].pose.cierre, 0, 0, 'antes del parpadeo');
  const prox = cierres.a[46].parpadeo.proximo;
  assert.ok(prox === 49 || (prox >= 106 && prox <= 205), `siguiente parpadeo en ${prox}`);
  for (let i = 0; i < 12; i++) {
    casi(cierres.b[40 + i].pose.cierre, 0.55 + 0.45 * PARPADEO[Math.floor(i / 2)], 1e-12, `parpadeo lento en ${40 + i}`);
  }
  const proxLento = cierres.b[52].parpadeo.proximo;
  assert.ok(proxLento === 58 || (proxLento >= 172 && proxLento <= 370), `siguiente parpadeo lento en ${proxLento}`);
  assert.equal(cierres.c[45].pose.cierre, 0);
  assert.equal(cierres.c[60].parpadeo.proximo, 40, 'sin parpadeo el calendario no avanza');

  // The first glance at step 90: 0.7 to 2.2 s long, then 2.5 to 7.5 s without one.
  const v = cierres.a[90].vistazo;
  assert.ok(v.hasta - 90 >= 21 && v.hasta - 90 <= 66, `vistazo hasta ${v.hasta}`);
  assert.ok(v.proximo - v.hasta >= 75 && v.proximo - v.hasta <= 225, `siguiente vistazo en ${v.proximo}`);
  assert.ok(v.gx >= -0.75 && v.gx < 0.75 && v.gy >= -0.55 && v.gy < 0.45);
  assert.equal(cierres.a[89].vistazo.proximo, 90);
  // With a gaze target there is no glance.
  assert.equal((await inspeccion(page, 'd')).vistazo.proximo, 90);
  // The eyes go where the glance says.
  await pasos(page, 15, 'a');
  const m = await inspeccion(page, 'a');
  if (m.paso < v.hasta) casi(m.pose.gx, v.gx, 0.03, 'mirada del vistazo');

  // Same seed, same calls at the same steps: the same behaviour, glances, blinks and idle gestures
  // included; another seed behaves otherwise. Made while the page is hidden, the three start together.
  await limpiar(page);
  await visible(false);
  for (const [n, semilla] of [['a', 77], ['b', 77], ['c', 78]]) await crear(page, { ...SIN_ARTE, semilla }, { nombre: n });
  const primerOcio = (await inspeccion(page, 'a')).ocioPaso;
  await visible(true);
  await pasos(page, 1400, 'a');
  const huella = async (n) => {
    const m = await inspeccion(page, n);
    return [m.paso, m.pose, m.parpadeo, m.vistazo, m.ocioPaso, m.gestos, m.efectos, m.ojos];
  };
  const [ha, hb, hc] = [await huella('a'), await huella('b'), await huella('c')];
  assert.deepEqual(hb, ha);
  assert.notDeepEqual(hc.slice(1), ha.slice(1));
  assert.notEqual(ha[4], primerOcio, 'hubo un gesto de ocio');
  await limpiar(page);
});

// Hides or shows the page as the browser would.
function visible(si) {
  return page.evaluate((s) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (s ? 'visible' : 'hidden') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => !s });
    document.dispatchEvent(new Event('visibilitychange'));
  }, si);
}

test('los gestos de ocio: solo en reposo, con la opción puesta, sin mirada fijada, y a su hora', async () => {
  await limpiar(page);
  await crear(page, { ...SIN_ARTE, semilla: 21 }, { nombre: 'a' });
  await crear(page, { ...SIN_ARTE, semilla: 21, ocio: false }, { nombre: 'b' });
  await crear(page, { ...SIN_ARTE, semilla: 21 }, { nombre: 'c' });
  await crear(page, { ...SIN_ARTE, semilla: 21, estado: 'feliz' }, { nombre: 'd' });
  await page.evaluate(() => window.c.mirar(-0.3, 0.1));
  const primero = (await inspeccion(page, 'a')).ocioPaso;
  assert.ok(primero >= 600 && primero <= 1350, `primer ocio en ${primero}`);
  const hasta = Math.ceil(primero);
  await pasos(page, hasta - (await paso(page, 'a')), 'a');
  const a = await inspeccion(page, 'a');
  assert.equal(a.gestos.length, 1);
  assert.ok(['mirar', 'guino', 'rebotar', 'curiosidad', 'sacudirse'].includes(a.gestos[0].nombre));
  assert.equal(a.gestos[0].desde, hasta + 1);
  assert.ok(a.ocioPaso - hasta >= 660 && a.ocioPaso - hasta <= 1500, `siguiente ocio en ${a.ocioPaso - hasta}`);
  for (const n of ['b', 'c', 'd']) assert.deepEqual((await inspeccion(page, n)).gestos, [], `sin ocio en ${n}`);
  // Any gesture asked for pushes the next idle gesture at least 15 s away.
  const r = await page.evaluate(() => {
    const f = window.d.inspeccion.paso;
    window.d.gesto('asentir');
    return [f, window.d.inspeccion.ocioPaso];
  });
  assert.ok(r[1] >= r[0] + 450);
  await limpiar(page);
});

test('un gesto con estado siguiente cambia el estado al empezar su salida, salvo si lo cortan antes', async () => {
  await limpiar(page);
  await crear(page, { ...SIN_ARTE, estado: 'reposo', semilla: 4, ocio: false });
  await pasos(page, 2);
  await page.evaluate(() => { window.fin = null; window.k.gesto('dormirse').then(() => { window.fin = window.k.inspeccion.paso; }); });
  const desde = (await inspeccion(page)).gestos[0].desde;
  await pasos(page, desde + 89 - (await paso(page)));
  assert.equal((await inspeccion(page)).estado.nombre, 'reposo');
  await pasos(page, 1);
  assert.deepEqual([(await inspeccion(page)).estado.nombre, (await inspeccion(page)).estado.desde], ['durmiendo', desde + 90]);
  await pasos(page, 6);
  assert.equal(await page.evaluate(() => window.fin), desde + 96, 'la promesa llega 6 pasos después del cambio');
  assert.equal((await inspeccion(page)).parpadeo.desde, -Infinity, 'ni dormirse ni durmiendo parpadean');

  // despertar cut by another gesture before its fade-out: the state stays.
  await page.evaluate(() => { window.k.gesto('despertar'); });
  await pasos(page, 20);
  await page.evaluate(() => { window.k.gesto('asentir'); });
  await pasos(page, 60);
  assert.equal((await inspeccion(page)).estado.nombre, 'durmiendo');
  await limpiar(page);
});

// What each gesture shows at some of its frames, over `durmiendo` (a still state that never blinks).
// Frame -> expected non-springy channels (exact), springy ones as [min, max], eye shapes (left,
// right) and the effects spawned at that frame as [type, parameters to match].
const CLAVES = {
  saludar: { 8: { brillo: 0.6, fx: [['chispa', {}], ['chispa', {}], ['chispa', {}]] }, 10: { ojos: ['feliz', 'feliz'] }, 11: { y: [-0.32, -0.15] } },
  alegria: { 6: { fx: [['chispa', {}], ['chispa', {}]] }, 8: { rubor: 0.4, brillo: 0.5, ojos: ['feliz', 'feliz'] } },
  risa: { 6: { ojos: ['feliz', 'feliz'] }, 10: { rubor: 0.45 }, 52: { fx: [['lagrima', { en: 'ojoI', tam: 0.8 }]] }, 54: { fx: [['lagrima', { en: 'ojoD', tam: 0.8 }]] } },
  emocion: { 6: { ojos: ['estrella', 'estrella'], fx: [['chispa', {}], ['chispa', {}], ['chispa', {}]] }, 8: { rubor: 0.45 } },
  celebrar: { 9: { ojos: ['feliz', 'feliz'] }, 10: { brillo: 0.8, rubor: 0.35, fx: Array(26).fill(['papelito', {}]) }, 14: { fx: Array(3).fill(['chispa', {}]) } },
  orgullo: { 11: { ojos: ['feliz', 'feliz'] }, 12: { fx: [['centelleo', {}]] }, 14: { fx: [['chispa', {}], ['chispa', {}]] } },
  listo: { 6: { brillo: 0.8 }, 8: { fx: [['centelleo', {}]] }, 10: { fx: [['chispa', { x: -0.5, y: -0.62, tam: 1.1 }]] }, 12: { ojos: ['feliz', 'cerrado'] }, 37: { ojos: ['cerrado', 'cerrado'] } },
  guino: { 4: { brillo: 0.8 }, 5: { fx: [['chispa', { x: -0.52, y: -0.62, tam: 1.2 }]] }, 7: { ojos: ['feliz', 'cerrado'] }, 20: { rot: [3, 5] } },
  asentir: { 7: { gy: [0.4, 0.55] }, 13: { gy: [-0.1, 0.05] }, 19: { gy: [0.4, 0.55] } },
  negar: { 6: { cierre: 0.15, gx: [-0.8, -0.6] }, 12: { gx: [0.6, 0.8] } },
  pensar: { 6: { fx: [['puntos', { dur: 48 }]] }, 8: { cierre: 0.2 }, 20: { gx: [0.45, 0.55], gy: [-0.65, -0.55] } },
  idea: {
    3: { fx: [['rayas', { angulos: [-160, -135, -110, -70, -45, -20] }]] },
    4: { ojoEsc: 1.2, brillo: 1, fx: [['exclamacion', { x: -0.72, y: -1.04, dir: -1 }]] },
    10: { fx: [['chispa', {}], ['chispa', {}]] }, 52: { ojoEsc: 1 },
  },
  curiosidad: { 10: { ojoEsc: 1.12, brillo: 0.85 }, 14: { fx: [['interrogacion', { tam: 0.7, x: 0.8, y: -0.95 }]] } },
  confusion: { 8: { fx: [['interrogacion', {}]] }, 10: { cierreI: 0.4, cierreD: 0 }, 40: { rot: [-16, -14] } },
  determinacion: { 8: { ceja: -0.45, cierre: 0.32, brillo: 0.7, fx: [['rayas', { angulos: [-160, -140, -40, -20] }]] } },
  desconfianza: { 8: { cierre: 0.45, inferior: 0.32 } },
  ups: { 4: { ojos: ['apretado', 'apretado'] }, 18: { fx: [['gota', { x: 0.74, y: -0.52 }]] }, 22: { inferior: 0.28, rubor: 0.35 } },
  error: { 3: { fx: [['vapor', { x: 0.1, y: -1.0, dx: 0.05, dy: -0.3, tam: 0.8 }]] }, 4: { temblor: 0.016, gris: 0.45, ojos: ['x', 'x'] }, 36: { fx: [['gota', {}]] } },
  sorpresa: { 6: { ojoEsc: 1.28, brillo: 0.5, fx: [['exclamacion', {}], ['rayas', {}]] } },
  susto: { 4: { fx: [['gotita', { propia: false }], ['gotita', { propia: false }], ['gotita', { propia: false }]] }, 5: { ojos: ['punto', 'punto'] }, 8: { azul: 0.55 }, 12: { temblor: 0.012, fx: [['tiritar', {}]] } },
  hipo: { 6: { ojoEsc: 1.22, fx: [['burbuja', {}]] } },
  despertar: { 6: { ojoEsc: 1.3, fx: [['exclamacion', { tam: 0.8 }]] } },
  tristeza: { 6: { fx: [['melancolia', {}]] }, 12: { ceja: 0.7, cierre: 0.3 }, 16: { gris: 0.25 }, 20: { lagrimas: 0.7 }, 34: { fx: [['lagrima', { en: 'ojoI' }]] } },
  llanto: { 6: { ceja: 0.8, fx: [['llanto', { en: 'ojoI', dur: 86 }], ['llanto', { en: 'ojoD', dur: 86 }]] }, 7: { ojos: ['apretado', 'apretado'] }, 10: { azul: 0.25 } },
  enojo: {
    6: { ceja: -0.85, cierre: 0.28 }, 8: { fx: [['vena', {}]] }, 12: { rojo: 0.55, temblor: 0.007 },
    16: { fx: [['vapor', { x: -0.75, y: -0.75, dx: -0.25, dy: -0.3 }]] }, 30: { fx: [['vapor', { x: 0.78, y: -0.72, dx: 0.25, dy: -0.3 }]] },
    46: { fx: [['vapor', { x: -0.75, y: -0.75 }]] },
  },
  aburrimiento: { 12: { cierre: 0.52 }, 40: { fx: [['vapor', { x: 0.1, y: 0.35, dx: 0, dy: 0.2, tam: 0.55 }]] } },
  amor: { 7: { ojos: ['corazon', 'corazon'] }, 8: { fx: Array(4).fill(['corazon', {}]) }, 10: { rubor: 0.95 } },
  carino: { 6: { ojos: ['feliz', 'feliz'] }, 8: { rubor: 0.85 }, 10: { fx: [['corazon', { x: 0.62, y: -0.95 }]] } },
  timidez: { 10: { cierre: 0.22, inferior: 0.3 }, 12: { rubor: 1 }, 30: { gx: [-0.6, -0.5], gy: [0.4, 0.5] } },
  cosquillas: { 5: { ojos: ['apretado', 'apretado'] }, 8: { rubor: 0.5 }, 33: { ojos: ['feliz', 'feliz'] }, 61: { ojos: ['cerrado', 'cerrado'] } },
  rebotar: { 10: { y: [-0.15, -0.04] } },
  sacudirse: { 4: { ojos: ['apretado', 'apretado'] }, 6: { fx: Array(10).fill(['gotita', { propia: true }]) } },
  mirar: { 20: { gx: [-0.82, -0.78] }, 42: { gx: [0.78, 0.82] }, 62: { gy: [-0.62, -0.58] } },
  bostezo: { 13: { ojos: ['apretado', 'apretado'] }, 49: { ojos: ['cerrado', 'cerrado'] }, 50: { fx: [['lagrima', { en: 'ojoI', tam: 0.8 }]] } },
  estornudo: { 12: { cierre: 0.4 }, 37: { ojos: ['apretado', 'apretado'], fx: [['nube', {}]] } },
  mareo: { 4: { fx: [['estrellas', { dur: 82 }]] }, 7: { ojos: ['espiral', 'espiral'] } },
  frio: { 6: { temblor: 0.009, fx: [['tiritar', { dur: 70 }]] }, 12: { azul: 0.55, cierre: 0.45, ceja: 0.35 }, 34: { fx: [['vapor', { x: 0.05, y: 0.3, dx: 0.1, dy: 0.15, tam: 0.6 }]] } },
  calor: { 10: { fx: [['gota', {}]] }, 14: { rojo: 0.3, cierre: 0.45 }, 40: { fx: [['gota', { x: -0.74, y: -0.45 }]] } },
  dormirse: { 20: { cierre: 0.6 }, 50: { cierre: 0.85 }, 84: { cierre: 1 } },
};

test('cada gesto llega a sus poses clave, cambia los ojos y lanza sus efectos en su cuadro', async () => {
  assert.deepEqual(Object.keys(CLAVES), GESTOS.map((g) => g[0]), 'una fila por gesto');
  for (const [nombre, cuadros] of Object.entries(CLAVES)) {
    await limpiar(page);
    await crearConArte({ estado: 'durmiendo', semilla: 31, ocio: false });
    await pasos(page, 2);
    await page.evaluate((n) => { window.k.gesto(n); }, nombre);
    const ultimo = Math.max(...Object.keys(cuadros).map(Number));
    await muestrear(page, ultimo + 1);
    for (const [cuadro, esperado] of Object.entries(cuadros)) {
      const m = muestras.find((x) => x.paso - x.desde === Number(cuadro));
      const que = `${nombre}, cuadro ${cuadro}`;
      for (const [canal, valor] of Object.entries(esperado)) {
        if (canal === 'ojos') assert.deepEqual(m.ojos.map((o) => o.forma), valor, `${que}: ojos`);
        else if (canal === 'fx') {
          const nacidos = m.efectos.filter((e) => e.desde - e.retardo === m.paso);
          assert.deepEqual(nacidos.map((e) => e.tipo), valor.map((v) => v[0]), `${que}: efectos`);
          nacidos.forEach((e, i) => {
            for (const [p, v] of Object.entries(valor[i][1])) assert.deepEqual(e[p], v, `${que}: ${e.tipo}.${p}`);
          });
        } else if (Array.isArray(valor)) {
          assert.ok(m.pose[canal] >= valor[0] && m.pose[canal] <= valor[1], `${que}: ${canal} = ${m.pose[canal]}`);
        } else casi(m.pose[canal], valor, 1e-12, `${que}: ${canal}`);
      }
    }
  }
  await limpiar(page);
});

test('cada estado da su pose, sus ojos y sus banderas', async () => {
  const r = await page.evaluate(() => {
    const E = KuvoPartes.estados;
    const sin = { nivel: 0, hayVoz: false };
    const pose = (n, t, o = sin) => E[n].pose(t, o);
    return {
      flags: Object.fromEntries(Object.entries(E).map(([n, d]) => [n, [!!d.miradas, !!d.ocio, d.parpadeo ?? null, typeof d.ojos === 'string' ? d.ojos : typeof d.ojos, JSON.stringify(d.fx ?? null)]])),
      reposo: pose('reposo', 0.9),
      escuchando: pose('escuchando', 0.75, { nivel: 0.5, hayVoz: true }),
      pensando: [pose('pensando', 0), pose('pensando', 2.7), pose('pensando', 5.3)],
      hablandoVoz: pose('hablando', 0, { nivel: 0.8, hayVoz: true }),
      hablando: [pose('hablando', 0.1), pose('hablando', 3.6)],
      trabajando: [0, 0.36, 1.1, 1.5, 3.0, 4.3].map((t) => pose('trabajando', t)),
      dictando: pose('dictando', 0, { nivel: 1, hayVoz: true }),
      esperando: pose('esperando', Math.PI / 3.2),
      musica: [0, 0.3, 0.6].map((t) => pose('musica', t)),
      ojosMusica: [0, 2.3, 2.5, 4.7, 4.9].map((t) => E.musica.ojos(t)),
      feliz: pose('feliz', 0.6),
      triste: pose('triste', 0),
      adormilado: [0, 4.29, 4.73, 5.225].map((t) => pose('adormilado', t)),
      durmiendo: pose('durmiendo', 1.05),
      desconectado: pose('desconectado', 0),
    };
  });
  assert.deepEqual(r.flags, {
    reposo: [true, true, null, 'undefined', 'null'],
    escuchando: [true, false, null, 'undefined', 'null'],
    pensando: [false, false, null, 'undefined', '[{"cada":60,"tipo":"puntos","dur":56}]'],
    hablando: [false, false, null, 'undefined', 'null'],
    trabajando: [false, false, null, 'undefined', 'null'],
    dictando: [false, false, null, 'undefined', 'null'],
    esperando: [true, false, null, 'undefined', 'null'],
    musica: [false, false, null, 'function', '[{"cada":26,"tipo":"nota","alterna":true}]'],
    feliz: [true, false, null, 'undefined', 'null'],
    triste: [false, false, null, 'undefined', 'null'],
    adormilado: [false, false, 'lento', 'undefined', 'null'],
    durmiendo: [false, false, false, 'cerrado', '[{"cada":44,"tipo":"zeta"}]'],
    desconectado: [false, false, 'lento', 'undefined', 'null'],
  });
  const igual = (real, esperado, que) => {
    for (const [c, v] of Object.entries(esperado)) casi(real[c] ?? (c === 'ojoEsc' ? 1 : 0), v, 1e-9, `${que}.${c}`);
  };
  igual(r.reposo, { sq: 0.014, y: -0.0056 }, 'reposo');
  igual(r.escuchando, { sq: 0.012 - 0.035, y: -0.0048 - 0.0125, esc: 0.03, ojoEsc: 1.07, brillo: 0.55, gy: -0.1 }, 'escuchando');
  igual(r.pensando[0], { gx: 0.5, gy: -0.6, cierre: 0.06, rot: 0, sq: 0, y: 0 }, 'pensando');
  igual(r.pensando[1], { gx: -0.5 }, 'pensando a 2.7 s');
  igual(r.pensando[2], { gx: 0.5 }, 'pensando a 5.3 s');
  igual(r.hablandoVoz, { sq: -0.056, y: -0.024, esc: 0.012, inferior: 0.2, brillo: 0.3 }, 'hablando con voz');
  const silaba = (t) => Math.max(0, 0.5 * Math.sin(11.3 * t) + 0.35 * Math.sin(7.1 * t + 1) + 0.25 * Math.sin(17.9 * t));
  igual(r.hablando[0], { inferior: 0.12 + 0.1 * silaba(0.1) }, 'hablando sin voz');
  igual(r.hablando[1], { inferior: 0.12 + 0.1 * 0.2 * silaba(3.6) }, 'hablando en pausa');
  const lectura = [[-0.5, 0.12], [-1 / 6, 0.12], [0.5, 0.12], [-0.5, 0.24], [-0.5, 0.36], [-0.5, 0.12]];
  r.trabajando.forEach((p, i) => igual(p, { gx: lectura[i][0], gy: lectura[i][1], cierre: 0.12, inferior: 0.14 }, `trabajando ${i}`));
  igual(r.dictando, { sq: -0.05, y: 0, gx: -0.1, gy: 0.45, cierre: 0.1, ojoEsc: 1.03 }, 'dictando');
  igual(r.esperando, { rot: 3, gy: -0.08, brillo: 0.45 }, 'esperando');
  igual(r.musica[0], { y: 0, sq: 0.08, rot: 0 }, 'música al empezar');
  igual(r.musica[1], { y: -0.06, sq: -0.03 }, 'música en lo alto');
  igual(r.musica[2], { y: 0, sq: 0.08, rot: 6 }, 'música al tocar suelo');
  assert.deepEqual(r.ojosMusica, ['feliz', 'feliz', 'abierto', 'abierto', 'feliz']);
  igual(r.feliz, { sq: 0.016, y: -0.012 * Math.abs(Math.sin(1.56)), inferior: 0.3, brillo: 0.5, rubor: 0.15 }, 'feliz');
  igual(r.triste, { sq: 0.03, y: 0.04, ceja: 0.55, cierre: 0.3, gy: 0.45, gx: -0.1, gris: 0.15 }, 'triste');
  igual(r.adormilado[0], { cierre: 0.55, gy: 0.2, rot: 0 }, 'adormilado');
  igual(r.adormilado[1], { cierre: 0.95, rot: -4 }, 'adormilado cabeceando');
  igual(r.adormilado[2], { cierre: 0.35, ojoEsc: 1.06 }, 'adormilado en su respingo');
  igual(r.adormilado[3], { cierre: 0.55, ojoEsc: 1 }, 'adormilado de vuelta');
  igual(r.durmiendo, { sq: 0.035, y: 0.062, rot: -3 }, 'durmiendo');
  igual(r.desconectado, { sq: 0.02, y: 0.03, gris: 0.75, cierre: 0.42, gy: 0.15 }, 'desconectado');
});

test('los efectos de los estados se repiten a su ritmo, alternan de lado y se acaban a su hora', async () => {
  await limpiar(page);
  await crearConArte({ estado: 'reposo', semilla: 8, ocio: false });
  const f0 = await page.evaluate(() => window.k.estado('musica').inspeccion.paso);
  await muestrear(page, 60);
  const notas = new Map();
  for (const m of muestras) for (const e of m.efectos) if (e.tipo === 'nota') notas.set(e.desde, e);
  assert.deepEqual([...notas.keys()], [f0 + 1, f0 + 27, f0 + 53]);
  assert.deepEqual([...notas.values()].map((e) => [e.x, e.y]), [[-0.82, -0.55], [0.82, -0.55], [-0.82, -0.55]]);
  for (const e of notas.values()) assert.ok(e.semilla >= 0 && e.semilla < 10);

  // pensando: puntos with the state's dur 56, every 60 steps, alive exactly 56 steps.
  const f1 = await page.evaluate(() => window.k.estado('pensando').inspeccion.paso);
  await muestrear(page, 62);
  const vivos = muestras.map((m) => [m.paso - f1, m.efectos.filter((e) => e.tipo === 'puntos').map((e) => e.desde - f1)]);
  assert.deepEqual(vivos.find(([te]) => te === 1)[1], [1]);
  assert.deepEqual(vivos.find(([te]) => te === 56)[1], [1]);
  assert.deepEqual(vivos.find(([te]) => te === 57)[1], []);
  assert.deepEqual(vivos.find(([te]) => te === 61)[1], [61]);
  assert.equal(muestras.find((m) => m.paso - f1 === 1).efectos.find((e) => e.tipo === 'puntos').dur, 56);
  await limpiar(page);
});

test('los grupos reparten sus hijos y los efectos de los ojos nacen bajo el ojo', async () => {
  await limpiar(page);
  await crear(page, { ...SIN_ARTE, estado: 'durmiendo', semilla: 13, ocio: false });
  const hijos = async (gesto, cuadro) => {
    await page.evaluate((g) => { window.k.gesto(g); }, gesto);
    const desde = (await inspeccion(page)).gestos.find((g) => g.saliendo === null).desde;
    await pasos(page, desde + cuadro - (await paso(page)));
    const m = await inspeccion(page);
    return m.efectos.filter((e) => e.desde - e.retardo === m.paso);
  };
  const confeti = await hijos('celebrar', 10);
  assert.equal(confeti.length, 26);
  for (const e of confeti) {
    assert.ok(Number.isInteger(e.retardo) && e.retardo >= 0 && e.retardo <= 11);
    assert.ok(e.dur >= 56 && e.dur <= 79 && Number.isInteger(e.dur));
    assert.ok(e.x >= -1.4 && e.x < 1.4 && e.y > -1.8 && e.y <= -1.5);
    assert.ok(['#ffd45e', '#ff8fab', '#7ee0c3', '#8fd3f7', '#c3a6ff'].includes(e.color));
  }
  const chispas = await hijos('celebrar', 14);
  assert.deepEqual(chispas.map((e) => e.retardo), [0, 4, 8]);
  for (const e of chispas) {
    const d = Math.hypot(e.x, e.y), a = Math.atan2(e.y, e.x) + Math.PI / 2;
    assert.ok(d >= 1.12 && d < 1.44 && Math.abs(a) <= 1.2 && e.tam >= 0.7 && e.tam < 1.4);
  }
  const corazones = await hijos('amor', 8);
  assert.deepEqual(corazones.map((e) => [e.retardo, Math.sign(e.x)]), [[0, 1], [8, -1], [16, 1], [24, -1]]);
  const alrededor = await hijos('sacudirse', 6);
  alrededor.forEach((e, i) => {
    const a = (Math.atan2(e.y, e.x) - (2 * Math.PI * i) / 10 + 4 * Math.PI) % (2 * Math.PI);
    assert.ok(a >= -1e-9 && a < 0.4 + 1e-9, `gotita ${i} a ${a}`);
    assert.equal(e.propia, true);
  });
  const nervios = await hijos('susto', 4);
  assert.deepEqual(nervios.map((e) => [e.retardo, Math.sign(e.x), e.propia]), [[0, 1, false], [3, -1, false], [6, 1, false]]);

  // Eye-anchored effects sit at the eye's lower outer corner: with the eyes at home (no gaze),
  // x = (cx - lado·0.15·W - CX)/R, y = (cy + 0.42·H - CY)/R, W and H the eye's face-on size.
  const [CX, CY, R] = [368.53, 369.38, 246.94];
  const esperado = [[319.23, 355.93, 76, 117, 1], [520.65, 338.73, 62, 108, -1]].map(([cx, cy, ancho, alto, lado]) => {
    const lat = Math.asin((CY - cy) / R), lon = Math.asin((cx - CX) / (R * Math.cos(lat)));
    const u = Math.cos(lat) * Math.sin(lon), v = -Math.sin(lat), z = Math.cos(lat) * Math.cos(lon);
    const psi = Math.atan2(v, u), c = Math.cos(psi), s = Math.sin(psi);
    const W = ancho / (z * c * c + s * s), H = alto / (z * s * s + c * c);
    return { x: (cx - lado * 0.15 * W - CX) / R, y: (cy + 0.42 * H - CY) / R, W, H };
  });
  casi(esperado[0].W, 77.6, 0.05, 'W del ojo izquierdo');
  casi(esperado[1].H, 108.9, 0.05, 'H del ojo derecho');
  const llanto = await hijos('llanto', 6);
  llanto.forEach((e, i) => {
    casi(e.x, esperado[i].x, 1e-9, `llanto ${i} x`);
    casi(e.y, esperado[i].y, 1e-9, `llanto ${i} y`);
    assert.equal(e.dur, 86);
  });
  const centelleo = (await hijos('orgullo', 12))[0];
  casi(centelleo.x, 0.095, 0.001, 'centelleo x');
  casi(centelleo.y, -0.722, 0.001, 'centelleo y');

  // Every effect ends: after the longest life nothing is left.
  await page.evaluate(() => window.k.estado('reposo'));
  await pasos(page, 200);
  assert.deepEqual((await inspeccion(page)).efectos, []);
  await limpiar(page);
});
