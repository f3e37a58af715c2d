// The real island in WebKitGTK, in the private desktop: the greeting and the notch at the top
// centre, clicks passing through outside it, the pointer unfolding and folding it, hiding it with a
// short tap of the talk shortcut, a run with animations off, and captures of every mode.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, rm, writeFile, chmod } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { VIGIA_ERRORES, arrancar, hasta, x11 } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));


const MODOS = {
  kuvo: {},
  activa: { actividad: 'hablando' },
  confirmar: { confirmar: true },
  llamada: { llamada: { desde: 0 } },
  escribir: { escribiendo: true },
  aviso: { aviso: { tipo: 'clave' } },
};

// A settings program and a browser that only write down what they were asked to open.
async function abridoresDePrueba() {
  const carpeta = await mkdtemp(path.join(tmpdir(), 'kuvo-abrir-'));
  // Each stub writes its arguments beside itself, under a name of its own.
  const apunta = (nombre) => `#!/bin/sh\nprintf '%s\\n' "$@" > "${carpeta}/${nombre}.tmp" && mv "${carpeta}/${nombre}.tmp" "${carpeta}/${nombre}.salida"\n`;
  await writeFile(path.join(carpeta, 'gnome-control-center'), apunta('ajustes'));
  await writeFile(path.join(carpeta, 'web'), apunta('web'));
  await chmod(path.join(carpeta, 'gnome-control-center'), 0o755);
  await chmod(path.join(carpeta, 'web'), 0o755);
  return carpeta;
}

