// The program at rest against the least a WebKitGTK island can cost (bench/referencia), one after
// the other in the same private desktop, as a user runs it (no test mode, no inspector):
//   - the reference animating its canvas, then Kuvo resting with the island shown;
//   - the reference's still page, then Kuvo with the island hidden by a short tap of Win+Alt;
//   - memory: both running at once, so that the rest of the machine weighs on both alike;
//   - start-up: the time from exec to the first mapped window and to the notch's first frame,
//     alternating the two;
//   - the page's script time per frame of the resting character, in the real program through the
//     end-to-end driver (the only run with the inspector on).
// Per process (native, web, network) and in total: CPU share, wake-ups per second (times a thread
// was put on a processor, from /proc/PID/task/*/schedstat) and PSS; then Kuvo ÷ reference, each
// ratio beside its target. Run by `make bench` inside scripts/con-escritorio and the other private
// services.
//   KUVO_REPOSO_SEGUNDOS  length of each quiet period (60)
//   KUVO_REPOSO_ARRANQUES start-ups of each program (15: one start spreads by ±30 ms)
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { CONSTRUCCION, PREAMBULO_X11, PROGRAMA, arrancar, medir, procesos, x11 } from '../tests/e2e/conductor.mjs';

const SEGUNDOS = Number(process.env.KUVO_REPOSO_SEGUNDOS ?? 60);
const ARRANQUES = Number(process.env.KUVO_REPOSO_ARRANQUES ?? 15);
const ASENTAR_MS = 10_000;
const TICKS = 100; // clock ticks per second on Linux
const REFERENCIA = path.join(CONSTRUCCION, 'bench/kuvo_referencia');
const SUPER = 0xffeb;
const ALT = 0xffe9;

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const ahora = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, ms

if (!process.env.DISPLAY) {
  console.error('reposo: sin pantalla; corre dentro de scripts/con-escritorio (make bench)');
  process.exit(2);
}

