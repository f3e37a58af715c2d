// End-to-end driver: starts the built program in a private desktop (Xvfb + openbox, its own D-Bus
// session, keyring and sound server, temporary HOME and KUVO_HOME) with WebKitGTK's remote inspector
// on a free loopback port, and drives its real pages through the inspector protocol: commands go
// through the real bridge, events are awaited through the real listener, the DOM is read and the
// pages are captured. Only the test's environment turns the inspector on.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdir, readFile, readlink, realpath, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import path from 'node:path';
import WebSocket from 'ws';

export const RAIZ = path.resolve(import.meta.dirname, '../..');
export const CONSTRUCCION = path.resolve(RAIZ, process.env.KUVO_CONSTRUCCION ?? 'build');
export const PROGRAMA = path.join(CONSTRUCCION, 'kuvo');
export const CAPTURAS = path.join(CONSTRUCCION, 'capturas');

const PLAZO_ARRANQUE = 120_000;
const PLAZO_ORDEN = 60_000;

const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
const plazo = (ms) => new Promise((r) => setTimeout(r, ms).unref());

async function puertoLibre() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The inspector's page lists each inspectable page with its address and its socket.
function leerObjetivos(html) {
  const objetivos = [];
  const fila = /<div class="targeturl">([^<]*)<\/div>.*?(\/socket\/\d+\/\d+\/\w+)/gs;
  for (const m of html.matchAll(fila)) objetivos.push({ url: m[1], socket: m[2] });
  return objetivos;
}

// One page of the running program, over its own inspector connection.
export class Pagina {
  #ws;
  #objetivo = null;
  #siguiente = 1;
  #pendientes = new Map();
  #listo;

  constructor(ws) {
    this.#ws = ws;
    let avisar;
    this.#listo = new Promise((r) => { avisar = r; });
    ws.on('message', (datos) => {
      const m = JSON.parse(datos.toString());
      if (m.method === 'Target.targetCreated' && m.params.targetInfo.type === 'page') {
        this.#objetivo = m.params.targetInfo.targetId;
        avisar();
      } else if (m.method === 'Target.dispatchMessageFromTarget') {
        const interno = JSON.parse(m.params.message);
        const p = this.#pendientes.get(interno.id);
        if (p) {
          this.#pendientes.delete(interno.id);
          if (interno.error) p.reject(new Error(interno.error.message));
          else p.resolve(interno.result);
        }
      }
    });
  }

