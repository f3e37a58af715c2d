// The music capsule on its own and the island's captures: times, live streams, the play/pause hold
// against stale readings, covers and their tones, the compact row; then every mode and capsule state
// captured at pixel ratios 1 and 2 over a light background.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirIsla, paginasDePrueba } from './fixtures/isla/ayuda.mjs';
import { guardarCaptura, llamadas, responder } from './arnes.mjs';

// A 2 × 1 PNG with two different pixels.
const PORTADA = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR4nGP4z8DwHwyZGBgYAEQABPnGAIR8AAAAAElFTkSuQmCC';
const SESION = { app: 'Reproductor', title: 'Canción', artist: 'Alguien', playing: true, position: 42, duration: 215, cover: null };

async function conCapsula(fn, opciones = {}) {
  const r = await abrirIsla({ respuestas: { media_now: () => window.__sesion__ ?? null }, ...opciones });
  try {
    await r.page.evaluate(() => {
      window.__c__ = MusicCard.create({ onChange: (v) => (window.__cambios__ ??= []).push(v) });
      document.body.append(h('div', { style: 'position:absolute;left:0;top:100px;width:332px' }, __c__.el));
    });
    await fn(r.page);
    assert.deepEqual(r.errores.map(String), []);
  } finally {
    await r.cerrar();
  }
}

test('tiempos, directo, la barra y el aviso de cambios', async () => {
  await conCapsula(async (page) => {
    assert.deepEqual(await page.evaluate(() => [0, 7, 750, 4502, -3, undefined, 59.9].map(MusicCard.fmt)),
      ['0:00', '0:07', '12:30', '75:02', '0:00', '0:00', '0:59']);
    await page.evaluate((s) => __c__.apply(s), SESION);
    await page.clock.runFor(2000);
    const ver = () => page.evaluate(() => [$('.cap-num', __c__.el).textContent, $('.cap-pill', __c__.el).textContent,
      $('.mc-bar i', __c__.el).style.width, $('.mc-big .cap-lab', __c__.el).textContent, $('.mc-play', __c__.el).title,
      __c__.el.classList.contains('playing'), $('.mc-sub', __c__.el).textContent]);
    const v = await ver();
    assert.deepEqual(v.slice(0, 2), ['0:44', 'de 3:35']);
    assert.ok(Math.abs(parseFloat(v[2]) - (44 / 215) * 100) < 0.5);
    assert.deepEqual(v.slice(3), ['Sonando', 'Pausar', true, 'Alguien, Reproductor']);
    // Live: no length, an empty bar that does not jump.
    await page.evaluate((s) => __c__.apply({ ...s, duration: 0, artist: '', title: '' }), SESION);
    assert.deepEqual((await ver()).slice(1, 3), ['en directo', '0%']);
    assert.equal(await page.evaluate(() => $('.mc-title', __c__.el).textContent), 'Sin título');
    await page.evaluate(() => $('.mc-bar', __c__.el).click());
    assert.equal((await llamadas(page)).filter((l) => l.comando === 'media_cmd').length, 0);
    // A click on the bar of a known length jumps there.
    await page.evaluate((s) => __c__.apply({ ...s, playing: false }), SESION);
    const bar = await page.evaluate(() => { const r = $('.mc-bar', __c__.el).getBoundingClientRect(); return [r.left + r.width / 4, r.top + r.height / 2]; });
    await page.mouse.click(...bar);
    assert.deepEqual((await llamadas(page)).filter((l) => l.comando === 'media_cmd').map((l) => l.args), [{ cmd: 'seek:53.8' }]);
    assert.equal((await ver())[0], '0:53');
    await page.evaluate(() => __c__.apply(null));
    // A reading after none, playing turning to paused, and the reading going away.
    assert.deepEqual(await page.evaluate(() => __cambios__), [true, true, false]);
  });
});

test('tras pulsar reproducir o pausar, una lectura vieja en 2 s no se muestra', async () => {
  await conCapsula(async (page) => {
    await page.evaluate((s) => { window.__sesion__ = s; }, SESION);
    await page.evaluate(() => __c__.read());
    await page.clock.runFor(10);
    await page.evaluate(() => $('.mc-play', __c__.el).click());
    assert.equal(await page.evaluate(() => __c__.info.playing), false);
    await page.clock.runFor(400);
    assert.equal(await page.evaluate(() => __c__.info.playing), false, 'la lectura vieja se mostró');
    await page.clock.runFor(1700);
    await page.evaluate(() => __c__.read());
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => __c__.info.playing), true, 'pasado el plazo manda lo que dice el sistema');
    await responder(page, 'media_now', { error: 'no' });
    await page.evaluate(() => __c__.read());
    await page.clock.runFor(10);
    assert.equal(await page.evaluate(() => __c__.info), null);
  });
});