// The test browser as the desktop's https handler, from temporary XDG data and config folders put
// before the system's.
async function manejadorHttps(carpeta) {
  await mkdir(path.join(carpeta, 'datos/applications'), { recursive: true });
  await mkdir(path.join(carpeta, 'config'), { recursive: true });
  await writeFile(path.join(carpeta, 'datos/applications/kuvo-prueba-web.desktop'),
    `[Desktop Entry]\nType=Application\nName=Web de prueba\nExec=${carpeta}/web %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`);
  await writeFile(path.join(carpeta, 'config/mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=kuvo-prueba-web.desktop\n');
  return {
    XDG_DATA_DIRS: `${carpeta}/datos:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`,
    XDG_CONFIG_DIRS: `${carpeta}/config:${process.env.XDG_CONFIG_DIRS ?? '/etc/xdg'}`,
  };
}

async function leerCuando(ruta, plazo = 8000) {
  const fin = Date.now() + plazo;
  while (Date.now() < fin) {
    const t = await readFile(ruta, 'utf8').catch(() => null);
    if (t !== null) return t;
    await esperar(50);
  }
  return null;
}

describe('la isla de verdad', () => {
  let kuvo;
  let isla;
  let abridores;

  before(async () => {
    abridores = await abridoresDePrueba();
    kuvo = await arrancar({ entorno: { PATH: `${abridores}:${process.env.PATH}`, ...(await manejadorHttps(abridores)) } });
    isla = await kuvo.pagina('isla');
    await isla.evaluar(VIGIA_ERRORES);
    await kuvo.atajosListos();
  });

  after(async () => {
    await kuvo?.cerrar();
    if (abridores) await rm(abridores, { recursive: true, force: true });
  });

  test('saluda desde una muesca de 116 × 60 arriba en el centro, que sola toma el ratón', async () => {
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto) && Muelle.raf === 0 && modo() === "kuvo"', 20000);
    const r = await isla.evaluar(`(() => { const m = $('#muesca').getBoundingClientRect();
      return { x: m.x, y: m.y, w: m.width, h: m.height, ancho: innerWidth, alto: innerHeight, zona: ultimaZona }; })()`);
    assert.deepEqual(r, { x: 502, y: 0, w: 116, h: 60, ancho: 1120, alto: 700, zona: '488,0,144,74' });
    await isla.capturar('isla-webkit-kuvo');

    const ancho = await isla.evaluar('screen.width');
    const izq = (ancho - 1120) / 2;
    await x11(kuvo, [['mover', izq + 200, 400], ['pausa', 200]]);
    const dentro = isla.escuchar('isla-raton');
    await x11(kuvo, [['mover', izq + 560, 25]]);
    assert.equal(await dentro, true);
    await hasta(isla, 'I.raton === true');
    const fuera = isla.escuchar('isla-raton');
    await x11(kuvo, [['mover', izq + 200, 400]]);
    assert.equal(await fuera, false);
    await hasta(isla, 'I.raton === false');
  });

  test('un toque corto de Win+Alt la oculta; el puntero la asoma a los 140 ms y la pliega a los 420 ms', async () => {
    const ancho = await isla.evaluar('screen.width');
    const izq = (ancho - 1120) / 2;
    const alternar = isla.escuchar('isla-alternar');
    await x11(kuvo, [['tecla', 0xffeb, 1], ['tecla', 0xffe9, 1], ['pausa', 80], ['tecla', 0xffe9, 0], ['tecla', 0xffeb, 0]]);
    await alternar;
    await hasta(isla, 'modo() === "oculta" && Muelle.raf === 0');
    assert.deepEqual(await isla.evaluar(`(() => { const m = $('#muesca').getBoundingClientRect(); return [m.x, m.y, m.width, m.height, ultimaZona]; })()`),
      [520, 0, 80, 7, '486,0,148,23']);
    await isla.capturar('isla-webkit-oculta');

    // Times in the page: when the pointer's event came and when the mode changed.
    await isla.evaluar(`(() => {
      window.__tiempos__ = [];
      listen('isla-raton', (e) => __tiempos__.push(['raton', e.payload, performance.now()]));
      new MutationObserver(() => __tiempos__.push(['modo', $('#isla').className, performance.now()]))
        .observe($('#isla'), { attributes: true, attributeFilter: ['class'] });
      return true;
    })()`);
    await x11(kuvo, [['mover', izq + 560, 3]]);
    await hasta(isla, 'modo() === "kuvo"');
    await esperar(300);
    await x11(kuvo, [['mover', izq + 200, 400]]);
    await hasta(isla, 'modo() === "oculta"');
    const t = await isla.evaluar('__tiempos__');
    const entra = t.find((e) => e[0] === 'raton' && e[1] === true);
    const asoma = t.find((e) => e[0] === 'modo' && e[1] === 'modo-kuvo');
    const sale = t.find((e) => e[0] === 'raton' && e[1] === false);
    const pliega = t.find((e) => e[0] === 'modo' && e[1] === 'modo-oculta' && e[2] > sale[2]);
    const a = asoma[2] - entra[2];
    const p = pliega[2] - sale[2];
    console.log(`asoma ${a.toFixed(0)} ms después del puntero; se pliega ${p.toFixed(0)} ms después`);
    assert.ok(a >= 139 && a < 260, `asoma a los ${a} ms`);
    assert.ok(p >= 419 && p < 560, `se pliega a los ${p} ms`);
    // Shown again for the next checks.
    await isla.entregar('isla-alternar');
    await hasta(isla, 'modo() === "kuvo"');
  });

  test('las órdenes de la cápsula y de los enlaces por el puente de verdad', async () => {
    assert.deepEqual(await isla.invocar('media_now'), { ok: true, valor: null });
    assert.deepEqual(await isla.invocar('media_cmd', { cmd: 'Play' }), { ok: false, error: 'orden desconocida: Play' });
    assert.deepEqual(await isla.invocar('media_cmd', { cmd: 'seek:' }), { ok: false, error: 'orden desconocida: seek:' });
    for (const malo of ['http://ejemplo.com', 'MS-SETTINGS:sound', ' https://ejemplo.com', '/etc/passwd']) {
      assert.deepEqual(await isla.invocar('open_external', { target: malo }), { ok: false, error: 'solo se abren ajustes del sistema o webs' });
    }
    assert.deepEqual(await isla.invocar('open_external', { target: 'ms-settings:windowsupdate' }),
      { ok: false, error: 'El sistema no pudo abrir ms-settings:windowsupdate' });
    // A page of the table starts the settings program on its panel; an address goes to the browser.
    assert.deepEqual(await isla.invocar('open_external', { target: 'ms-settings:bluetooth' }), { ok: true, valor: null });
    assert.equal(await leerCuando(path.join(abridores, 'ajustes.salida')), 'bluetooth\n');
    const direccion = 'https://ejemplo.invalid/ruta?q=1&b=2';
    assert.deepEqual(await isla.invocar('open_external', { target: direccion }), { ok: true, valor: null });
    assert.equal(await leerCuando(path.join(abridores, 'web.salida')), direccion + '\n');
  });

  test('la cápsula de música en WebKitGTK con una respuesta de la tabla', async () => {
    const portada = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR4nGP4z8DwHwyZGBgYAEQABPnGAIR8AAAAAElFTkSuQmCC';
    await isla.responderCon({
      isla_musica: 'musica',
      media_now: { app: 'Reproductor', title: 'Canción <i>de prueba</i>', artist: 'Alguien', playing: true, position: 42, duration: 215, cover: portada },
      media_cmd: null,
    });
    await isla.evaluar(VIGIA_ERRORES);
    await hasta(isla, 'typeof I === "object" && I.sonido === "musica"');
    await isla.evaluar(`(I.raton = true, aplicar(), true)`);
    await hasta(isla, 'modo() === "musica" && Muelle.raf === 0', 8000);
    const r = await isla.evaluar(`(() => ({ w: $('#muesca').getBoundingClientRect().width, titulo: $('#musica .mc-title').textContent,
      cursiva: !!$('#musica i.mc-title i'), m1: tarjeta.el.style.getPropertyValue('--m1') }))()`);
    assert.equal(r.w, 404);
    assert.equal(r.titulo, 'Canción <i>de prueba</i>');
    await hasta(isla, `tarjeta.el.style.getPropertyValue('--m1') !== '' && $('#musica .mc-cover img').naturalWidth === 2`);
    await isla.capturar('isla-webkit-musica');
  });

  test('cada modo se dibuja sin errores de guion', async () => {
    for (const [nombre, campos] of Object.entries(MODOS)) {
      await isla.evaluar(`(Object.assign(I, { raton: false, actividad: null, confirmar: false, llamada: null, escribiendo: false, aviso: null }, ${JSON.stringify(campos)}), aplicar(), true)`);
      await hasta(isla, `modo() === ${JSON.stringify(nombre)} && Muelle.raf === 0`, 5000);
      await esperar(500);
      await isla.capturar(`isla-webkit-${nombre}`);
    }
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });
});

describe('la isla sin animaciones', () => {
  let kuvo;
  let carpeta;

  before(async () => {
    carpeta = await mkdtemp(path.join(tmpdir(), 'kuvo-gtk-'));
    await mkdir(path.join(carpeta, 'gtk-3.0'));
    await writeFile(path.join(carpeta, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    kuvo = await arrancar({ entorno: { XDG_CONFIG_DIRS: carpeta } });
  });

  after(async () => {
    await kuvo?.cerrar();
    await rm(carpeta, { recursive: true, force: true });
  });

  test('con gtk-enable-animations apagado la página pide movimiento reducido y la muesca cambia al instante', async () => {
    const isla = await kuvo.pagina('isla');
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto)');
    assert.equal(await isla.evaluar(`matchMedia('(prefers-reduced-motion: reduce)').matches`), true);
    assert.deepEqual(await isla.evaluar(`(I.oculta = true, aplicar(), [Muelle.w, Muelle.h, Muelle.raf, getComputedStyle($('#muesca')).borderBottomLeftRadius])`),
      [80, 7, 0, '6px']);
    assert.deepEqual(await isla.evaluar(`(I.oculta = false, aplicar(), [Muelle.w, Muelle.h, Muelle.raf])`), [116, 60, 0]);
  });
});