// Maps of top-level windows, stamped with CLOCK_MONOTONIC in ms and the pid of the window's
// program (_NET_WM_PID of the frame or of a window inside it).
const VIGIA_MAPAS = PREAMBULO_X11 + `
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
  ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
  ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
  ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetImage.restype = ctypes.c_void_p
x.XFree.argtypes = [ctypes.c_void_p]
x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
MANEJADOR = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda a, b: 0)
x.XSetErrorHandler(MANEJADOR)
raiz = x.XDefaultRootWindow(d)
PID = x.XInternAtom(d, b'_NET_WM_PID', 0)
def pid(w, nivel=0):
  t = ctypes.c_ulong(); f = ctypes.c_int(); n = ctypes.c_ulong(); r = ctypes.c_ulong(); p = ctypes.c_void_p()
  if x.XGetWindowProperty(d, w, PID, 0, 1, 0, 6, ctypes.byref(t), ctypes.byref(f), ctypes.byref(n), ctypes.byref(r), ctypes.byref(p)) == 0 and p.value:
    v = ctypes.cast(p, ctypes.POINTER(ctypes.c_ulong))[0] if n.value else 0
    x.XFree(p)
    if v: return v, w
  if nivel > 3: return 0, 0
  r1 = ctypes.c_ulong(); p1 = ctypes.c_ulong(); hijos = ctypes.POINTER(ctypes.c_ulong)(); k = ctypes.c_uint()
  if not x.XQueryTree(d, w, ctypes.byref(r1), ctypes.byref(p1), ctypes.byref(hijos), ctypes.byref(k)): return 0, 0
  lista = [hijos[i] for i in range(k.value)]
  if hijos: x.XFree(hijos)
  for h in lista:
    v = pid(h, nivel + 1)
    if v[0]: return v
  return 0, 0
# Whether anything opaque is drawn in the strip at the top centre of the 1120-pixel-wide window:
# the notch of either program (the window is transparent elsewhere).
def pintada(w):
  img = x.XGetImage(d, w, 520, 0, 80, 7, 0xffffffff, 2)
  if not img: return False
  datos = ctypes.cast(img + 16, ctypes.POINTER(ctypes.c_void_p))[0]
  fila = ctypes.cast(img + 44, ctypes.POINTER(ctypes.c_int))[0]
  bpp = ctypes.cast(img + 48, ctypes.POINTER(ctypes.c_int))[0]
  hay = False
  if bpp == 32:
    b = ctypes.string_at(datos, fila * 7)
    hay = any(b[i * fila + 4 * j + 3] for i in range(7) for j in range(80))
  x.XFree(datos); x.XFree(img)
  return hay
x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
  ctypes.POINTER(ctypes.c_uint)]
# Only a window as wide as the island counts: Kuvo also maps a 1 x 1 window to take drops.
def ancha(w):
  r = ctypes.c_ulong(); xx = ctypes.c_int(); yy = ctypes.c_int(); an = ctypes.c_uint(); al = ctypes.c_uint(); b = ctypes.c_uint(); pr = ctypes.c_uint()
  if not x.XGetGeometry(d, w, ctypes.byref(r), ctypes.byref(xx), ctypes.byref(yy), ctypes.byref(an), ctypes.byref(al), ctypes.byref(b), ctypes.byref(pr)): return False
  return an.value >= 1000
x.XSelectInput(d, raiz, 1 << 19)  # SubstructureNotifyMask
x.XPending.argtypes = [ctypes.c_void_p]
print('listo', flush=True)
ev = ctypes.create_string_buffer(192)
vigiladas = []  # (frame, pid, window, until): mapped, not yet drawn
while True:
  while x.XPending(d):
    x.XNextEvent(d, ev)
    if ctypes.cast(ev, ctypes.POINTER(ctypes.c_int))[0] != 19: continue  # MapNotify
    t = time.monotonic() * 1000
    w = ctypes.cast(ctypes.byref(ev, 40), ctypes.POINTER(ctypes.c_ulong))[0]
    p, cliente = pid(w)
    if not p or not ancha(cliente): continue
    print('mapa', w, p, t, flush=True)
    vigiladas.append((w, p, cliente, time.monotonic() + 30))
  for v in list(vigiladas):
    if pintada(v[2]):
      print('cuadro', v[0], v[1], time.monotonic() * 1000, flush=True)
      vigiladas = [o for o in vigiladas if o[1] != v[1]]
    elif time.monotonic() > v[3]:
      vigiladas.remove(v)
  # Asleep on the connection while no window waits for its first frame: the helper costs
  # nothing during the measurements.
  select.select([x.XConnectionNumber(d)], [], [], 0.005 if vigiladas else None)
`;

function vigiaDeMapas() {
  const hijo = spawn('/usr/bin/python3', ['-c', VIGIA_MAPAS], { stdio: ['ignore', 'pipe', 'inherit'] });
  const esperas = [];
  let listo;
  const preparado = new Promise((r) => { listo = r; });
  createInterface({ input: hijo.stdout }).on('line', (l) => {
    const [que, , pid, t] = l.split(' ');
    if (que === 'listo') return listo();
    for (const e of esperas.filter((e) => e.pid === Number(pid) && e.que === que)) {
      esperas.splice(esperas.indexOf(e), 1);
      e.r(Number(t));
    }
  });
  // The time of the first `que` ("mapa": an island-wide window mapped; "cuadro": its notch drawn)
  // of `pid`, or null after `plazo` ms.
  const cuando = (que, pid, plazo = 30_000) => new Promise((r) => {
    const e = { que, pid, r };
    esperas.push(e);
    setTimeout(() => { if (esperas.includes(e)) { esperas.splice(esperas.indexOf(e), 1); r(null); } }, plazo).unref();
  });
  return {
    preparado,
    mapa: (pid) => cuando('mapa', pid),
    cuadro: (pid) => cuando('cuadro', pid),
    cerrar() { hijo.kill(); },
  };
}

