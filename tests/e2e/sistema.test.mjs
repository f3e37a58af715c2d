// The system-control tools in the real program: typed commands go through the local rules to the
// arms, which act on the private desktop's sound server and screen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { arrancar } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

let kuvo;

before(async () => {
  kuvo = await arrancar();
});

after(async () => {
  await kuvo?.cerrar();
});

// The environment the program runs in, for the sound server's own tools.
async function entorno(pid) {
  const propio = await readFile(`/proc/${pid}/environ`, 'utf8');
  const env = { PATH: process.env.PATH };
  for (const par of propio.split('\0')) {
    const [k, ...v] = par.split('=');
    if (['HOME', 'XDG_RUNTIME_DIR', 'PULSE_SERVER', 'PULSE_COOKIE'].includes(k)) env[k] = v.join('=');
  }
  return env;
}

async function hasta(condicion, plazo = 10_000) {
  const fin = Date.now() + plazo;
  while (Date.now() < fin) {
    if (await condicion()) return true;
    await esperar(100);
  }
  return false;
}

test('«pon el volumen al 35» cambia el volumen del servidor de sonido', async () => {
  const isla = await kuvo.pagina('isla');
  const env = await entorno(kuvo.pid);
  assert.deepEqual(await isla.invocar('voz_escribir', { texto: 'pon el volumen al 35' }), { ok: true, valor: null });
  const leer = () => String(spawnSync('pactl', ['get-sink-volume', '@DEFAULT_SINK@'], { env, timeout: 5000 }).stdout);
  assert.ok(await hasta(() => /\b35%/.test(leer())), `el volumen no llegó a 35 %: ${leer()}\n${kuvo.salida}`);
  assert.doesNotMatch(kuvo.salida, /herramienta volumen: /);
});

test('«haz una captura de pantalla» llega al brazo de la captura', async () => {
  const isla = await kuvo.pagina('isla');
  assert.deepEqual(await isla.invocar('voz_escribir', { texto: 'haz una captura de pantalla' }), { ok: true, valor: null });
  // The private desktop names no Pictures folder: the arm answers its own failure, never the
  // "not available" of a missing tool.
  assert.ok(await hasta(() => /herramienta captura: /.test(kuvo.salida)), kuvo.salida);
  assert.match(kuvo.salida, /herramienta captura: no encuentro la carpeta Imágenes/);
  assert.doesNotMatch(kuvo.salida, /no tiene cuerpo|el programa no está en marcha/);
});
