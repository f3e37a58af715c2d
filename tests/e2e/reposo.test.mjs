// The island at rest in the real program: hidden by a short tap of the talk shortcut it draws no
// frame and runs no fast timer while the native process almost sleeps, and shown again the
// character moves within a frame; with the screen blanked (the X server's screen saver) or the
// session locked (python3-dbusmock's logind on the private system bus) the page reads as hidden
// and draws nothing, a reload while locked stays still, and the island comes back when the lock
// goes, also when logind leaves the bus.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import { PREAMBULO_X11, arrancar, hasta, x11 } from './conductor.mjs';

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const SUPER = 0xffeb;
const ALT = 0xffe9;
const TOQUE = [['tecla', SUPER, 1], ['tecla', ALT, 1], ['pausa', 80], ['tecla', ALT, 0], ['tecla', SUPER, 0]];
// Native wake-ups a second that the hidden island may cost, in all and on any one thread but the
// D-Bus worker (which wakes for whatever the session's services say): the voice supervisor's 2 s
// tick and the other slow loops fit well under them (about 6 in all); a loop on a clock of its own
// (30 ms, 66 ms) does not, nor a credential lookup at every tick (about 19 in all).
const DESPERTARES_POR_SEGUNDO = 15;
const DESPERTARES_POR_HILO = 10;

// Frames of the character, animation frames and timers shorter than a second that ran in the page.
const CONTADORES = `(() => {
  const c = document.getElementById('kuvo').getContext('2d');
  const borrar = c.clearRect;
  window.__cuentas = { cuadros: 0, raf: 0, rapidos: 0 };
  c.clearRect = function (...a) { __cuentas.cuadros++; return borrar.apply(this, a); };
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = (f) => raf((t) => { __cuentas.raf++; f(t); });
  const contar = (original) => (f, ms, ...resto) =>
    original(typeof f === 'function' && !(ms >= 1000) ? (...a) => { __cuentas.rapidos++; return f(...a); } : f, ms, ...resto);
  window.setTimeout = contar(window.setTimeout);
  window.setInterval = contar(window.setInterval);
  return true;
})()`;
const cuentas = (isla) => isla.evaluar('({ ...__cuentas })');
const ceros = (isla) => isla.evaluar('(__cuentas = { cuadros: 0, raf: 0, rapidos: 0 }, true)');

// Times each thread of the process was put on a processor, by thread id with its name.
async function despertares(pid) {
  const hilos = new Map();
  for (const t of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const s = await readFile(`/proc/${pid}/task/${t}/schedstat`, 'utf8').catch(() => '');
    const nombre = (await readFile(`/proc/${pid}/task/${t}/comm`, 'utf8').catch(() => '')).trim();
    hilos.set(t, { nombre, veces: Number(s.split(' ')[2] ?? 0) || 0 });
  }
  return hilos;
}

// Wake-ups a second between two readings: in all, and the busiest thread apart from the D-Bus worker.
function porSegundo(antes, despues, segundos) {
  let total = 0;
  let peor = { nombre: '', veces: 0 };
  for (const [t, h] of despues) {
    const v = (h.veces - (antes.get(t)?.veces ?? 0)) / segundos;
    total += v;
    if (h.nombre !== 'gdbus' && v > peor.veces) peor = { nombre: `${h.nombre} ${t}`, veces: v };
  }
  return { total, peor };
}

// The X server's own screen saver on and off, as a blanked screen.
function salvapantallas(kuvo, activo) {
  const guion = PREAMBULO_X11 + `
x.XForceScreenSaver.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XForceScreenSaver(d, ${activo ? 1 : 0})
x.XSync(d, 0)
`;
  const r = spawnSync('/usr/bin/python3', ['-c', guion], { env: { ...process.env, DISPLAY: kuvo.pantalla }, timeout: 10_000 });
  if (r.status !== 0) throw new Error(`salvapantallas: ${r.stderr}`);
}

function gdbus(ruta, metodo, ...args) {
  const r = spawnSync('gdbus', ['call', '--system', '--dest', 'org.freedesktop.login1', '--object-path', ruta, '--method', metodo, ...args],
    { encoding: 'utf8', timeout: 10_000 });
  if (r.status !== 0) throw new Error(`${metodo}: ${r.stderr}`);
  return r.stdout;
}