  static async abrir(puerto, socket) {
    const ws = new WebSocket(`ws://127.0.0.1:${puerto}${socket}`);
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const p = new Pagina(ws);
    await Promise.race([p.#listo, plazo(PLAZO_ARRANQUE).then(() => { throw new Error('la página no se anunció'); })]);
    return p;
  }

  // One inspector method inside the page, with a bound.
  mandar(metodo, params = {}, plazo = PLAZO_ORDEN) {
    const id = this.#siguiente++;
    const promesa = new Promise((resolve, reject) => {
      this.#pendientes.set(id, { resolve, reject });
      setTimeout(() => {
        if (this.#pendientes.delete(id)) reject(new Error(`${metodo}: sin respuesta en ${plazo} ms`));
      }, plazo).unref();
    });
    const mensaje = JSON.stringify({ id, method: metodo, params });
    this.#ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: this.#objetivo, message: mensaje } }));
    return promesa;
  }

  // The value of an expression in the page; a promise is awaited. The inspector keeps every object
  // it hands out, and what that object holds, until it is released: unreleased, every answer ever
  // read would stay in the page's memory.
  async evaluar(expresion, plazo = PLAZO_ORDEN) {
    const r = await this.mandar('Runtime.evaluate', { expression: `Promise.resolve((${expresion}))` }, plazo);
    try {
      if (r.wasThrown) throw new Error(`la página lanzó: ${r.result.description}`);
      const a = await this.mandar('Runtime.awaitPromise', { promiseObjectId: r.result.objectId, returnByValue: true }, plazo);
      if (a.wasThrown) throw new Error(`la promesa falló: ${JSON.stringify(a.result.value ?? a.result.description)}`);
      return a.result.value;
    } finally {
      if (r.result?.objectId) this.mandar('Runtime.releaseObject', { objectId: r.result.objectId }, plazo).catch(() => {});
    }
  }

  // A command through the page's real bridge: {ok: true, valor} or {ok: false, error}.
  invocar(comando, args = {}, plazo = PLAZO_ORDEN) {
    const llamada = `window.__KUVO__.invoke(${JSON.stringify(comando)}, ${JSON.stringify(args)})
      .then((valor) => ({ ok: true, valor: valor === undefined ? null : valor }), (error) => ({ ok: false, error }))`;
    return this.evaluar(llamada, plazo);
  }

  // Starts listening for an event now; the returned promise resolves with the first payload.
  async escuchar(evento, plazo = PLAZO_ORDEN) {
    return (await this.suscribir(evento, plazo)).llegada;
  }

  // Like escuchar, but resolves once the page listens: `llegada` then waits for the event, so
  // whatever the test does after this await can no longer outrun the listener.
  async suscribir(evento, plazo = PLAZO_ORDEN) {
    const clave = `e${this.#siguiente++}`;
    await this.evaluar(`(window.__eventos__ ??= {}, window.__eventos__[${JSON.stringify(clave)}] = new Promise((r) =>
      window.__KUVO__.listen(${JSON.stringify(evento)}, (e) => r(e.payload === undefined ? null : e.payload))), true)`);
    return { llegada: this.evaluar(`window.__eventos__[${JSON.stringify(clave)}]`, plazo) };
  }

  // Delivers an event to this page alone, as the native side would.
  entregar(evento, payload = null) {
    return this.evaluar(`window.__KUVO_EVENTO__(${JSON.stringify(evento)}, ${JSON.stringify(payload)}), true`);
  }

  // Commands of a native side that has not landed, answered inside this page from a table
  // (command -> value, or {error: text}); every other command still reaches the program. The page
  // is loaded again with the table in front of the bridge's message channel.
  async responderCon(tabla) {
    const guion = `(() => {
      const tabla = ${JSON.stringify(tabla)};
      const canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kuvo;
      if (!canal) return;
      const original = canal.postMessage.bind(canal);
      window.__respuestasDePrueba__ = tabla;
      canal.postMessage = (texto) => {
        const { comando } = JSON.parse(texto);
        if (!(comando in tabla)) return original(texto);
        const r = tabla[comando];
        if (r && typeof r === 'object' && 'error' in r) return Promise.resolve(JSON.stringify({ ok: false, error: r.error }));
        return Promise.resolve(JSON.stringify({ ok: true, valor: r === undefined ? null : r }));
      };
    })();`;
    await this.mandar('Page.enable', {});
    await this.mandar('Page.setBootstrapScript', { source: guion });
    await this.mandar('Page.reload', {});
    await esperar(300);
    for (let i = 0; i < 200; i++) {
      if (await this.evaluar('document.readyState === "complete" && typeof invoke === "function"').catch(() => false)) break;
      await esperar(50);
    }
    if (!(await this.evaluar('"__respuestasDePrueba__" in window'))) throw new Error('la tabla de respuestas no llegó a la página');
  }

  // The page as WebKitGTK drew it, into build/capturas/<nombre>.png.
  async capturar(nombre, rect) {
    const r = rect ?? await this.evaluar('({ x: 0, y: 0, width: innerWidth, height: innerHeight })');
    const { dataURL } = await this.mandar('Page.snapshotRect', { ...r, coordinateSystem: 'Viewport' }, 30_000);
    await mkdir(CAPTURAS, { recursive: true });
    const ruta = path.join(CAPTURAS, `${nombre}.png`);
    await writeFile(ruta, Buffer.from(dataURL.split(',')[1], 'base64'));
    return ruta;
  }

  cerrar() { this.#ws.terminate(); }
}

// The running program in its private desktop.
export class Kuvo {
  constructor(hijo, puerto, carpetas) {
    this.hijo = hijo;
    this.puerto = puerto;
    this.kuvoHome = carpetas.kuvoHome;
    this.pid = carpetas.pid;
    this.salida = '';
    this.paginas = new Map();
    this.fin = new Promise((r) => hijo.once('exit', (codigo, senal) => r({ codigo, senal })));
  }

  // The page of a window ("isla", "rodear"), opened once.
  async pagina(nombre) {
    if (this.paginas.has(nombre)) return this.paginas.get(nombre);
    const buscada = `kuvo://app/${nombre}.html`;
    const limite = Date.now() + PLAZO_ARRANQUE;
    while (Date.now() < limite) {
      const html = await fetch(`http://127.0.0.1:${this.puerto}/`).then((r) => r.text()).catch(() => '');
      const objetivo = leerObjetivos(html).find((o) => o.url === buscada);
      if (objetivo) {
        const p = await Pagina.abrir(this.puerto, objetivo.socket);
        // The page is there once its shared script has installed the bridge.
        for (let i = 0; i < 200 && !(await p.evaluar('typeof invoke === "function"').catch(() => false)); i++) await esperar(50);
        this.paginas.set(nombre, p);
        return p;
      }
      await esperar(100);
    }
    throw new Error(`no apareció la página ${buscada}\n${this.salida}`);
  }

  registro() { return readFile(path.join(this.kuvoHome, 'registro.log'), 'utf8').catch(() => ''); }

  // The program takes its shortcuts' keys a moment after the island shows, later on a loaded
  // machine; keys typed before then go to whichever window has the focus.
  async atajosListos() {
    const fin = Date.now() + PLAZO_ARRANQUE;
    while (!(await this.registro()).includes('gancho: atajos del teclado listos')) {
      if (Date.now() > fin) throw new Error(`los atajos no quedaron listos\n${this.salida}`);
      await esperar(100);
    }
  }

  // Ends the program itself; the desktop, keyring and sound server then wind down behind it.
  async cerrar() {
    for (const p of this.paginas.values()) p.cerrar();
    if (this.hijo.exitCode === null && this.hijo.signalCode === null) {
      try { process.kill(this.pid, 'SIGTERM'); } catch { /* already gone */ }
      const fin = await Promise.race([this.fin, plazo(10_000).then(() => null)]);
      if (!fin) try { process.kill(-this.hijo.pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    // A daemon that outlives the desktop must not keep the test process waiting on its output.
    this.hijo.stdout.destroy();
    this.hijo.stderr.destroy();
    this.hijo.unref();
  }
}

// Starts the program. `entorno` adds variables (KUVO_PRUEBA is set unless given as null); `casa`, a
// data folder of the test's own that outlives the run, so that a second run starts on the first's data;
// `antes`, a shell snippet run in the private desktop right before the program starts (a service it
// must find on its session bus from the start); `escritorio` names the private session it runs in:
// scripts/con-escritorio (X11) or scripts/con-wayland (a headless weston with XWayland).
export async function arrancar({ entorno = {}, casa = null, antes = '', escritorio = 'con-escritorio' } = {}) {
  const puerto = await puertoLibre();
  const env = { ...process.env, KUVO_PRUEBA: '1', ...entorno, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${puerto}` };
  if (casa) env.KUVO_CASA_DE_PRUEBA = casa;
  for (const [k, v] of Object.entries(env)) if (v === null) delete env[k];
  // The wrapper tells where the program keeps its data and which process it is, then becomes it.
  const envoltura = `${antes}\n` + '[ -n "${KUVO_CASA_DE_PRUEBA:-}" ] && export KUVO_HOME="$KUVO_CASA_DE_PRUEBA"; ' +
    'echo "KUVO_HOME=$KUVO_HOME"; echo "PID=$$"; exec "$0"';
  const hijo = spawn(path.join(RAIZ, 'scripts', escritorio),
    [path.join(RAIZ, 'scripts/con-llavero'), path.join(RAIZ, 'scripts/con-pulseaudio'), 'bash', '-c', envoltura, PROGRAMA],
    { cwd: RAIZ, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const carpetas = await new Promise((resolve, reject) => {
    const datos = {};
    const lineas = createInterface({ input: hijo.stdout });
    lineas.on('line', (l) => {
      const m = l.match(/^(KUVO_HOME|PID)=(.*)$/);
      if (m) datos[m[1] === 'PID' ? 'pid' : 'kuvoHome'] = m[2];
      if (datos.pid && datos.kuvoHome) resolve(datos);
    });
    hijo.once('exit', (c) => reject(new Error(`el escritorio terminó antes de arrancar Kuvo (${c})`)));
    setTimeout(() => reject(new Error('Kuvo no arrancó a tiempo')), PLAZO_ARRANQUE).unref();
  });
  carpetas.pid = Number(carpetas.pid);
  // The wrapper printed its pid before it became the program: until the exec is done, /proc shows
  // the wrapper (or nothing while the exec runs), so readers of its environment would race.
  const programa = await realpath(PROGRAMA);
  const fin = Date.now() + PLAZO_ARRANQUE;
  while ((await readlink(`/proc/${carpetas.pid}/exe`).catch(() => '')) !== programa) {
    if (Date.now() > fin) throw new Error('Kuvo no arrancó a tiempo');
    await new Promise((r) => setTimeout(r, 10));
  }
  const k = new Kuvo(hijo, puerto, carpetas);
  hijo.stderr.on('data', (d) => { k.salida += d.toString(); });
  return k;
}

// The program's processes: the native one and the web, network and other helpers it started.
export async function procesos(pid) {
  const { readdir } = await import('node:fs/promises');
  const todos = [];
  for (const e of await readdir('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const stat = await readFile(`/proc/${e}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const cierre = stat.lastIndexOf(')');
    const nombre = stat.slice(stat.indexOf('(') + 1, cierre);
    const ppid = Number(stat.slice(cierre + 2).split(' ')[1]);
    todos.push({ pid: Number(e), ppid, nombre });
  }
  const nuestros = new Set([pid]);
  for (let cambio = true; cambio;) {
    cambio = false;
    for (const p of todos) if (!nuestros.has(p.pid) && nuestros.has(p.ppid)) { nuestros.add(p.pid); cambio = true; }
  }
  return todos.filter((p) => nuestros.has(p.pid));
}

// One process's memory in kB and CPU time in clock ticks (NaN where it cannot be read): its
// proportional set size; its own part of it, anonymous and shared memory by PSS, which does not
// move when other processes map or drop the same libraries; and its private pages.
export async function medir(pid) {
  const smaps = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
  const campo = (n) => Number(new RegExp(`^${n}:\\s+(\\d+)`, 'm').exec(smaps)?.[1] ?? NaN);
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
  const campos = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return {
    pss: campo('Pss'),
    propia: campo('Pss_Anon') + campo('Pss_Shmem'),
    privada: campo('Private_Clean') + campo('Private_Dirty'),
    cpu: Number(campos[11]) + Number(campos[12]),
  };
}

// The program's own environment, read from its process.
export async function entornoDe(pid) {
  const entorno = {};
  for (const par of (await readFile(`/proc/${pid}/environ`, 'utf8')).split('\0')) {
    const i = par.indexOf('=');
    if (i > 0) entorno[par.slice(0, i)] = par.slice(i + 1);
  }
  return entorno;
}

// The start of a python3 script that speaks Xlib on $DISPLAY: `x` is libX11, `d` the display
// (exit 2 without one) and `root` its root window.
export const PREAMBULO_X11 = `
import ctypes, json, os, select, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
d = x.XOpenDisplay(None)
if not d: sys.exit(2)
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
root = x.XDefaultRootWindow(d)
`;

// Pointer moves, buttons and keys on the program's own display, through XTest from python3: as a
// mouse and a keyboard would give them, not warped.
const GUION_X11 = PREAMBULO_X11 + `
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
tecla = time.monotonic_ns()
for a in json.loads(sys.argv[1]):
    if a[0] == 'mover': t.XTestFakeMotionEvent(d, -1, a[1], a[2], 0)
    elif a[0] == 'tecla': t.XTestFakeKeyEvent(d, x.XKeysymToKeycode(d, a[1]), a[2], 0)
    elif a[0] == 'boton': t.XTestFakeButtonEvent(d, a[1], a[2], 0)
    elif a[0] == 'pausa': x.XFlush(d); time.sleep(a[1] / 1000)
    elif a[0] == 'microfono':
        with open(os.environ['KUVO_MICROFONO'], 'w') as f: f.write(f"{tecla + a[1] * 1000000} {a[2]}\\n")
    x.XFlush(d)
    if a[0] == 'tecla': tecla = time.monotonic_ns()
# The server drops what it has not read yet from a client that has hung up: on a busy server the
# last keys (a release) would be lost and left held down. The round trip makes it take them all.
x.XSync(d, 0)
`;

// An environment for a program of the test's on the program's own display (and its private
// microphone's control pipe).
export async function entornoX(kuvo) {
  const propio = await entornoDe(kuvo.pid);
  const env = { PATH: process.env.PATH };
  for (const k of ['DISPLAY', 'XAUTHORITY', 'KUVO_MICROFONO']) if (k in propio) env[k] = propio[k];
  return env;
}

// Pointer moves, buttons and keys on the program's own display: [['mover', x, y], ['boton', numero, abajo],
// ['tecla', keysym, abajo], ['pausa', ms]]. ['microfono', ms, tramos] changes the tone of the private
// sound server's microphone from ms after the last key (scripts/microfono-de-pruebas.py: "1000 100 700"
// is 100 ms at 1000 Hz, then 700 Hz).
export async function x11(kuvo, acciones) {
  const r = spawnSync('/usr/bin/python3', ['-c', GUION_X11, JSON.stringify(acciones)], { env: await entornoX(kuvo), timeout: 10_000 });
  if (r.status !== 0) throw new Error(`x11: ${r.stderr}`);
}

// Script errors of the page, whether thrown by a timer or swallowed by the bridge's event loop.
// Installed in a page, it collects the page's script errors in window.__errores__.
export const VIGIA_ERRORES = `(() => {
  window.__errores__ = [];
  addEventListener('error', (e) => __errores__.push(String(e.message)));
  addEventListener('unhandledrejection', (e) => __errores__.push('promesa: ' + String(e.reason)));
  const original = console.error;
  console.error = (...a) => { __errores__.push(a.map(String).join(' ')); original(...a); };
  return true;
})()`;

// Waits until the expression is true in the page; the bound is generous, for loaded machines.
export async function hasta(pagina, expresion, plazo = 30_000) {
  const fin = Date.now() + plazo;
  while (Date.now() < fin) {
    // A page still busy loading may leave one evaluation unanswered: ask again.
    if (await pagina.evaluar(expresion, 3000).catch(() => false)) return true;
    await esperar(25);
  }
  throw new Error(`no se cumplió a tiempo: ${expresion}`);
}