// A program of its own folders (a new user's: nothing kept from an earlier start).
async function lanzar(orden, args = []) {
  const casa = await mkdtemp(path.join(tmpdir(), 'kuvo-reposo-'));
  const env = {
    ...process.env,
    HOME: casa, XDG_DATA_HOME: `${casa}/datos`, XDG_CONFIG_HOME: `${casa}/config`, XDG_CACHE_HOME: `${casa}/cache`,
    KUVO_HOME: `${casa}/kuvo`,
  };
  for (const k of ['KUVO_PRUEBA', 'WEBKIT_INSPECTOR_HTTP_SERVER']) delete env[k];
  const t0 = ahora();
  const hijo = spawn(orden, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let salida = '';
  hijo.stderr.on('data', (d) => { salida = (salida + d.toString()).slice(-4000); });
  const fin = new Promise((r) => hijo.once('exit', r));
  return {
    pid: hijo.pid, t0, fin,
    get salida() { return salida; },
    async cerrar() {
      try { process.kill(hijo.pid, 'SIGTERM'); } catch { /* gone */ }
      const a_tiempo = await Promise.race([fin.then(() => true), esperar(10_000).then(() => false)]);
      if (!a_tiempo) try { process.kill(hijo.pid, 'SIGKILL'); } catch { /* gone */ }
      await fin;
      // Helpers that outlive it (a web process being torn down) are gone before the next start.
      await esperar(500);
      await rm(casa, { recursive: true, force: true });
    },
  };
}

const rol = (p, raiz) => (p.pid === raiz ? 'nativo' : /WebKitWebProces/.test(p.nombre) ? 'web' : /WebKitNetwork/.test(p.nombre) ? 'red' : 'otro');

// CPU ticks (all threads, the dead ones included), times each live thread was put on a processor
// (by thread id), PSS and the private part of it that no sharing changes.
async function contar(pid) {
  const { cpu, pss, privada } = await medir(pid);
  const hilos = new Map(), nombres = new Map(), ns = new Map();
  for (const t of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const s = (await readFile(`/proc/${pid}/task/${t}/schedstat`, 'utf8').catch(() => '')).split(' ');
    hilos.set(t, Number(s[2] ?? 0) || 0);
    ns.set(t, Number(s[0] ?? 0) || 0);
    nombres.set(t, (await readFile(`/proc/${pid}/task/${t}/comm`, 'utf8').catch(() => '?')).trim());
  }
  return { cpu, hilos, nombres, ns, pss, privada };
}


// Both programs at once, several readings: whatever else on the machine maps the same libraries
// lowers both alike, which one-after-the-other readings cannot promise.
async function memoriaALaVez(ref, kuvo, lecturas = 5) {
  const tomas = { ref: [], kuvo: [] };
  for (let i = 0; i < lecturas; i++) {
    for (const [clave, p] of [['ref', ref], ['kuvo', kuvo]]) {
      const r = { nativo: { pss: 0, privada: 0 }, total: { pss: 0, privada: 0 } };
      for (const q of await procesos(p.pid)) {
        const m = await medir(q.pid);
        for (const k of q.pid === p.pid ? ['nativo', 'total'] : ['total']) {
          r[k].pss += m.pss / 1024;
          r[k].privada += m.privada / 1024;
        }
      }
      tomas[clave].push(r);
    }
    await esperar(2000);
  }
  const med = (xs, k, c) => [...xs.map((x) => x[k][c])].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const r = {};
  for (const clave of ['ref', 'kuvo'])
    r[clave] = Object.fromEntries(['nativo', 'total'].map((k) => [k, { pss: med(tomas[clave], k, 'pss'), privada: med(tomas[clave], k, 'privada') }]));
  return r;
}

// Wake-ups between two readings: threads born meanwhile count whole, those that ended are lost.
function despertares(a, d) {
  let n = 0;
  for (const [t, v] of d.hilos) n += v - (a.hilos.get(t) ?? 0);
  return n;
}

async function fotografia(pid) {
  const filas = new Map();
  for (const p of await procesos(pid)) filas.set(p.pid, { ...p, rol: rol(p, pid), ...(await contar(p.pid)) });
  return filas;
}

// A quiet period of the running program: per role and in total.
async function reposo(pid) {
  const antes = await fotografia(pid);
  const t0 = ahora();
  await esperar(SEGUNDOS * 1000);
  const despues = await fotografia(pid);
  const s = (ahora() - t0) / 1000;
  const roles = {};
  for (const r of ['nativo', 'web', 'red', 'otro', 'total']) roles[r] = { cpu: 0, despertares: 0, pss: 0 };
  for (const d of despues.values()) {
    const a = antes.get(d.pid);
    if (!a) continue;
    for (const r of [d.rol, 'total']) {
      roles[r].cpu += ((d.cpu - a.cpu) / TICKS / s) * 100;
      roles[r].despertares += despertares(a, d) / s;
      roles[r].pss += d.pss / 1024;
    }
  }
  if (roles.otro.pss === 0) delete roles.otro;
  // CPU by thread, threads of one name in one process together (a worker pool counts once): where
  // the frames cost, side by side with the other program.
  roles.cpuHilos = new Map();
  for (const d of despues.values()) {
    const a = antes.get(d.pid);
    if (!a) continue;
    for (const [t, v] of d.ns) {
      const clave = `${d.rol} ${t === String(d.pid) ? 'principal' : d.nombres.get(t)}`;
      roles.cpuHilos.set(clave, (roles.cpuHilos.get(clave) ?? 0) + ((v - (a.ns.get(t) ?? 0)) / 1e7) / s);
    }
  }
  // The native process's threads that woke in the period, busiest first: what still runs at rest.
  const nativo = despues.get(pid), previo = antes.get(pid);
  roles.hilos = [];
  if (nativo && previo) {
    for (const [t, v] of nativo.hilos) {
      const porSegundo = (v - (previo.hilos.get(t) ?? 0)) / s;
      if (porSegundo > 0) roles.hilos.push({ hilo: `${nativo.nombres.get(t)} ${t}`, porSegundo });
    }
    roles.hilos.sort((a, b) => b.porSegundo - a.porSegundo);
  }
  return roles;
}

// From exec to the first mapped window and to the notch's first frame, in ms.
async function arranque(vigia, p) {
  const [mapa, cuadro] = await Promise.all([vigia.mapa(p.pid), vigia.cuadro(p.pid)]);
  if (mapa === null || cuadro === null) throw new Error(`sin ventana dibujada a los 30 s:\n${p.salida}`);
  return { mapa: mapa - p.t0, cuadro: cuadro - p.t0 };
}

// Win+Alt held 80 ms: the talk shortcut's short tap, which hides or shows the island.
const toque = () => x11({ pid: process.pid }, [['tecla', SUPER, 1], ['tecla', ALT, 1], ['pausa', 80], ['tecla', ALT, 0], ['tecla', SUPER, 0], ['pausa', 50]]);

const f1 = (v) => (Number.isFinite(v) ? v.toFixed(v < 10 ? 2 : 1) : '—');
const cociente = (a, b) => (b > 0 ? a / b : NaN);
const sobre = [];

function tabla(titulo, kuvo, ref) {
  console.log(`\n${titulo}`);
  console.log(`  ${'proceso'.padEnd(8)} ${'CPU % Kuvo'.padStart(11)} ${'ref'.padStart(7)} ${'×'.padStart(6)}   ` +
    `${'despert./s Kuvo'.padStart(15)} ${'ref'.padStart(7)}   ${'PSS MB Kuvo'.padStart(11)} ${'ref'.padStart(7)} ${'×'.padStart(6)}`);
  for (const r of ['nativo', 'web', 'red', 'otro', 'total']) {
    const k = kuvo[r], f = ref[r] ?? { cpu: 0, despertares: 0, pss: 0 };
    if (!k) continue;
    console.log(`  ${r.padEnd(8)} ${f1(k.cpu).padStart(11)} ${f1(f.cpu).padStart(7)} ${f1(cociente(k.cpu, f.cpu)).padStart(6)}   ` +
      `${f1(k.despertares).padStart(15)} ${f1(f.despertares).padStart(7)}   ${f1(k.pss).padStart(11)} ${f1(f.pss).padStart(7)} ${f1(cociente(k.pss, f.pss)).padStart(6)}`);
  }
}

function objetivo(texto, valor, limite, unidad = '×') {
  const bien = valor <= limite;
  console.log(`  ${texto}: ${f1(valor)}${unidad} (objetivo ≤ ${limite}${unidad})${bien ? '' : '  POR ENCIMA'}`);
  if (!bien) sobre.push(texto);
}

// The character engine's frame callback timed in the page for SEGUNDOS / 6 s at rest. WebKit gives
// performance.now() to the millisecond, so the median of single frames is 0 or 1; the mean, which
// the rounding does not bias and which a right-skewed spread keeps above the median, is the figure.
async function guionPorCuadro() {
  const k = await arrancar({ entorno: { KUVO_PRUEBA: null } });
  try {
    const isla = await k.pagina('isla');
    await esperar(ASENTAR_MS);
    await isla.evaluar(`(() => {
      window.__cuadros__ = [];
      const original = window.setTimeout;
      window.setTimeout = (f, ms, ...resto) => original(typeof f === 'function' && f.name === 'tick'
        ? (...a) => { const t = performance.now(); try { return f(...a); } finally { __cuadros__.push(performance.now() - t); } }
        : f, ms, ...resto);
      return true;
    })()`);
    await esperar((SEGUNDOS * 1000) / 6);
    return await isla.evaluar(`(() => {
      const l = __cuadros__.slice().sort((a, b) => a - b);
      return { n: l.length, media: l.reduce((a, b) => a + b, 0) / l.length, mediana: l[l.length >> 1],
        p90: l[Math.floor(l.length * 0.9)], max: l[l.length - 1] };
    })()`);
  } finally {
    await k.cerrar();
  }
}

const vigia = vigiaDeMapas();
await vigia.preparado;
try {
  console.log(`reposo: ${SEGUNDOS} s por medida tras ${ASENTAR_MS / 1000} s de asiento, en el mismo escritorio privado`);

  let p = await lanzar(REFERENCIA);
  await arranque(vigia, p);
  await esperar(ASENTAR_MS);
  const refAnimada = await reposo(p.pid);
  await p.cerrar();

  p = await lanzar(REFERENCIA, ['quieta']);
  await arranque(vigia, p);
  await esperar(ASENTAR_MS);
  const refQuieta = await reposo(p.pid);
  await p.cerrar();

  p = await lanzar(PROGRAMA);
  await arranque(vigia, p);
  await esperar(ASENTAR_MS);
  const kuvoVisible = await reposo(p.pid);
  await toque();
  await esperar(ASENTAR_MS);
  const kuvoOculta = await reposo(p.pid);
  await p.cerrar();

  const ref = await lanzar(REFERENCIA);
  await arranque(vigia, ref);
  p = await lanzar(PROGRAMA);
  await arranque(vigia, p);
  await esperar(ASENTAR_MS);
  const juntos = await memoriaALaVez(ref, p);
  await p.cerrar();
  await ref.cerrar();

  const arranques = { ref: [], kuvo: [] };
  for (let i = 0; i < ARRANQUES; i++) {
    for (const [clave, orden] of [['ref', REFERENCIA], ['kuvo', PROGRAMA]]) {
      const q = await lanzar(orden);
      arranques[clave].push(await arranque(vigia, q));
      await esperar(1500);
      await q.cerrar();
    }
  }
  const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const fila = (xs, campo) => xs.map((v) => v[campo].toFixed(0)).join(', ');

  tabla('isla a la vista: Kuvo en reposo frente a la referencia animada (30 cuadros/s)', kuvoVisible, refAnimada);
  tabla('nada a la vista: Kuvo con la isla oculta por un toque frente a la referencia quieta', kuvoOculta, refQuieta);
  console.log('\nisla a la vista: CPU por hilo (% de un núcleo; hilos del mismo nombre juntos), Kuvo y referencia:');
  const claves = [...new Set([...kuvoVisible.cpuHilos.keys(), ...refAnimada.cpuHilos.keys()])]
    .filter((c) => Math.max(kuvoVisible.cpuHilos.get(c) ?? 0, refAnimada.cpuHilos.get(c) ?? 0) >= 0.1)
    .sort((a, b) => (kuvoVisible.cpuHilos.get(b) ?? 0) - (kuvoVisible.cpuHilos.get(a) ?? 0));
  for (const c of claves) console.log(`  ${c.padEnd(26)} ${f1(kuvoVisible.cpuHilos.get(c) ?? 0).padStart(6)} ${f1(refAnimada.cpuHilos.get(c) ?? 0).padStart(6)}`);
  console.log('\nhilos del proceso nativo que despertaron con nada a la vista (veces por segundo):');
  for (const h of kuvoOculta.hilos) console.log(`  ${h.hilo.padEnd(24)} ${f1(h.porSegundo)}`);
  console.log('\nmemoria con los dos a la vez (mediana de 5 lecturas), MB:');
  for (const k of ['nativo', 'total']) {
    const a = juntos.kuvo[k], b = juntos.ref[k];
    console.log(`  ${k.padEnd(8)} PSS Kuvo ${f1(a.pss)}, ref ${f1(b.pss)}, ${f1(cociente(a.pss, b.pss))}×;` +
      ` privada Kuvo ${f1(a.privada)}, ref ${f1(b.privada)}, ${f1(cociente(a.privada, b.privada))}×`);
  }
  const km = mediana(arranques.kuvo.map((v) => v.mapa)), rm_ = mediana(arranques.ref.map((v) => v.mapa));
  const ka = mediana(arranques.kuvo.map((v) => v.cuadro)), ra = mediana(arranques.ref.map((v) => v.cuadro));
  console.log(`\narranque (mediana de ${ARRANQUES}, de exec a):`);
  console.log(`  primera ventana mapeada: Kuvo ${km.toFixed(0)} ms, referencia ${rm_.toFixed(0)} ms, ${f1(cociente(km, rm_))}×` +
    `  [Kuvo ${fila(arranques.kuvo, 'mapa')}; ref ${fila(arranques.ref, 'mapa')}]`);
  console.log(`  muesca dibujada:         Kuvo ${ka.toFixed(0)} ms, referencia ${ra.toFixed(0)} ms, ${f1(cociente(ka, ra))}×` +
    `  [Kuvo ${fila(arranques.kuvo, 'cuadro')}; ref ${fila(arranques.ref, 'cuadro')}]`);

  const cuadro = await guionPorCuadro();
  console.log(`\nguion por cuadro en reposo (WebKitGTK, ${cuadro.n} cuadros): media ${f1(cuadro.media)} ms, ` +
    `mediana ${f1(cuadro.mediana)} ms, p90 ${f1(cuadro.p90)} ms, máximo ${f1(cuadro.max)} ms`);

  console.log('\nobjetivos (Kuvo ÷ referencia, misma tanda):');
  objetivo('CPU en reposo, todos los procesos', cociente(kuvoVisible.total.cpu, refAnimada.total.cpu), 1.25);
  objetivo('PSS del proceso nativo (a la vez)', cociente(juntos.kuvo.nativo.pss, juntos.ref.nativo.pss), 1.1);
  objetivo('PSS de todos los procesos (a la vez)', cociente(juntos.kuvo.total.pss, juntos.ref.total.pss), 1.15);
  objetivo('CPU con nada a la vista, todos los procesos', kuvoOculta.total.cpu, 0.3, ' % de un núcleo');
  objetivo('CPU con nada a la vista frente a la página quieta', cociente(kuvoOculta.total.cpu, refQuieta.total.cpu), 3);
  objetivo('arranque hasta la isla dibujada', cociente(ka, ra), 1.15);
  objetivo('guion por cuadro en reposo (media)', cuadro.media, 1, ' ms');
} finally {
  vigia.cerrar();
}
console.log(sobre.length ? `\nreposo: por encima del objetivo: ${sobre.join('; ')}` : '\nreposo: todo dentro del objetivo');
process.exitCode = sobre.length ? 1 : 0;