async function logind() {
  const p = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', 'logind'], { stdio: 'ignore' });
  for (let i = 0; i < 400; i++) {
    const r = spawnSync('gdbus', ['call', '--system', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.login1'], { encoding: 'utf8' });
    if (r.stdout.includes('true')) return p;
    await esperar(25);
  }
  p.kill('SIGTERM');
  throw new Error('logind no apareció');
}

describe('la isla en reposo', () => {
  let kuvo;
  let isla;
  let mock;

  before(async () => {
    assert.ok(process.env.DBUS_SYSTEM_BUS_ADDRESS, 'corre bajo scripts/con-bus-de-sistema');
    // The session exists before the program asks for it.
    mock = await logind();
    gdbus('/org/freedesktop/login1', 'org.freedesktop.DBus.Mock.AddSession', 'auto', 'seat0', '1000', 'kuvo', 'true');
    kuvo = await arrancar();
    const entorno = await readFile(`/proc/${kuvo.pid}/environ`, 'utf8');
    kuvo.pantalla = entorno.split('\0').find((v) => v.startsWith('DISPLAY=')).slice('DISPLAY='.length);
    isla = await kuvo.pagina('isla');
    await hasta(isla, 'typeof I === "object" && Number.isFinite(I.visto) && Muelle.raf === 0 && modo() === "kuvo"', 20_000);
    await isla.evaluar(CONTADORES);
  });

  after(async () => {
    await kuvo?.cerrar();
    mock?.kill('SIGTERM');
  });

  test('oculta por un toque no dibuja ni corre nada rápido; vuelve a moverse al mostrarse', async () => {
    await hasta(isla, '__cuentas.cuadros > 10');
    await x11(kuvo, TOQUE);
    await hasta(isla, 'modo() === "oculta" && Muelle.raf === 0');
    // The engine pauses 300 ms after the mode changes; the page's own springs settle meanwhile.
    await esperar(1000);
    await ceros(isla);
    const antes = await despertares(kuvo.pid);
    const t0 = Date.now();
    await esperar(5000);
    const segundos = (Date.now() - t0) / 1000;
    const { total, peor } = porSegundo(antes, await despertares(kuvo.pid), segundos);
    assert.deepEqual(await cuentas(isla), { cuadros: 0, raf: 0, rapidos: 0 });
    console.log(`oculta: ${total.toFixed(1)} despertares por segundo en el proceso nativo; el hilo que más, ${peor.nombre}: ${peor.veces.toFixed(1)}`);
    assert.ok(total <= DESPERTARES_POR_SEGUNDO, `${total.toFixed(1)} despertares por segundo`);
    assert.ok(peor.veces <= DESPERTARES_POR_HILO, `${peor.nombre}: ${peor.veces.toFixed(1)} despertares por segundo`);

    // Shown again: the character takes a step and draws at once, and goes on moving.
    const paso = await isla.evaluar('Isla.kuvo.inspeccion.paso');
    await x11(kuvo, TOQUE);
    await hasta(isla, 'modo() === "kuvo"');
    await hasta(isla, `Isla.kuvo.inspeccion.paso > ${paso} && __cuentas.cuadros > 0`, 1000);
    await hasta(isla, `Isla.kuvo.inspeccion.paso > ${paso + 15}`, 3000);
  });

  test('con la pantalla apagada la página queda oculta y quieta; al volver dibuja en seguida', async () => {
    assert.equal(await isla.evaluar('document.visibilityState'), 'visible');
    salvapantallas(kuvo, true);
    await hasta(isla, 'document.visibilityState === "hidden"');
    await esperar(500);
    await ceros(isla);
    await esperar(3000);
    assert.deepEqual(await cuentas(isla), { cuadros: 0, raf: 0, rapidos: 0 });
    const paso = await isla.evaluar('Isla.kuvo.inspeccion.paso');
    salvapantallas(kuvo, false);
    await hasta(isla, `document.visibilityState === "visible" && Isla.kuvo.inspeccion.paso > ${paso} && __cuentas.cuadros > 0`, 2000);
  });

  test('con la sesión bloqueada no dibuja, tampoco tras recargar la página; se suelta al desbloquear o si logind se va', async () => {
    gdbus('/org/freedesktop/login1/session/auto', 'org.freedesktop.login1.Session.SetLockedHint', 'true');
    await hasta(isla, 'document.visibilityState === "hidden"');
    // A reload while locked comes back still.
    await isla.mandar('Runtime.evaluate', { expression: 'location.reload()' });
    await esperar(1500);
    await hasta(isla, 'document.readyState === "complete" && typeof Isla === "object"', 10_000);
    assert.equal(await isla.evaluar('document.visibilityState'), 'hidden');
    await isla.evaluar(CONTADORES);
    await esperar(3000);
    assert.deepEqual(await cuentas(isla), { cuadros: 0, raf: 0, rapidos: 0 });

    gdbus('/org/freedesktop/login1/session/auto', 'org.freedesktop.login1.Session.SetLockedHint', 'false');
    await hasta(isla, 'document.visibilityState === "visible" && __cuentas.cuadros > 0', 5000);

    // Locked, and then logind leaves the bus: the island is not left still for good.
    gdbus('/org/freedesktop/login1/session/auto', 'org.freedesktop.login1.Session.SetLockedHint', 'true');
    await hasta(isla, 'document.visibilityState === "hidden"');
    mock.kill('SIGTERM');
    mock = null;
    await hasta(isla, 'document.visibilityState === "visible"', 10_000);
  });
});
