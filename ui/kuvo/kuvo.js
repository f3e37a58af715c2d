// The character engine: a water sphere with two eyes drawn on a canvas and animated at 30 steps a
// second. A pose is 20 numeric channels: the looping state's pose, at most one gesture over it,
// springs for inertia, automatic blinks and glances, and short effects. Needs capas/datos.js,
// efectos.js and animaciones.js loaded before it; publishes the global `Kuvo`.
'use strict';
(function () {
  if (typeof KUVO_DATOS === 'undefined' || typeof KuvoPartes === 'undefined' || !KuvoPartes.estados || !KuvoPartes.efectos) {
    throw new Error('Kuvo: carga antes capas/datos.js, efectos.js y animaciones.js');
  }
  const D = KUVO_DATOS;
  const PARTES = KuvoPartes;
  const ESTADOS = PARTES.estados;
  const GESTOS = PARTES.gestos || {};
  const EFECTOS = PARTES.efectos;
  const FORMAS = PARTES.formas || {};
  const COLORES_EFECTOS = PARTES.coloresEfectos || {};

  const CX = D.esfera.centro[0], CY = D.esfera.centro[1], R = D.esfera.radio;
  const FPS = 30;
  const PASO = 1000 / FPS;
  const ENTRA = 4, SALE = 6, MEZCLA = 10;
  const PARPADEO = [0.55, 1, 1, 0.65, 0.3, 0.1];
  const NEUTRO = {
    x: 0, y: 0, sq: 0, rot: 0, esc: 0, temblor: 0, gx: 0, gy: 0, cierre: 0, cierreI: 0, cierreD: 0, ceja: 0,
    inferior: 0, ojoEsc: 1, brillo: 0, lagrimas: 0, rubor: 0, rojo: 0, azul: 0, gris: 0,
  };
  const CANALES = Object.keys(NEUTRO);
  const SUMAN = new Set(['x', 'y', 'sq', 'rot', 'esc', 'temblor']);
  const MUELLES = { x: [700, 0.75], y: [700, 0.75], sq: [520, 0.42], rot: [420, 0.5], esc: [600, 0.55], gx: [2200, 0.9], gy: [2200, 0.9] };
  const CAPAS = ['esfera', 'ojos', 'brillos', 'manchas', 'reflejo', 'efectos'];
  const ENCUADRE = { ancho: 3, arriba: 1.75, abajo: 1.25 };
  const MIRADA_LON = 0.26, MIRADA_LAT = 0.2;
  const ANILLO = [];
  for (let i = 0; i < 16; i++) ANILLO.push([Math.cos((i * 2 * Math.PI) / 16), Math.sin((i * 2 * Math.PI) / 16)]);
  for (let i = 0; i < 8; i++) ANILLO.push([0.5 * Math.cos((i * 2 * Math.PI) / 8), 0.5 * Math.sin((i * 2 * Math.PI) / 8)]);
  const COLOR_RUBOR = '#ff86a6';
  const TAU = 2 * Math.PI;
  const MANCHAS = Object.keys(D.piezas).filter((n) => n.startsWith('mancha-'));

  const CURVAS = {
    suave: (t) => 0.5 - 0.5 * Math.cos(Math.PI * t),
    sal: (t) => 1 - (1 - t) ** 3,
    ent: (t) => t ** 3,
    lin: (t) => t,
    paso: (t) => (t < 1 ? 0 : 1),
    rebote: (t) => 1 + 2.70158 * (t - 1) ** 3 + 1.70158 * (t - 1) ** 2,
  };

  const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
  const redondo = (v) => Math.floor(v + 0.5);
  const frac = (v) => v - Math.floor(v);
  const pulso = (i, f) => frac(Math.sin(91.7 * i + 47.3 * Math.floor(f / 3)) * 43758.5453) - 0.5;

  // The default atlas folder: capas/ beside this script.
  const RUTA = (function () {
    const propia = document.currentScript && document.currentScript.src;
    try {
      return new URL('capas/', propia || document.baseURI).href;
    } catch {
      return 'capas/';
    }
  })();

  // Shapes as reusable paths.
  const RUTAS = {};
  for (const nombre of ['corazon', 'estrella', 'chispa']) {
    if (typeof FORMAS[nombre] !== 'function') continue;
    const r = new Path2D();
    FORMAS[nombre](r);
    RUTAS[nombre] = r;
  }

  // Published Mulberry32.
  function generador(semilla) {
    let a = semilla >>> 0;
    return function () {
      a = (a + 0x6d2b79f5) | 0;
      let t = Math.imul(a ^ (a >>> 15), 1 | a);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  class Muelle {
    constructor(rigidez, amortigua) {
      this.k = rigidez;
      this.c = 2 * amortigua * Math.sqrt(rigidez);
      this.pos = null;
      this.vel = 0;
    }
    paso(objetivo) {
      if (this.pos === null) this.pos = objetivo;
      const dt = 1 / 120;
      for (let i = 0; i < 4; i++) {
        this.vel += (this.k * (objetivo - this.pos) - this.c * this.vel) * dt;
        this.pos += this.vel * dt;
      }
      return this.pos;
    }
  }

  // Value of a keyframe track at frame f.
  function valor(pista, f) {
    if (!pista.length) return 0;
    if (f <= pista[0][0]) return pista[0][1];
    for (let i = 1; i < pista.length; i++) {
      const clave = pista[i];
      if (clave[0] >= f) {
        const [fa, va] = pista[i - 1];
        const t = clave[0] <= fa ? 1 : (f - fa) / (clave[0] - fa);
        const curva = Object.prototype.hasOwnProperty.call(CURVAS, clave[2]) ? CURVAS[clave[2]] : CURVAS.suave;
        return va + (clave[1] - va) * curva(t);
      }
    }
    return pista[pista.length - 1][1];
  }

  // Shape of an eye-shape track at frame f; undefined before its first key.
  function formaEn(pista, f) {
    let forma;
    for (const clave of pista) {
      if (clave[0] > f) break;
      forma = clave[1];
    }
    return forma;
  }

  function poseDe(def, t, o) {
    const pose = Object.assign({}, NEUTRO);
    if (typeof def.pose === 'function') {
      const p = def.pose(t, o);
      if (p) for (const c of CANALES) if (typeof p[c] === 'number') pose[c] = p[c];
    }
    return pose;
  }

  // Front view of the sphere's point at longitude lon and latitude lat, and its surface matrix.
  function proyectar(lon, lat) {
    const u = Math.cos(lat) * Math.sin(lon), v = -Math.sin(lat);
    const z = Math.max(0.05, Math.cos(lat) * Math.cos(lon));
    const psi = Math.atan2(v, u), c = Math.cos(psi), s = Math.sin(psi);
    const m01 = (z - 1) * c * s;
    return { x: CX + u * R, y: CY + v * R, m: [z * c * c + s * s, m01, m01, z * s * s + c * c] };
  }

  function inversa(m) {
    const det = m[0] * m[3] - m[1] * m[2];
    return [m[3] / det, -m[1] / det, -m[2] / det, m[0] / det];
  }

  function paleta(nombre) {
    const p = D.colores[nombre];
    return Object.assign({}, COLORES_EFECTOS, p, { crema: p.brillo });
  }

  // A canvas of no size gives its pixels back at once; dropped, it keeps them until a collection.
  function soltarLienzo(c) {
    c.width = 0;
    c.height = 0;
  }

  function lienzoNuevo(w, h) {
    const c = document.createElement('canvas');
    c.width = Math.max(1, w);
    c.height = Math.max(1, h);
    return c;
  }

  // ---------- the grey-out filter, with a way round for web views without canvas filters ----------

  let filtroNativo = null;
  function hayFiltro() {
    if (filtroNativo !== null) return filtroNativo;
    filtroNativo = false;
    try {
      const c = lienzoNuevo(1, 1).getContext('2d', { willReadFrequently: true });
      if (c && 'filter' in c) {
        c.filter = 'grayscale(1)';
        if (c.filter === 'grayscale(1)') {
          c.fillStyle = '#ff0000';
          c.fillRect(0, 0, 1, 1);
          const d = c.getImageData(0, 0, 1, 1).data;
          filtroNativo = d[1] > 20;
        }
      }
    } catch {
      filtroNativo = false;
    }
    return filtroNativo;
  }

  // Saturation and brightness by hand, with the same matrix the CSS filter functions use.
  function desaturar(datos, sat, luz) {
    const m = [
      0.213 + 0.787 * sat, 0.715 - 0.715 * sat, 0.072 - 0.072 * sat,
      0.213 - 0.213 * sat, 0.715 + 0.285 * sat, 0.072 - 0.072 * sat,
      0.213 - 0.213 * sat, 0.715 - 0.715 * sat, 0.072 + 0.928 * sat,
    ].map((v) => v * luz);
    const d = datos.data;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] === 0) continue;
      const r = d[i], g = d[i + 1], b = d[i + 2];
      d[i] = m[0] * r + m[1] * g + m[2] * b;
      d[i + 1] = m[3] * r + m[4] * g + m[5] * b;
      d[i + 2] = m[6] * r + m[7] * g + m[8] * b;
    }
  }
  let lienzoGris = null;

  // ---------- shared by all instances of the page ----------

  const atlas = new Map(); // folder|colour -> Promise<image or null>
  const conjuntos = new Map(); // folder|colour|factor -> Promise<pieces or null>
  const vivas = new Set();
  let temporizador = null;
  let proximo = -Infinity;

  const oculta = () => document.visibilityState === 'hidden';
  const ahora = () => performance.now();

  const enMarcha = () => {
    for (const k of vivas) if (!k.pausado) return true;
    return false;
  };

  // With every character paused (or none) the clock stops altogether: pausar(false) starts it again.
  function tick() {
    temporizador = null;
    if (!enMarcha() || oculta()) return;
    const t = ahora();
    if (proximo < t - 500) proximo = t;
    let pasos = 0;
    try {
      // Timers round fractional delays down, so a step may come up to a millisecond early.
      while (t + 1 >= proximo && pasos < 4) {
        proximo += PASO;
        pasos++;
        for (const k of vivas) if (!k.pausado) avanzar(k);
      }
      if (pasos > 0) for (const k of vivas) if (!k.pausado) dibujar(k);
    } finally {
      // A fault in one frame must not stop the clock for every character of the page.
      if (enMarcha()) temporizador = setTimeout(tick, Math.max(1, proximo - ahora()));
    }
  }

  function parar() {
    if (temporizador === null || enMarcha()) return;
    clearTimeout(temporizador);
    temporizador = null;
  }

  function arrancar() {
    if (temporizador !== null || oculta() || !enMarcha()) return;
    proximo = Math.max(proximo, ahora());
    tick();
  }
  document.addEventListener('visibilitychange', arrancar);

  function cargarAtlas(ruta, color) {
    const clave = ruta + '|' + color;
    let p = atlas.get(clave);
    if (!p) {
      const url = ruta + D.colores[color].atlas;
      p = new Promise((listo) => {
        const img = new Image();
        img.onload = () => listo(img);
        img.onerror = () => {
          console.error('Kuvo: no pude cargar ' + img.src);
          listo(null);
        };
        img.src = url;
      });
      atlas.set(clave, p);
    }
    return p;
  }

  // Cuts one piece out of the atlas and reduces it in halving steps, which keeps it sharp and
  // gives the same result in every web view.
  function recortar(img, [ax, ay, aw, ah], e) {
    const w = Math.max(1, Math.round(aw * e)), h = Math.max(1, Math.round(ah * e));
    let fuente = lienzoNuevo(aw, ah);
    fuente.getContext('2d').drawImage(img, ax, ay, aw, ah, 0, 0, aw, ah);
    let fw = aw, fh = ah;
    while (fw / 2 >= w && fh / 2 >= h) {
      const mw = Math.max(w, Math.round(fw / 2)), mh = Math.max(h, Math.round(fh / 2));
      const medio = lienzoNuevo(mw, mh);
      const c = medio.getContext('2d');
      c.imageSmoothingEnabled = true;
      c.imageSmoothingQuality = 'high';
      c.drawImage(fuente, 0, 0, fw, fh, 0, 0, mw, mh);
      soltarLienzo(fuente);
      fuente = medio;
      fw = mw;
      fh = mh;
    }
    if (fw === w && fh === h) return fuente;
    const fin = lienzoNuevo(w, h);
    const c = fin.getContext('2d');
    c.imageSmoothingEnabled = true;
    c.imageSmoothingQuality = 'high';
    c.drawImage(fuente, 0, 0, fw, fh, 0, 0, w, h);
    soltarLienzo(fuente);
    return fin;
  }

  function conjunto(ruta, color, e) {
    const clave = ruta + '|' + color + '|' + e;
    let p = conjuntos.get(clave);
    if (!p) {
      p = cargarAtlas(ruta, color).then((img) => {
        if (!img) return null;
        const piezas = {};
        // Cut, the pieces are all a character draws: the decoded atlas (2 MB) goes, and another
        // size or colour loads it again.
        atlas.delete(ruta + '|' + color);
        try {
          for (const nombre in D.piezas) piezas[nombre] = recortar(img, D.piezas[nombre].atlas, e);
        } catch (err) {
          console.error('Kuvo: no pude preparar ' + ruta + D.colores[color].atlas + ': ' + err);
          return null;
        }
        return piezas;
      });
      conjuntos.set(clave, p);
    }
    return p;
  }

  // ---------- an instance ----------

  function crear(lienzo, opciones = {}) {
    opciones = opciones || {};
    const color = opciones.color ?? D.orden[0];
    if (!Object.prototype.hasOwnProperty.call(D.colores, color)) throw new Error('Kuvo: color desconocido «' + color + '»');
    const inicial = opciones.estado ?? 'reposo';
    if (!Object.prototype.hasOwnProperty.call(ESTADOS, inicial)) throw new Error('Kuvo: estado desconocido «' + inicial + '»');
    const ctx = lienzo.getContext('2d');
    const semilla = Number.isFinite(opciones.semilla) ? opciones.semilla : Math.floor(Math.random() * 2147483648);
    const azar = generador(semilla);

    const capas = {};
    for (const c of CAPAS) capas[c] = true;
    for (const c of CAPAS) if (opciones.capas && typeof opciones.capas[c] === 'boolean') capas[c] = opciones.capas[c];
    const encuadre = Object.assign({}, ENCUADRE);
    for (const c in ENCUADRE) {
      const v = opciones.encuadre && opciones.encuadre[c];
      if (Number.isFinite(v) && v > 0) encuadre[c] = v;
    }

    const mostrada = Number(opciones.escalaMostrada);
    const k = {
      lienzo, ctx, azar, capas, encuadre,
      // The share of its layout size at which the page shows the canvas: the bitmap is made that
      // size, so that nothing is painted that the page then throws away by shrinking it.
      mostrada: Number.isFinite(mostrada) && mostrada > 0 && mostrada <= 1 ? mostrada : 1,
      sombra: opciones.sombra !== false,
      ocio: opciones.ocio !== false,
      ruta: typeof opciones.ruta === 'string' ? opciones.ruta : RUTA,
      f: 0,
      estado: { nombre: inicial, desde: 0 },
      anterior: null,
      gestos: [],
      efectos: [],
      muelles: {},
      ojos: [],
      parpadeo: { proximo: 40, desde: -Infinity },
      vistazo: { proximo: 90, hasta: -Infinity, gx: 0, gy: 0 },
      mirada: null,
      voz: { nivel: 0, objetivo: 0, paso: -Infinity },
      ocioPaso: 0,
      centelleo: -Infinity,
      centelleoProximo: 0,
      lado: 1,
      pose: Object.assign({}, NEUTRO),
      piezas: null,
      pausado: false,
      vivo: true,
      color,
      paleta: paleta(color),
      uso: null, // [colour, factor] of the pieces in use
      s: 0, x0: 0, y0: 0, medido: false,
      golpe: null,
      limpio: false,
      trazado: null, // [x, y, w, h]: the pixels the last frame may have painted; null, anywhere
      layout: null,
    };
    for (const c in MUELLES) k.muelles[c] = new Muelle(MUELLES[c][0], MUELLES[c][1]);
    const formaInicial = formaDeEstado(ESTADOS[inicial], 0);
    D.ojos.forEach((o, i) => {
      const lat0 = Math.asin(clamp((CY - o.centro[1]) / R, -1, 1));
      const lon0 = Math.asin(clamp((o.centro[0] - CX) / (R * Math.cos(lat0)), -1, 1));
      const casa = proyectar(lon0, lat0);
      k.ojos.push({
        pieza: o.pieza, centro: o.centro, lon0, lat0, inv0: inversa(casa.m),
        W: o.ancho / casa.m[0], H: o.alto / casa.m[3], lado: i === 0 ? 1 : -1,
        forma: formaInicial, objetivo: formaInicial, cambio: -Infinity, aplaste: 1,
        x: casa.x, y: casa.y, m: casa.m,
        lienzo: lienzoNuevo(1, 1), anillo: lienzoNuevo(1, 1), b: 0, clave: null,
        hechos: new Map(), listo: null,
      });
      const ojo = k.ojos[k.ojos.length - 1];
      ojo.ctx = ojo.lienzo.getContext('2d', { willReadFrequently: true });
      ojo.actx = ojo.anillo.getContext('2d');
    });
    k.ocioPaso = 30 * (20 + 25 * azar());
    k.centelleoProximo = 30 * (3 + 5 * azar());

    const inst = instancia(k);
    if (typeof ResizeObserver === 'function') {
      k.observador = new ResizeObserver((entradas) => {
        const r = entradas[entradas.length - 1].contentRect;
        if (!k.vivo) return;
        if (!k.layout || k.layout[0] !== r.width || k.layout[1] !== r.height) medir(k, r.width, r.height);
      });
      k.observador.observe(lienzo);
    }
    medir(k, lienzo.clientWidth, lienzo.clientHeight);
    vivas.add(k);
    arrancar();
    return inst;
  }

  function formaDeEstado(def, t) {
    let forma = def.ojos;
    if (typeof forma === 'function') forma = forma(t);
    return typeof forma === 'string' ? forma : 'abierto';
  }

  function instancia(k) {
    const inst = {
      estado(nombre) {
        if (!Object.prototype.hasOwnProperty.call(ESTADOS, nombre)) throw new Error('Kuvo: estado desconocido «' + nombre + '»');
        cambiarEstado(k, nombre);
        return inst;
      },
      gesto(nombre) {
        if (!Object.prototype.hasOwnProperty.call(GESTOS, nombre)) {
          return Promise.reject(new Error('Kuvo: gesto desconocido «' + nombre + '»'));
        }
        return empezarGesto(k, nombre);
      },
      color(nombre) {
        if (!Object.prototype.hasOwnProperty.call(D.colores, nombre)) throw new Error('Kuvo: color desconocido «' + nombre + '»');
        if (nombre === k.color) return inst;
        k.color = nombre;
        k.paleta = paleta(nombre);
        if (k.medido) prepararPiezas(k);
        return inst;
      },
      mirar(x, y) {
        if (x === null || x === undefined) k.mirada = null;
        else {
          const gx = Number(x), gy = Number(y ?? 0);
          k.mirada = { gx: Number.isFinite(gx) ? clamp(gx, -1, 1) : 0, gy: Number.isFinite(gy) ? clamp(gy, -1, 1) : 0 };
        }
        return inst;
      },
      nivel(v) {
        const n = Number(v);
        k.voz.objetivo = Number.isFinite(n) ? clamp(n, 0, 1) : 0;
        k.voz.paso = k.f;
        return inst;
      },
      pausar(si = true) {
        k.pausado = !!si;
        if (!k.pausado && k.vivo) arrancar();
        else parar();
        return inst;
      },
      capas(cambios) {
        if (cambios) for (const c of CAPAS) if (typeof cambios[c] === 'boolean') k.capas[c] = cambios[c];
        if (k.vivo) dibujar(k);
        return inst;
      },
      contiene(x, y) {
        if (!k.golpe) return false;
        const caja = k.lienzo.getBoundingClientRect();
        if (!(caja.width > 0 && caja.height > 0)) return false;
        const px = ((x - caja.left) * k.lienzo.width) / caja.width;
        const py = ((y - caja.top) * k.lienzo.height) / caja.height;
        const dx = px / k.s + k.x0 - k.golpe.x, dy = py / k.s + k.y0 - k.golpe.y;
        return dx * dx + dy * dy <= k.golpe.r * k.golpe.r;
      },
      destruir() {
        k.vivo = false;
        vivas.delete(k);
        if (k.observador) k.observador.disconnect();
        parar();
      },
      get estadoActual() {
        return k.estado.nombre;
      },
      get gestoActual() {
        for (let i = k.gestos.length - 1; i >= 0; i--) if (k.gestos[i].saliendo === null) return k.gestos[i].nombre;
        return null;
      },
    };
    // A read-only look inside, for tests and diagnostics: nothing here changes the character.
    Object.defineProperty(inst, 'inspeccion', {
      get() {
        return {
          paso: k.f,
          pose: Object.assign({}, k.pose),
          estado: Object.assign({}, k.estado),
          anterior: k.anterior && Object.assign({}, k.anterior),
          gestos: k.gestos.map((g) => ({ nombre: g.nombre, desde: g.desde, saliendo: g.saliendo })),
          efectos: k.efectos.map((e) => Object.assign({}, e)),
          ojos: k.ojos.map((o) => ({ forma: o.forma, objetivo: o.objetivo, aplaste: o.aplaste, x: o.x, y: o.y, W: o.W, H: o.H })),
          parpadeo: Object.assign({}, k.parpadeo),
          vistazo: Object.assign({}, k.vistazo),
          voz: Object.assign({}, k.voz),
          ocioPaso: k.ocioPaso,
          centelleo: k.centelleo,
          centelleoProximo: k.centelleoProximo,
          escala: k.s,
          origen: [k.x0, k.y0],
          golpe: k.golpe && Object.assign({}, k.golpe),
          color: k.color,
          piezas: !!k.piezas,
          capas: Object.assign({}, k.capas),
        };
      },
    });
    return Object.freeze(inst);
  }

  function cambiarEstado(k, nombre) {
    if (nombre === k.estado.nombre) return;
    k.anterior = k.estado;
    k.estado = { nombre, desde: k.f };
  }

  function empezarGesto(k, nombre) {
    for (const g of k.gestos) if (g.saliendo === null) g.saliendo = k.f;
    k.ocioPaso = Math.max(k.ocioPaso, k.f + 450);
    return new Promise((listo) => {
      k.gestos.push({ nombre, def: GESTOS[nombre], desde: k.f + 1, saliendo: null, listo, hecho: false });
    });
  }

  // ---------- one step ----------

  function avanzar(k) {
    const f = ++k.f;
    const azar = k.azar;

    // Voice.
    const voz = k.voz;
    if (f - voz.paso > 12) voz.objetivo *= 0.85;
    voz.nivel += (voz.objetivo - voz.nivel) * (voz.objetivo > voz.nivel ? 0.55 : 0.2);
    const o = { nivel: voz.nivel, hayVoz: f - voz.paso < 20 };

    // State, cross-faded from the previous one.
    const est = k.estado;
    const def = ESTADOS[est.nombre];
    const t = (f - est.desde) / FPS;
    const pose = poseDe(def, t, o);
    if (k.anterior) {
      const m = (f - est.desde) / MEZCLA;
      if (m >= 1) k.anterior = null;
      else {
        const previa = poseDe(ESTADOS[k.anterior.nombre], (f - k.anterior.desde) / FPS, o);
        const w = clamp(CURVAS.suave(m), 0, 1);
        for (const c of CANALES) pose[c] = previa[c] + (pose[c] - previa[c]) * w;
      }
    }

    // Gaze.
    if (k.mirada) {
      pose.gx = k.mirada.gx;
      pose.gy = k.mirada.gy;
    } else if (def.miradas) vistazos(k, pose, f);

    // Gestures, in the order they started.
    let parpadeaGesto = true;
    const formaGesto = [undefined, undefined];
    for (const g of k.gestos) {
      const fl = f - g.desde;
      if (fl < 0) continue;
      const gd = g.def;
      let w = Math.min(1, (fl + 1) / ENTRA, (gd.dur - fl) / SALE);
      if (g.saliendo !== null) w = Math.min(w, 1 - (f - g.saliendo) / SALE);
      w = Math.max(0, w);
      const final = g.saliendo !== null || fl > gd.dur - SALE;
      if (gd.c) {
        for (const c in gd.c) {
          if (!(c in NEUTRO)) continue;
          const v = valor(gd.c[c], fl);
          if (SUMAN.has(c)) pose[c] += final ? v * w : v;
          else pose[c] += (v - pose[c]) * w;
        }
      }
      if (g.saliendo !== null) continue;
      if (gd.parpadeo === false) parpadeaGesto = false;
      for (let i = 0; i < 2; i++) {
        const pista = (i === 0 ? gd.ojoI : gd.ojoD) || gd.ojos;
        if (pista) {
          const forma = formaEn(pista, fl);
          if (forma !== undefined) formaGesto[i] = forma;
        }
      }
      if (gd.fx) for (const [fr, tipo, par] of gd.fx) if (fr === fl) lanzar(k, tipo, par || {});
      if (gd.siguiente && !g.hecho && fl >= gd.dur - SALE) {
        g.hecho = true;
        if (Object.prototype.hasOwnProperty.call(ESTADOS, gd.siguiente)) cambiarEstado(k, gd.siguiente);
      }
    }

    // Gestures that ended.
    const acabados = [];
    k.gestos = k.gestos.filter((g) => {
      const fin = f - g.desde >= g.def.dur || (g.saliendo !== null && f - g.saliendo >= SALE);
      if (fin) acabados.push(g);
      return !fin;
    });
    for (const g of acabados) g.listo(g.nombre);

    // Idle gestures. The state may have changed through `siguiente`.
    const defAhora = ESTADOS[k.estado.nombre];
    if (defAhora.ocio && k.ocio && k.gestos.length === 0 && !k.mirada && f >= k.ocioPaso) {
      k.ocioPaso = f + 30 * (22 + 28 * azar());
      const lista = PARTES.ocio || [];
      const nombre = lista[Math.floor(azar() * lista.length)];
      if (nombre && GESTOS[nombre]) empezarGesto(k, nombre);
    }

    // Eye shapes: a change is a quick blink, closing in 3 steps, swapping, opening in 3.
    const formaEstado = formaDeEstado(def, t);
    k.ojos.forEach((ojo, i) => {
      const quiere = typeof formaGesto[i] === 'string' ? formaGesto[i] : formaEstado;
      if (quiere !== ojo.objetivo) {
        ojo.objetivo = quiere;
        ojo.cambio = f;
      }
      const tc = f - ojo.cambio;
      if (tc >= 3) ojo.forma = ojo.objetivo;
      ojo.aplaste = tc < 6 ? Math.abs(tc - 3) / 3 : 1;
    });

    // Blinks.
    const lento = def.parpadeo === 'lento' ? 2 : 1;
    const parpadea = def.parpadeo !== false && parpadeaGesto;
    const pp = k.parpadeo;
    if (parpadea && f >= pp.proximo) {
      pp.desde = f;
      pp.proximo = azar() < 0.15 ? f + 9 * lento : f + redondo(30 * lento * (2.2 + 3.3 * azar()));
    }
    const tp = Math.floor((f - pp.desde) / lento);
    if (parpadea && tp >= 0 && tp < 6) pose.cierre += (1 - pose.cierre) * PARPADEO[tp];

    // Springs.
    for (const c in k.muelles) pose[c] = k.muelles[c].paso(pose[c]);

    // The state's repeated effects.
    const te = f - est.desde;
    if (def.fx && te > 0) {
      for (const entrada of def.fx) {
        if (!(entrada.cada > 0) || te % entrada.cada !== 1) continue;
        const { cada, tipo, alterna, ...par } = entrada;
        if (alterna) {
          k.lado = -k.lado;
          par.x = 0.82 * k.lado;
          par.y = -0.55;
          par.semilla = 10 * azar();
        }
        lanzar(k, tipo, par);
      }
    }

    // Twinkle of the small glint.
    if (def.parpadeo !== false && f >= k.centelleoProximo) {
      k.centelleo = f;
      k.centelleoProximo = f + 30 * (4 + 6 * azar());
    }

    k.efectos = k.efectos.filter((e) => f - e.desde < e.dur);
    k.pose = pose;
  }

  function vistazos(k, pose, f) {
    const v = k.vistazo;
    if (f >= v.proximo) {
      const azar = k.azar;
      v.gx = 0.75 * (2 * azar() - 1);
      v.gy = 0.5 * (2 * azar() - 1) - 0.05;
      v.hasta = f + redondo(30 * (0.7 + 1.5 * azar()));
      v.proximo = v.hasta + redondo(30 * (2.5 + 5 * azar()));
      if (azar() < 0.4) k.parpadeo.proximo = f;
    }
    if (f < v.hasta) {
      pose.gx += v.gx;
      pose.gy += v.gy;
    }
  }

  function lanzar(k, tipo, par, retardoPadre = 0) {
    const def = Object.prototype.hasOwnProperty.call(EFECTOS, tipo) ? EFECTOS[tipo] : null;
    if (!def) return;
    const retardo = retardoPadre + (par.retardo || 0);
    if (typeof def.grupo === 'function') {
      for (const hijo of def.grupo(par, k.azar) || []) {
        const { tipo: t, ...resto } = hijo;
        lanzar(k, t, resto, retardo);
      }
      return;
    }
    const e = Object.assign({}, par, { tipo, capa: def.capa, dur: par.dur ?? def.dur, desde: k.f + retardo, retardo });
    if (par.en === 'ojoI' || par.en === 'ojoD') {
      const ojo = k.ojos[par.en === 'ojoI' ? 0 : 1];
      e.x = (ojo.x - ojo.lado * 0.15 * ojo.W - CX) / R + (par.dx || 0);
      e.y = (ojo.y + 0.42 * ojo.H - CY) / R + (par.dy || 0);
    } else if (tipo === 'centelleo' && (par.x === undefined || par.x === null)) {
      const b = D.piezas.brillo;
      e.x = (b.pos[0] + b.atlas[2] / 2 - CX) / R;
      e.y = (b.pos[1] + b.atlas[3] / 2 - CY) / R;
    }
    k.efectos.push(e);
  }

  // ---------- measuring and pieces ----------

  function medir(k, ancho, alto) {
    k.layout = [ancho, alto];
    const ratio = (window.devicePixelRatio || 1) * k.mostrada;
    const w = Math.max(1, Math.round((ancho || 0) * ratio)), h = Math.max(1, Math.round((alto || 0) * ratio));
    if (k.lienzo.width !== w) k.lienzo.width = w;
    if (k.lienzo.height !== h) k.lienzo.height = h;
    const { ancho: A, arriba, abajo } = k.encuadre;
    const U = (arriba + abajo) * R;
    const s = Math.min(w / (A * R), h / U);
    k.s = s;
    k.x0 = CX - w / (2 * s);
    k.y0 = CY - arriba * R - (h / s - U) / 2;
    k.medido = true;
    k.limpio = false;
    k.trazado = null;
    prepararPiezas(k);
    dibujar(k);
  }

  function prepararPiezas(k) {
    const e = Math.max(0.05, Math.ceil(k.s * 1.15 * 20 - 1e-9) / 20);
    if (k.uso && k.uso[0] === k.color && k.uso[1] === e) return;
    k.uso = [k.color, e];
    const color = k.color;
    for (const ojo of k.ojos) {
      ojo.b = 1.25 * k.s;
      const w = Math.max(1, Math.ceil(2.6 * ojo.W * ojo.b)), h = Math.max(1, Math.ceil(2.0 * ojo.H * ojo.b));
      for (const c of [ojo.lienzo, ojo.anillo]) {
        if (c.width !== w) c.width = w;
        if (c.height !== h) c.height = h;
      }
      olvidarOjo(ojo);
    }
    conjunto(k.ruta, color, e).then((piezas) => {
      if (!piezas || !k.vivo || !k.uso || k.uso[0] !== color || k.uso[1] !== e) return;
      k.piezas = piezas;
      for (const ojo of k.ojos) olvidarOjo(ojo);
      dibujar(k);
    });
  }

  // ---------- drawing a frame ----------

  function situarOjos(k, p) {
    for (const ojo of k.ojos) {
      const lat = ojo.lat0 - p.gy * MIRADA_LAT;
      const lonMax = Math.acos(clamp(0.3 / Math.cos(lat), -1, 1));
      const lon = clamp(ojo.lon0 + p.gx * MIRADA_LON, -lonMax, lonMax);
      const q = proyectar(lon, lat);
      ojo.x = q.x;
      ojo.y = q.y;
      ojo.m = q.m;
    }
  }

  function dibujarPieza(c, piezas, nombre, dx = 0, dy = 0, escala = 1) {
    const pz = D.piezas[nombre], img = piezas[nombre];
    const w = pz.atlas[2], h = pz.atlas[3];
    if (escala === 1) {
      c.drawImage(img, pz.pos[0] + dx, pz.pos[1] + dy, w, h);
      return;
    }
    const cx = pz.pos[0] + w / 2 + dx, cy = pz.pos[1] + h / 2 + dy;
    c.drawImage(img, cx - (w * escala) / 2, cy - (h * escala) / 2, w * escala, h * escala);
  }

  function dibujar(k) {
    const c = k.ctx, lienzo = k.lienzo;
    if (!k.piezas || !k.medido || !(k.layout[0] > 0 && k.layout[1] > 0)) {
      // Nothing to show (no pieces yet, or a canvas laid out at no size): clear once, not at every tick.
      if (!k.limpio) {
        c.setTransform(1, 0, 0, 1, 0, 0);
        c.clearRect(0, 0, lienzo.width, lienzo.height);
        k.limpio = true;
      }
      return;
    }
    k.limpio = false;
    const p = k.pose, f = k.f, s = k.s, pz = k.piezas, capas = k.capas;
    c.setTransform(1, 0, 0, 1, 0, 0);
    c.globalAlpha = 1;
    c.globalCompositeOperation = 'source-over';
    // Everything outside what the last frame painted is clear already: clearing only that keeps the
    // page from repainting the whole canvas, and the notch under it, at every frame.
    const t = k.trazado;
    if (t) c.clearRect(t[0], t[1], t[2], t[3]);
    else c.clearRect(0, 0, lienzo.width, lienzo.height);
    c.setTransform(s, 0, 0, s, -k.x0 * s, -k.y0 * s);
    c.imageSmoothingEnabled = true;
    c.imageSmoothingQuality = 'high';

    // Placement.
    const T = p.temblor * R;
    let bx = CX + p.x * R, by = CY + p.y * R;
    if (T !== 0) {
      bx += (f % 2 === 1 ? 1 : -1) * T * (0.6 + 0.4 * Math.sin(1.7 * f));
      by += 0.6 * T * Math.cos(2.3 * f);
    }
    const e = 1 + p.esc;
    const a = Math.max(0.2, 1 - p.sq);
    const sy = a * e, sx = e / Math.sqrt(a);
    const th = (p.rot * Math.PI) / 180;
    const qx = bx - R * (1 - sy) * Math.sin(th), qy = by + R * (1 - sy) * Math.cos(th);
    k.golpe = { x: qx, y: qy, r: R * Math.max(sx, sy) };
    k.trazado = soloCuerpo(k, p) ? rectanguloDelCuerpo(k) : null;

    // Contact shadow: stays on the ground, neither turns nor shakes.
    if (k.sombra) {
      const h = Math.max(0, -p.y);
      const rx = 0.8 * R * sx * (1 - Math.min(0.5, 0.8 * h));
      const op = Math.max(0, 1 - 1.6 * h);
      if (op > 0 && rx > 0) {
        c.save();
        c.translate(CX + p.x * R, CY + 1.03 * R);
        c.scale(1, 0.13);
        const g = c.createRadialGradient(0, 0, 0, 0, 0, rx);
        g.addColorStop(0, 'rgba(0,0,0,0.45)');
        g.addColorStop(0.6, 'rgba(0,0,0,0.2)');
        g.addColorStop(1, 'rgba(0,0,0,0)');
        c.globalAlpha = op;
        c.fillStyle = g;
        c.fillRect(-rx, -rx, 2 * rx, 2 * rx);
        c.restore();
      }
    }

    // Body transform: squash about the sphere's lowest point, turn about the body point.
    const cuerpo = (ctx) => {
      ctx.translate(bx, by);
      ctx.rotate(th);
      ctx.translate(0, R);
      ctx.scale(sx, sy);
      ctx.translate(-CX, -CY - R);
    };
    c.save();
    cuerpo(c);

    // The jelly, greyed out by `gris`.
    const gris = p.gris > 0.01 ? p.gris : 0;
    const sat = 1 - 0.85 * gris, luz = 1 - 0.15 * gris;
    if (gris && !hayFiltro()) {
      // No canvas filter here: paint the jelly apart, grey its pixels, then lay it on.
      if (!lienzoGris) lienzoGris = lienzoNuevo(1, 1);
      if (lienzoGris.width !== lienzo.width) lienzoGris.width = lienzo.width;
      if (lienzoGris.height !== lienzo.height) lienzoGris.height = lienzo.height;
      const g = lienzoGris.getContext('2d', { willReadFrequently: true });
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, lienzoGris.width, lienzoGris.height);
      g.setTransform(s, 0, 0, s, -k.x0 * s, -k.y0 * s);
      g.imageSmoothingEnabled = true;
      g.imageSmoothingQuality = 'high';
      g.save();
      cuerpo(g);
      gelatina(g, k, pz, capas, f);
      g.restore();
      try {
        const datos = g.getImageData(0, 0, lienzoGris.width, lienzoGris.height);
        desaturar(datos, sat, luz);
        g.putImageData(datos, 0, 0);
      } catch {
        // Unreadable pixels (art from another origin): the jelly goes on in its own colours.
      }
      c.save();
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.drawImage(lienzoGris, 0, 0);
      c.restore();
      c.save();
      clipEsfera(c);
    } else {
      c.save();
      if (gris) c.filter = `saturate(${sat}) brightness(${luz})`;
      // gelatina leaves the sphere clip on; it stays for the tints.
      gelatina(c, k, pz, capas, f);
      if (gris) c.filter = 'none';
    }
    if (capas.esfera) tintes(c, p);
    c.restore();

    // Eyes: placed even when hidden, so that effects anchored on them find them.
    situarOjos(k, p);
    if (capas.ojos) {
      if (ruborizado(p)) for (const ojo of k.ojos) rubor(c, ojo, p.rubor, f);
      c.save();
      clipEsfera(c);
      for (const ojo of k.ojos) dibujarOjo(c, k, ojo, p);
      c.restore();
    }

    // Effects that stick to the body.
    if (capas.efectos) efectosDeCapa(c, k, 'cuerpo', CX, CY, R);

    c.restore();

    // The highlights do not turn with the body (the squash stays).
    if (capas.brillos) {
      c.save();
      c.translate(qx, qy);
      c.scale(sx, sy);
      c.translate(-CX, -CY);
      dibujarPieza(c, pz, 'brillo', 0, 0, 1 + 0.02 * Math.sin(0.13 * f));
      const tc = f - k.centelleo;
      const kt = tc >= 0 && tc < 18 ? Math.sin((Math.PI * tc) / 18) : 0;
      dibujarPieza(c, pz, 'destello', 0, 0, 1 + 0.45 * kt);
      if (kt > 0 && RUTAS.chispa) {
        const d = D.piezas.destello;
        c.translate(d.pos[0] + d.atlas[2] / 2, d.pos[1] + d.atlas[3] / 2);
        c.rotate(0.05 * tc);
        const ch = 0.07 * R * kt;
        c.scale(ch, ch);
        c.fillStyle = '#ffffff';
        c.fill(RUTAS.chispa);
      }
      c.restore();
    }

    // Effects floating around: they follow the body's place and size, not its squash or turn.
    if (capas.efectos) efectosDeCapa(c, k, 'aire', bx, by, R * e);
  }

  // Whether this frame paints nothing but the body: the sphere with its spots, eyes and highlights all
  // stay inside the hit circle; the shadow, the blush and the effects may reach beyond it.
  function soloCuerpo(k, p) {
    if (k.sombra) return false;
    if (k.capas.ojos && ruborizado(p)) return false;
    return !(k.capas.efectos && k.efectos.some((e) => seDibuja(e, k.f)));
  }

  // Whether the frame draws the blush, which may reach past the body's circle.
  function ruborizado(p) {
    return p.rubor > 0.01;
  }

  // An effect is drawn from its first step (after its delay) until its life is over.
  function seDibuja(e, f) {
    const edad = f - e.desde;
    return edad >= 0 && edad < e.dur;
  }

  // The pixels the body can cover: the sphere's art reaches 1.008 of its radius, and smoothing spreads
  // a resampled piece by under two pixels.
  function rectanguloDelCuerpo(k) {
    const g = k.golpe, s = k.s;
    const x = (g.x - k.x0) * s, y = (g.y - k.y0) * s, r = g.r * 1.02 * s + 3;
    const x0 = Math.floor(x - r), y0 = Math.floor(y - r);
    return [x0, y0, Math.ceil(x + r) - x0, Math.ceil(y + r) - y0];
  }

  function clipEsfera(c) {
    c.beginPath();
    c.arc(CX, CY, R - 1, 0, TAU);
    c.clip();
  }

  function gelatina(c, k, pz, capas, f) {
    if (capas.esfera) dibujarPieza(c, pz, 'esfera');
    clipEsfera(c);
    if (capas.manchas) {
      MANCHAS.forEach((nombre, i) => {
        dibujarPieza(c, pz, nombre, 1.1 * Math.sin(0.045 * f + 1.7 * i), Math.cos(0.038 * f + 2.3 * i), 1 + 0.03 * Math.sin(0.06 * f + i));
      });
    }
    if (capas.reflejo) {
      const r = D.piezas.reflejo, img = pz.reflejo;
      const w = r.atlas[2], h = r.atlas[3];
      c.save();
      c.translate(r.pos[0] + w / 2, r.pos[1] + h / 2);
      c.transform(1 + 0.018 * Math.sin(0.09 * f), 0, 0.05 * Math.sin(0.07 * f), 1, 0, 0);
      c.drawImage(img, -w / 2, -h / 2, w, h);
      c.restore();
    }
  }

  function tintes(c, p) {
    if (p.rojo > 0.01) {
      const g = c.createLinearGradient(0, CY + R, 0, CY - 0.3 * R);
      g.addColorStop(0, `rgba(255,84,84,${0.5 * p.rojo})`);
      g.addColorStop(1, 'rgba(255,84,84,0)');
      c.fillStyle = g;
      c.fillRect(CX - R, CY - R, 2 * R, 2 * R);
    }
    if (p.azul > 0.01) {
      const g = c.createLinearGradient(0, CY - R, 0, CY + 0.3 * R);
      g.addColorStop(0, `rgba(88,100,255,${0.45 * p.azul})`);
      g.addColorStop(1, 'rgba(88,100,255,0)');
      c.fillStyle = g;
      c.fillRect(CX - R, CY - R, 2 * R, 2 * R);
    }
  }

  function efectosDeCapa(c, k, capa, ox, oy, unidad) {
    const f = k.f;
    for (const e of k.efectos) {
      if (e.capa !== capa || !seDibuja(e, f)) continue;
      const edad = f - e.desde;
      const def = EFECTOS[e.tipo];
      c.save();
      c.translate(ox, oy);
      c.scale(unidad, unidad);
      try {
        def.dibujar(c, e, edad / e.dur, f, k.paleta);
      } finally {
        c.restore();
      }
    }
  }

  function enMarco(c, ojo) {
    c.translate(ojo.x, ojo.y);
    c.transform(ojo.m[0], ojo.m[1], ojo.m[2], ojo.m[3], 0, 0);
  }

  function rubor(c, ojo, cantidad, f) {
    const a = ojo.W / 2, h = ojo.H / 2;
    c.save();
    enMarco(c, ojo);
    c.translate(-0.08 * a * ojo.lado, 1.32 * h);
    c.globalAlpha = 0.5 * cantidad;
    c.fillStyle = COLOR_RUBOR;
    c.beginPath();
    c.ellipse(0, 0, 0.95 * a, 0.24 * h, 0, 0, TAU);
    c.fill();
    if (cantidad > 0.3) {
      c.globalAlpha = Math.min(1, 2 * (cantidad - 0.3));
      c.strokeStyle = '#ffd6e1';
      c.lineWidth = 0.09 * a;
      c.lineCap = 'round';
      c.beginPath();
      for (let i = -1; i <= 1; i++) {
        const j = pulso(i + 5 * ojo.lado, f) * 0.06 * a;
        c.moveTo(0.42 * a * i + 0.12 * a + j, -0.12 * h);
        c.lineTo(0.42 * a * i - 0.12 * a + j, 0.12 * h);
      }
      c.stroke();
    }
    c.restore();
  }

  // Everything an eye's picture depends on; when it has not changed the eye is not repainted.
  function claveOjo(k, ojo, p, cierre) {
    const forma = ojo.forma;
    let tiempo = 0;
    if (forma === 'espiral' || forma === 'corazon' || forma === 'estrella') tiempo = k.f;
    else if (forma === 'cerrado' || forma === 'feliz' || forma === 'apretado' || forma === 'raya' || forma === 'x') tiempo = Math.floor(k.f / 3);
    else if (forma !== 'punto' && p.lagrimas > 0.02) tiempo = k.f;
    return [forma, cierre, p.ceja, p.inferior, p.ojoEsc, ojo.aplaste, p.brillo, p.lagrimas, tiempo, k.color, ojo.b].join('|');
  }

  // An eye's finished pictures (its ring with the eye over it), kept by everything they depend on:
  // a blink, a glance back to the same shape or a shape seen before costs one image draw, not a
  // repaint of the eye and a pass over its pixels.
  const OJOS_GUARDADOS = 24;

  function olvidarOjo(ojo) {
    ojo.clave = null;
    ojo.listo = null;
    ojo.hechos.clear();
  }

  function dibujarOjo(c, k, ojo, p) {
    const cierre = clamp(p.cierre + (ojo.lado === 1 ? p.cierreI : p.cierreD), 0, 1);
    const clave = claveOjo(k, ojo, p, cierre);
    const b = ojo.b;
    if (clave !== ojo.clave) {
      ojo.clave = clave;
      let hecho = ojo.hechos.get(clave);
      if (hecho) ojo.hechos.delete(clave);
      else hecho = pintarOjo(k, ojo, p, cierre);
      ojo.hechos.set(clave, hecho);
      ojo.listo = hecho;
    }
    c.save();
    enMarco(c, ojo);
    const w = ojo.listo.width / b, h = ojo.listo.height / b;
    c.drawImage(ojo.listo, -w / 2, -h / 2, w, h);
    c.restore();
  }

  // Paints the eye and its ring and lays them into one picture, taking the canvas of the picture
  // used longest ago once enough are kept.
  function pintarOjo(k, ojo, p, cierre) {
    const b = ojo.b;
    const oc = ojo.ctx;
    oc.setTransform(1, 0, 0, 1, 0, 0);
    oc.clearRect(0, 0, ojo.lienzo.width, ojo.lienzo.height);
    oc.setTransform(b * p.ojoEsc, 0, 0, b * p.ojoEsc * Math.max(0.08, ojo.aplaste), ojo.lienzo.width / 2, ojo.lienzo.height / 2);
    oc.imageSmoothingEnabled = true;
    oc.imageSmoothingQuality = 'high';
    oc.lineCap = 'round';
    oc.lineJoin = 'round';
    forma(oc, k, ojo, p, cierre);
    const amplia = ojo.forma === 'abierto' || ojo.forma === 'punto';
    hacerAnillo(ojo, 0.85 * D.aureola * b * (amplia ? 1 : 0.7), k.paleta.aureola);
    let hecho;
    if (ojo.hechos.size >= OJOS_GUARDADOS) {
      const [vieja, lienzo] = ojo.hechos.entries().next().value;
      ojo.hechos.delete(vieja);
      hecho = lienzo;
    } else {
      hecho = lienzoNuevo(1, 1);
    }
    const w = ojo.lienzo.width, h = ojo.lienzo.height;
    if (hecho.width !== w) hecho.width = w;
    if (hecho.height !== h) hecho.height = h;
    const hc = hecho.getContext('2d');
    hc.setTransform(1, 0, 0, 1, 0, 0);
    hc.globalCompositeOperation = 'source-over';
    hc.clearRect(0, 0, w, h);
    hc.drawImage(ojo.anillo, 0, 0);
    hc.drawImage(ojo.lienzo, 0, 0);
    return hecho;
  }

  // The light ring: the eye copied to the 24 ANILLO offsets (each copy sampled bilinearly, as an
  // image drawn at a fractional offset is), the copies laid one over another, and the result in the
  // ring colour keeping only its coverage. Worked out on the pixels: two dozen small image draws
  // cost the canvas far more than this loop over the eye's neighbourhood.
  function hacerAnillo(ojo, rho, color) {
    const w = ojo.lienzo.width, h = ojo.lienzo.height;
    let fuente;
    try {
      fuente = ojo.ctx.getImageData(0, 0, w, h).data;
    } catch {
      // Pixels that cannot be read (art from another origin): lay the copies with the canvas.
      const ac = ojo.actx;
      ac.setTransform(1, 0, 0, 1, 0, 0);
      ac.clearRect(0, 0, w, h);
      for (const [dx, dy] of ANILLO) ac.drawImage(ojo.lienzo, dx * rho, dy * rho);
      ac.globalCompositeOperation = 'source-in';
      ac.fillStyle = color;
      ac.fillRect(0, 0, w, h);
      ac.globalCompositeOperation = 'source-over';
      return;
    }
    const m = Math.ceil(rho) + 2, pw = w + 2 * m;
    if (!ojo.alfa || ojo.alfa.length !== pw * (h + 2 * m)) {
      ojo.alfa = new Float32Array(pw * (h + 2 * m));
      ojo.resto = new Float32Array(w * h);
      ojo.salida = new ImageData(w, h);
    }
    const A = ojo.alfa, P = ojo.resto, salida = ojo.salida.data;
    A.fill(0);
    let x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (let y = 0; y < h; y++) {
      for (let x = 0, i = y * w * 4 + 3, s = (y + m) * pw + m; x < w; x++, i += 4, s++) {
        const v = fuente[i];
        if (!v) continue;
        A[s] = v / 255;
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
    salida.fill(0);
    if (x1 < 0) {
      ojo.actx.putImageData(ojo.salida, 0, 0);
      return;
    }
    const r = Math.ceil(rho) + 1;
    const bx0 = Math.max(0, x0 - r), bx1 = Math.min(w - 1, x1 + r), by0 = Math.max(0, y0 - r), by1 = Math.min(h - 1, y1 + r);
    for (let y = by0; y <= by1; y++) P.fill(1, y * w + bx0, y * w + bx1 + 1);
    for (const [ux, uy] of ANILLO) {
      const dx = ux * rho, dy = uy * rho;
      const ix = Math.floor(dx), iy = Math.floor(dy), fx = dx - ix, fy = dy - iy;
      const w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
      for (let y = by0; y <= by1; y++) {
        let s = (y - iy + m) * pw + (bx0 - ix + m);
        for (let o = y * w + bx0, fin = y * w + bx1; o <= fin; o++, s++) {
          const a = w00 * A[s] + w10 * A[s - 1] + w01 * A[s - pw] + w11 * A[s - pw - 1];
          if (a > 0) P[o] *= 1 - a;
        }
      }
    }
    const rojo = parseInt(color.slice(1, 3), 16), verde = parseInt(color.slice(3, 5), 16), azul = parseInt(color.slice(5, 7), 16);
    for (let y = by0; y <= by1; y++) {
      for (let o = y * w + bx0, fin = y * w + bx1; o <= fin; o++) {
        const a = Math.round(255 * (1 - P[o]));
        if (!a) continue;
        const i = o * 4;
        salida[i] = rojo;
        salida[i + 1] = verde;
        salida[i + 2] = azul;
        salida[i + 3] = a;
      }
    }
    ojo.actx.putImageData(ojo.salida, 0, 0);
  }

  function forma(c, k, ojo, p, cierre) {
    const a = ojo.W / 2, h = ojo.H / 2, f = k.f, lado = ojo.lado, tinta = k.paleta.ojo;
    const j = (n) => pulso(n + 17 * lado, f) * 0.05 * a;
    const curva = (x0, y0, x1, y1, x2, y2, ancho) => {
      c.beginPath();
      c.moveTo(x0 + j(1), y0 + j(2));
      c.quadraticCurveTo(x1 + j(3), y1 + j(4), x2 + j(5), y2 + j(6));
      c.strokeStyle = tinta;
      c.lineWidth = ancho;
      c.stroke();
    };
    const linea = (puntos, ancho) => {
      c.beginPath();
      puntos.forEach(([x, y], n) => {
        if (n === 0) c.moveTo(x + j(n), y + j(n + 7));
        else c.lineTo(x + j(n), y + j(n + 7));
      });
      c.strokeStyle = tinta;
      c.lineWidth = ancho;
      c.stroke();
    };
    switch (ojo.forma) {
      case 'cerrado':
        curva(-0.92 * a, 0.05 * h, 0, 0.5 * h, 0.92 * a, 0.05 * h, 0.3 * a);
        break;
      case 'feliz':
        curva(-0.95 * a, 0.3 * h, 0, -0.65 * h, 0.95 * a, 0.3 * h, 0.32 * a);
        break;
      case 'apretado':
        linea([[-0.75 * a * lado, -0.42 * h], [0.75 * a * lado, 0.02 * h], [-0.75 * a * lado, 0.46 * h]], 0.3 * a);
        break;
      case 'raya':
        linea([[-0.85 * a, 0.15 * h], [0.85 * a, 0.1 * h]], 0.3 * a);
        break;
      case 'x':
        linea([[-0.62 * a, -0.42 * h], [0.62 * a, 0.46 * h]], 0.3 * a);
        linea([[0.62 * a, -0.42 * h], [-0.62 * a, 0.46 * h]], 0.3 * a);
        break;
      case 'espiral': {
        c.beginPath();
        for (let n = 0; n <= 48; n++) {
          const t = n / 48;
          const ang = 2.3 * TAU * t + 0.22 * f * lado;
          const r = 0.08 * a + 0.9 * a * t;
          const x = r * Math.cos(ang), y = 0.02 * h + 1.25 * r * Math.sin(ang);
          if (n === 0) c.moveTo(x, y);
          else c.lineTo(x, y);
        }
        c.strokeStyle = tinta;
        c.lineWidth = 0.22 * a;
        c.stroke();
        break;
      }
      case 'corazon': {
        if (!RUTAS.corazon) break;
        c.save();
        c.translate(0, 0.05 * h);
        const e = 1.5 * a * (1 + 0.08 * Math.abs(Math.sin(0.35 * f)));
        c.scale(e, e);
        c.fillStyle = k.paleta.rosa;
        c.fill(RUTAS.corazon);
        c.globalAlpha = 0.8;
        c.fillStyle = '#ffffff';
        c.beginPath();
        c.ellipse(-0.3, -0.36, 0.13, 0.08, -0.6, 0, TAU);
        c.fill();
        c.restore();
        break;
      }
      case 'estrella': {
        if (!RUTAS.estrella) break;
        c.save();
        c.rotate(0.15 * Math.sin(0.2 * f));
        c.scale(1.3 * a, 1.3 * a);
        c.fillStyle = k.paleta.oro;
        c.fill(RUTAS.estrella);
        c.globalAlpha = 0.85;
        c.fillStyle = '#ffffff';
        c.beginPath();
        c.arc(-0.18, -0.2, 0.12, 0, TAU);
        c.fill();
        c.restore();
        break;
      }
      case 'punto':
        c.save();
        c.scale(0.42, 0.42);
        ojoAbierto(c, k, ojo, { ceja: 0, inferior: 0, brillo: 0, lagrimas: 0 }, 0);
        c.restore();
        break;
      default:
        ojoAbierto(c, k, ojo, p, cierre);
    }
  }

  function ojoAbierto(c, k, ojo, p, cierre) {
    const a = ojo.W / 2, h = ojo.H / 2, lado = ojo.lado;
    const pend = Math.tan(0.62 * p.ceja);
    const sup = (x) => -1.06 * h + 1.68 * h * cierre - pend * x * lado;
    const inf = (x) => 1.06 * h - 0.44 * h * cierre - 2.1 * h * p.inferior * (1 - 0.55 * (x / a) ** 2);
    if (cierre > 0.93 || inf(0) - sup(0) < 0.1 * h) {
      const y0 = Math.min(inf(0), Math.max(sup(0), 0.62 * h));
      c.beginPath();
      c.moveTo(-0.95 * a, y0 - 0.05 * h);
      c.quadraticCurveTo(0, y0 + 0.28 * h, 0.95 * a, y0 - 0.05 * h);
      c.strokeStyle = k.paleta.ojo;
      c.lineWidth = 0.26 * a;
      c.lineCap = 'round';
      c.stroke();
      return;
    }
    c.save();
    c.beginPath();
    c.moveTo(-1.4 * a, sup(-1.4 * a));
    c.lineTo(1.4 * a, sup(1.4 * a));
    for (let n = 0; n <= 16; n++) {
      const x = 1.4 * a - (2.8 * a * n) / 16;
      c.lineTo(x, inf(x));
    }
    c.closePath();
    c.clip();
    const pz = D.piezas[ojo.pieza];
    const inv = ojo.inv0;
    c.save();
    c.transform(inv[0], inv[1], inv[2], inv[3], 0, 0);
    c.drawImage(k.piezas[ojo.pieza], pz.pos[0] - ojo.centro[0], pz.pos[1] - ojo.centro[1], pz.atlas[2], pz.atlas[3]);
    c.restore();
    if (p.lagrimas > 0.02) {
      c.beginPath();
      for (let n = 0; n <= 12; n++) {
        const x = -1.4 * a + (2.8 * a * n) / 12;
        const y = h * (1 - 0.8 * p.lagrimas) + 0.06 * h * Math.sin(1.3 * n + 0.3 * k.f);
        if (n === 0) c.moveTo(x, y);
        else c.lineTo(x, y);
      }
      c.lineTo(1.4 * a, 1.2 * h);
      c.lineTo(-1.4 * a, 1.2 * h);
      c.closePath();
      c.globalAlpha = 0.85;
      c.fillStyle = k.paleta.agua;
      c.fill();
      c.globalAlpha = 1;
    }
    const q = Math.max(p.brillo, 0.8 * p.lagrimas);
    if (q > 0.02) {
      const r = Math.sqrt(q);
      c.globalAlpha = 0.95 * Math.min(1, 1.5 * q);
      c.fillStyle = '#ffffff';
      c.beginPath();
      c.ellipse(0.26 * a, -0.42 * h, 0.3 * a * r, 0.21 * h * r, -0.4, 0, TAU);
      c.fill();
      c.beginPath();
      c.arc(-0.3 * a, 0.3 * h, 0.13 * a * r, 0, TAU);
      c.fill();
    }
    c.restore();
  }

  // ---------- the published object ----------

  const lista = (o) => Object.keys(o);
  window.Kuvo = Object.freeze({
    FPS,
    crear,
    estados: Object.freeze(lista(ESTADOS).map((n) => Object.freeze({ nombre: n, etiqueta: ESTADOS[n].etiqueta, uso: ESTADOS[n].uso }))),
    gestos: Object.freeze(lista(GESTOS).map((n) => Object.freeze({ nombre: n, etiqueta: GESTOS[n].etiqueta, grupo: GESTOS[n].grupo, dur: GESTOS[n].dur }))),
    colores: Object.freeze(D.orden.map((n) => Object.freeze({ nombre: n, muestra: D.colores[n].medio, luz: D.colores[n].cara }))),
  });
})();
