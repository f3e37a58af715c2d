// Circling a region and dropping files on the real program: the replay command draws the stroke in
// the overlay (captured into build/capturas/) and the loopback live server receives the picture as an
// "image/jpeg" turn; the drop command announces the files on the island and the live server receives
// one turn with both of them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:https';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { RAIZ, VIGIA_ERRORES, arrancar, hasta, x11 } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

// A TLS websocket server on loopback that plays the live model: it completes every set-up, ends
// every turn at once and keeps the turns it was sent.
async function servidorLive(carpeta) {
  const clave = path.join(carpeta, 'clave.pem');
  const certificado = path.join(carpeta, 'cert.pem');
  const r = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', clave, '-out', certificado, '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost']);
  if (r.status !== 0) throw new Error(`openssl: ${r.stderr}`);
  const https = createServer({ key: await readFile(clave), cert: await readFile(certificado) });
  const wss = new WebSocketServer({ server: https });
  const turnos = [];
  wss.on('connection', (ws) => {
    ws.on('message', (datos) => {
      let m;
      try { m = JSON.parse(datos.toString()); } catch { return; }
      if (m.setup) ws.send(JSON.stringify({ setupComplete: {} }));
      if (m.clientContent?.turnComplete) {
        turnos.push(m.clientContent.turns.flatMap((t) => t.parts));
        ws.send(JSON.stringify({ serverContent: { turnComplete: true } }));
      }
    });
  });
  await new Promise((res) => https.listen(0, '127.0.0.1', res));
  return { turnos, certificado, direccion: `127.0.0.1:${https.address().port}`, cerrar: () => { wss.close(); https.close(); } };
}