test('portadas: solo imágenes en data, tonos de sus dos mitades, y sin tonos si no carga', async () => {
  await conCapsula(async (page) => {
    await page.evaluate(([s, p]) => __c__.apply({ ...s, cover: p }), [SESION, PORTADA]);
    await page.waitForFunction(() => __c__.el.style.getPropertyValue('--m1') !== '');
    const tonos = await page.evaluate(() => [__c__.el.style.getPropertyValue('--m1'), __c__.el.style.getPropertyValue('--m2')]);
    for (const t of tonos) assert.match(t, /^color-mix\(in oklab, rgb\(\d+, \d+, \d+\) 85%, white\)$/);
    assert.notEqual(tonos[0], tonos[1], 'cada mitad da su tono');
    assert.match(await page.evaluate(() => $('.mc-cover img', __c__.el).getAttribute('src')), /^data:image\/png/);
    for (const mala of ['data:image/png;base64,AAAA', 'https://ejemplo.com/a.png', 'javascript:alert(1)']) {
      await page.evaluate(([s, p]) => __c__.apply({ ...s, cover: p }), [SESION, mala]);
      await page.waitForTimeout(100);
      const r = await page.evaluate(() => [__c__.el.style.getPropertyValue('--m1'), $('.mc-cover img', __c__.el)?.getAttribute('src') ?? null]);
      assert.equal(r[0], '', mala);
      assert.ok(r[1] === null || r[1].startsWith('data:image/'), mala);
    }
  });
});

test('la forma compacta: tres botones que no abren la cabeza, y la cabeza que se despliega', async () => {
  await conCapsula(async (page) => {
    await page.evaluate((s) => {
      window.__k__ = MusicCard.create({ compacto: true });
      document.body.append(h('div', { style: 'position:absolute;left:400px;top:100px;width:400px' }, __k__.el));
      __k__.apply(s);
    }, SESION);
    const titulos = await page.evaluate(() => $$('.mc-enlinea button', __k__.el).map((b) => b.title));
    assert.deepEqual(titulos, ['Anterior', 'Reproducir o pausar', 'Siguiente']);
    await page.evaluate(() => $('.mc-enlinea .mc-next', __k__.el).click());
    assert.deepEqual(await page.evaluate(() => [__k__.el.classList.contains('compacta'), $('.mc-head', __k__.el).title]), [true, 'Ver más']);
    await page.evaluate(() => $('.mc-head', __k__.el).click());
    assert.deepEqual(await page.evaluate(() => [__k__.el.classList.contains('compacta'), $('.mc-head', __k__.el).title]), [false, 'Ver menos']);
    assert.deepEqual((await llamadas(page)).filter((l) => l.comando === 'media_cmd').map((l) => l.args.cmd), ['next']);
  });
});

const MODOS = {
  kuvo: {},
  oculta: { oculta: true },
  activa: { actividad: 'hablando' },
  confirmar: { confirmar: true },
  llamada: { llamada: { desde: 0 } },
  escribir: { escribiendo: true },
  aviso: { aviso: { tipo: 'clave' } },
};

for (const escala of [1, 2]) {
  test(`capturas de cada modo y de la cápsula a escala ${escala}, sobre fondo claro`, async () => {
    const r = await abrirIsla({ escala, movimiento: 'reduce', respuestas: { isla_musica: 'musica', media_now: () => window.__sesion__ ?? null } });
    const { page } = r;
    try {
      await page.evaluate(() => { document.documentElement.style.background = '#e9e9ee'; });
      for (let i = 0; i < 60 && !(await page.evaluate(() => Isla.kuvo.inspeccion.piezas)); i++) {
        await page.clock.runFor(100);
        await page.waitForTimeout(20);
      }
      const recorte = { x: 80, y: 0, width: 960, height: 420 };
      for (const [nombre, campos] of Object.entries(MODOS)) {
        await page.evaluate((c) => { Object.assign(I, { oculta: false, actividad: null, confirmar: false, llamada: null, escribiendo: false, aviso: null }, c); aplicar(); }, campos);
        await page.clock.runFor(400);
        await guardarCaptura(page, `isla-chromium-${nombre}-x${escala}`, { clip: recorte });
      }
      await page.evaluate(() => Object.assign(I, { actividad: null, confirmar: false, llamada: null, escribiendo: false, aviso: null }));
      const estados = {
        sonando: { ...SESION, cover: PORTADA }, pausa: { ...SESION, playing: false }, directo: { ...SESION, duration: 0, cover: PORTADA },
      };
      for (const [nombre, s] of Object.entries(estados)) {
        await page.evaluate((s) => { window.__sesion__ = s; I.musicaFija = false; I.raton = true; aplicar(); tarjeta && tarjeta.read(); }, s);
        await page.clock.runFor(1100);
        await page.waitForTimeout(100);
        await page.clock.runFor(100);
        await guardarCaptura(page, `isla-chromium-musica-${nombre}-x${escala}`, { clip: recorte });
      }
      await paginasDePrueba(page, 240);
      await page.evaluate(() => abrirPanel('today', false));
      await page.clock.runFor(600);
      await guardarCaptura(page, `isla-chromium-panel-x${escala}`, { clip: { x: 0, y: 0, width: 1120, height: 420 } });
      assert.deepEqual(r.errores.map(String), []);
    } finally {
      await r.cerrar();
    }
  });
}