describe('rodear y soltar de verdad', () => {
  let kuvo;
  let isla;
  let live;
  let carpeta;

  before(async () => {
    carpeta = await mkdtemp(path.join(os.tmpdir(), 'kuvo-e2e-rodear-'));
    live = await servidorLive(carpeta);
    kuvo = await arrancar({
      entorno: { KUVO_GEMINI_LIVE: live.direccion, KUVO_GEMINI_LIVE_CA: live.certificado, KUVO_GEMINI_KEY: 'clave-de-prueba' },
    });
    isla = await kuvo.pagina('isla');
    await isla.evaluar(VIGIA_ERRORES);
  });

  after(async () => {
    await kuvo?.cerrar();
    live?.cerrar();
    if (carpeta) await rm(carpeta, { recursive: true, force: true });
  });

  test('rodear_prueba dibuja el trazo y el modelo recibe la región como image/jpeg', async () => {
    const rodear = await kuvo.pagina('rodear');
    await rodear.evaluar(VIGIA_ERRORES);
    // The island must not get the overlay's own events.
    await isla.evaluar(`(window.__rodear__ = [], ['rodear-empieza', 'rodear-punto', 'rodear-fin']
      .forEach((n) => window.__KUVO__.listen(n, () => __rodear__.push(n))), true)`);
    const puntos = [];
    for (let i = 0; i <= 60; i++) {
      const a = (i / 60) * 2 * Math.PI;
      puntos.push([400 + 180 * Math.cos(a), 300 + 120 * Math.sin(a)]);
    }
    // The real pointer is followed meanwhile: inside the stroke it changes nothing.
    await x11(kuvo, [['mover', 400, 300]]);
    const fin = rodear.escuchar('rodear-fin');
    const esperarIsla = isla.escuchar('isla-esperar');
    await esperar(200);
    const orden = isla.invocar('rodear_prueba', { imagen: path.join(RAIZ, 'ui/kuvo/icono.png'), puntos }, 30_000);
    await esperar(500);
    await rodear.capturar('rodear-webkit-trazo');
    assert.deepEqual(await orden, { ok: true, valor: null });
    assert.deepEqual(await fin, { x: 210, y: 170, w: 380, h: 260 });
    assert.equal(await esperarIsla, 40000);
    const limite = Date.now() + 10_000;
    while (live.turnos.length === 0 && Date.now() < limite) await esperar(50);
    const regiones = live.turnos.filter((t) => t.some((p) => p.inlineData));
    assert.equal(regiones.length, 1, JSON.stringify(live.turnos.map((t) => t.map((p) => p.text ?? p.inlineData?.mimeType))));
    const [imagen, texto] = regiones[0];
    assert.equal(imagen.inlineData?.mimeType, 'image/jpeg');
    const jpeg = Buffer.from(imagen.inlineData.data, 'base64');
    assert.equal(jpeg.readUInt16BE(0), 0xffd8);
    assert.match(texto.text, /El usuario acaba de rodear esta parte de su pantalla/);
    assert.deepEqual(await isla.evaluar('__rodear__'), []);
    assert.deepEqual(await rodear.evaluar('__errores__'), []);
  });

  test('oculta, la capa no guarda nada del tamaño de la pantalla y vuelve a cubrirla entera', async () => {
    const rodear = await kuvo.pagina('rodear');
    // Hidden, its page is laid out at 1 × 1: no frame of a whole monitor is kept while nobody sees it.
    await hasta(rodear, 'document.visibilityState === "hidden" && innerWidth === 1 && innerHeight === 1', 10_000);
    const fin = rodear.escuchar('rodear-fin');
    const orden = isla.invocar('rodear_prueba', { imagen: path.join(RAIZ, 'ui/kuvo/icono.png'),
      puntos: [[300, 300], [500, 300], [500, 450], [300, 450], [300, 300]] }, 30_000);
    await hasta(rodear, 'document.visibilityState === "visible" && innerWidth === 1920 && innerHeight === 1080', 10_000);
    assert.deepEqual(await orden, { ok: true, valor: null });
    assert.deepEqual(await fin, { x: 290, y: 290, w: 220, h: 170 });
    await hasta(rodear, 'document.visibilityState === "hidden" && innerWidth === 1', 10_000);
    assert.deepEqual(await rodear.evaluar('__errores__'), []);
  });

  test('soltar_prueba avisa en la isla y el modelo recibe un turno con los dos archivos', async () => {
    const texto = path.join(carpeta, 'lista de la compra.txt');
    await writeFile(texto, 'pan, leche y naranjas');
    const foto = path.join(carpeta, 'foto.png');
    await writeFile(foto, await readFile(path.join(RAIZ, 'ui/kuvo/icono.png')));
    const soltados = () => live.turnos.filter((t) => t.some((p) => p.text?.includes('El usuario acaba de soltar')));
    const arrastre = isla.escuchar('isla-arrastre');
    await esperar(200);
    assert.deepEqual(await isla.invocar('soltar_prueba', { rutas: [texto, foto] }), { ok: true, valor: null });
    const aviso = await arrastre;
    assert.equal(aviso.fase, 'suelta');
    assert.equal(aviso.nombre, 'lista de la compra.txt');
    assert.equal(aviso.cuantos, 2);
    assert.deepEqual(Object.keys(aviso), ['nombre', 'icono', 'cuantos', 'fase']);
    const limite = Date.now() + 15_000;
    while (soltados().length === 0 && Date.now() < limite) await esperar(50);
    await esperar(300);
    assert.equal(soltados().length, 1, kuvo.salida);
    const partes = soltados()[0];
    assert.ok(partes.some((p) => p.text?.includes('pan, leche y naranjas')), JSON.stringify(partes).slice(0, 500));
    assert.ok(partes.some((p) => p.inlineData?.mimeType === 'image/jpeg'));
    assert.match(partes.at(-1).text, /El usuario acaba de soltar en la isla/);
    assert.deepEqual(await isla.invocar('soltar_prueba', { rutas: [] }), { ok: false, error: 'sin archivos' });
    assert.deepEqual(await isla.evaluar('__errores__'), []);
  });
});
