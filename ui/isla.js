// The island: which mode the notch is in, the spring that sizes it, the rectangle that takes the
// mouse, the character living in it, the music capsule and the panel host. Loaded last: it uses the
// engine, the panel framework and every panel page at once. Every change to `I` ends in aplicar().
'use strict';

const MODOS = Object.freeze({
  oculta: { tam: [80, 7], margen: [34, 16] },
  kuvo: { tam: [116, 60], margen: [14, 14] },
  activa: { tam: [116, 60], margen: [14, 14] },
  musica: { tam: [404, 0], margen: [14, 14] },
  escribir: { tam: [440, 60], margen: [14, 14] },
  confirmar: { tam: [116, 90], margen: [14, 14] },
  llamada: { tam: [176, 60], margen: [14, 14] },
  aviso: { tam: [0, 104], margen: [14, 14] },
  claude: { tam: [0, 60], margen: [14, 14] },
  permiso: { tam: [420, 0], margen: [14, 14] },
  panel: { tam: [640, 120], margen: [14, 14] },
});

const ESTADO_DE = Object.freeze({
  escuchando: 'escuchando', pensando: 'pensando', hablando: 'hablando', dictando: 'dictando', rodeando: 'esperando',
});

const PANELES = Object.freeze([
  ['controls', 'Controles'], ['today', 'Hoy'], ['notes', 'Notas'], ['clipboard', 'Portapapeles'], ['apps', 'Apps'],
  ['wallpaper', 'Fondos'], ['resources', 'Recursos'], ['power', 'Energía'], ['settings', 'Ajustes'],
]);
const OTROS = Object.freeze([['clave', 'Claves'], ['microfono', 'Micrófono']]);
const ANCHO_PANEL = Object.freeze({
  controls: 680, today: 740, notes: 800, clipboard: 800, apps: 680, wallpaper: 920, resources: 740, power: 560,
  settings: 740, clave: 640, microfono: 480,
});
const ANCHO_RUEDA = 740;
const SALIDA_MS = 160;

function anchoPanel(id, solo) {
  const propio = Object.hasOwn(ANCHO_PANEL, id) ? ANCHO_PANEL[id] : 640;
  return solo ? propio : Math.max(propio, ANCHO_RUEDA);
}

const ANIMO = Object.freeze({
  cpu_alta: { estado: 'trabajando', gesto: 'calor', periodo: 60 },
  memoria_llena: { estado: null, gesto: 'mareo', periodo: 90 },
  bateria_baja: { estado: 'adormilado', gesto: 'bostezo', periodo: 120 },
  bateria_critica: { estado: 'durmiendo', gesto: 'dormirse', periodo: 0 },
});
const Animo = { actual: 'normal', gestoEn: 0 };

const TITULO_KUVO = 'Mantén Win+Alt para hablar';
const SONIDOS = new Set(['nada', 'musica', 'video']);
const CALMOS = new Set(['reposo', 'musica', 'trabajando', 'adormilado', 'durmiendo']);

const reducido = () => matchMedia('(prefers-reduced-motion: reduce)').matches;
const ahora = () => performance.now();

const I = {
  oculta: false,
  raton: false,
  actividad: null,
  visto: -Infinity,
  toques: [],
  tAsomar: 0, tSalir: 0, tPausa: 0, pausado: false,
  panel: null, solo: false, cerrando: false, sostener: false, api: null, secuencia: 0, rueda: 0, salto: 0,
  panelPendiente: null,
  escribiendo: false, recuerdo: -1, enviando: false, tEnviando: 0,
  esperarHasta: 0,
  sonido: 'nada',
  musicaFija: false,
  tMusica: 0,
  confirmar: false,
  llamada: null, tLlamada: 0,
  aviso: null, tAviso: 0,
  claude: null, permisos: [],
};

const islaEl = $('#isla');
const muescaEl = $('#muesca');
const panelEl = $('#panel');
const musicaEl = $('#musica');
const lienzo = $('#kuvo');

// Shown at 0.7 of its layout in the resting modes and smaller elsewhere: the bitmap is made at 0.7.
const kuvo = Kuvo.crear(lienzo, { sombra: false, escalaMostrada: 0.7, encuadre: { ancho: 5.03, arriba: 1.63, abajo: 1.08 } });

// Unknown names are refused by the engine; nothing plays then.
function gesto(nombre) {
  kuvo.gesto(nombre).catch(() => {});
}
function ponerEstado(nombre) {
  try {
    kuvo.estado(nombre);
  } catch (e) {
    console.warn(String(e));
  }
}
function colorear(color) {
  if (typeof color !== 'string') return;
  try {
    kuvo.color(color);
  } catch (e) {
    console.warn(String(e));
  }
}

// ---------- mode, size and hit zone ----------

let tarjeta = null;

function musicaVisible() {
  return !!tarjeta && !!tarjeta.info && (I.musicaFija || (tarjeta.info.playing === true && I.sonido !== 'nada'));
}

function modo() {
  if (I.panel) return 'panel';
  if (I.permisos.length > 0) return 'permiso';
  if (I.escribiendo) return 'escribir';
  if (I.confirmar) return 'confirmar';
  if (I.aviso) return 'aviso';
  if (I.actividad || I.enviando) return 'activa';
  if (I.raton && musicaVisible()) return 'musica';
  if (I.llamada) return 'llamada';
  if (I.claude && (!I.oculta || I.raton)) return 'claude';
  if (!I.oculta || I.raton || ahora() < I.esperarHasta) return 'kuvo';
  return 'oculta';
}

const alto = (el) => (el ? Math.ceil(el.getBoundingClientRect().height) : 0);

function tamano(m) {
  switch (m) {
    case 'panel': return [anchoPanel(I.panel, I.solo), alto(panelEl)];
    case 'musica': return [404, alto(tarjeta && tarjeta.el) + 20];
    case 'aviso': return [Math.max(220, Math.ceil($('#aviso').getBoundingClientRect().width) + 36), 104];
    case 'claude': {
      const texto = $('#claude .txt');
      const w = (texto ? Math.ceil(texto.scrollWidth) : 0) + 66 + 108 + 8;
      return [Math.min(360, Math.max(176, w)), 60];
    }
    case 'permiso': return [420, 58 + alto($('#permiso')) + 14];
    default: return MODOS[m].tam.slice();
  }
}

let ultimaZona = '';
function zona(m, w, h) {
  const [mx, my] = MODOS[m].margen;
  const r = {
    x: Math.round((innerWidth - w) / 2 - mx), y: 0, w: Math.round(w + 2 * mx), h: Math.round(h + my),
  };
  const clave = `${r.x},${r.y},${r.w},${r.h}`;
  if (clave === ultimaZona) return;
  ultimaZona = clave;
  invoke('isla_zona', r).catch((e) => console.warn('isla: isla_zona', e));
}

const CAJAS = [['#confirmar', 'confirmar'], ['#llamada', 'llamada'], ['#aviso', 'aviso'], ['#claude', 'claude'],
  ['#permiso', 'permiso']];

function aplicar() {
  const m = modo();
  islaEl.className = 'modo-' + m;
  const [w, h] = tamano(m);
  Muelle.objetivo(w, h);
  zona(m, w, h);
  musica(m);
  for (const [sel, suyo] of CAJAS) $(sel).inert = m !== suyo;
  seguirEquipo();
  clearTimeout(I.tPausa);
  I.tPausa = 0;
  if (m !== 'oculta') {
    kuvo.pausar(false);
    I.pausado = false;
  } else if (!I.pausado) {
    // Once paused, a later change that keeps the strip leaves it so: no timer to run again.
    I.tPausa = setTimeout(() => {
      kuvo.pausar(true);
      I.pausado = true;
    }, 300);
  }
}

// ---------- the spring ----------

const Muelle = {
  w: 80, h: 7, vw: 0, vh: 0, tw: 80, th: 7, raf: 0, t: 0,

  objetivo(w, h) {
    this.tw = w;
    this.th = h;
    if (reducido()) {
      if (this.raf) cancelAnimationFrame(this.raf);
      this.raf = 0;
      this.w = w;
      this.h = h;
      this.vw = 0;
      this.vh = 0;
      this.pintar();
      return;
    }
    if (!this.raf && (this.w !== w || this.h !== h || this.vw !== 0 || this.vh !== 0)) {
      this.t = ahora();
      this.raf = requestAnimationFrame(() => this.paso());
    }
  },

  paso() {
    this.raf = 0;
    const t = ahora();
    const dt = Math.min(0.05, Math.max(0, (t - this.t) / 1000));
    this.t = t;
    const n = Math.max(1, Math.ceil(dt * 120 - 1e-9));
    const s = dt / n;
    for (let i = 0; i < n; i++) {
      [this.w, this.vw] = eje(this.w, this.vw, this.tw, s);
      [this.h, this.vh] = eje(this.h, this.vh, this.th, s);
    }
    if (Math.abs(this.w - this.tw) < 0.3 && Math.abs(this.h - this.th) < 0.3 && Math.abs(this.vw) + Math.abs(this.vh) < 4) {
      this.w = this.tw;
      this.h = this.th;
      this.vw = 0;
      this.vh = 0;
    } else {
      this.raf = requestAnimationFrame(() => this.paso());
    }
    this.pintar();
  },

  pintar() {
    muescaEl.style.width = this.w.toFixed(2) + 'px';
    muescaEl.style.height = Math.max(7, this.h).toFixed(2) + 'px';
  },
};

// Growing: a little bounce (damping ratio 0.72); shrinking: critically damped, so it never overshoots.
function eje(x, v, objetivo, s) {
  const k = objetivo > x ? 230 : 320;
  const c = objetivo > x ? 2 * Math.sqrt(k) * 0.72 : 2 * Math.sqrt(k);
  const nv = v + (-k * (x - objetivo) - c * v) * s;
  return [x + nv * s, nv];
}

// ---------- the music capsule ----------

function musica(m) {
  musicaEl.inert = m !== 'musica';
  if (m === 'musica') I.musicaFija = true;
  else if (!I.raton) I.musicaFija = false;
  const leer = m === 'musica' || (m === 'kuvo' && I.raton && I.sonido !== 'nada');
  if (leer && !I.tMusica) {
    if (!tarjeta) {
      tarjeta = MusicCard.create({ onChange: () => aplicar() });
      musicaEl.append(tarjeta.el);
      new ResizeObserver(() => { if (modo() === 'musica') aplicar(); }).observe(tarjeta.el);
    }
    tarjeta.read();
    I.tMusica = setInterval(() => tarjeta.read(), 1000);
  } else if (!leer && I.tMusica) {
    clearInterval(I.tMusica);
    I.tMusica = 0;
  }
}

function reposo() {
  if (I.sonido === 'musica') return 'musica';
  const fila = Object.hasOwn(ANIMO, Animo.actual) ? ANIMO[Animo.actual] : null;
  return (fila && fila.estado) || 'reposo';
}

function sonido(s) {
  if (!SONIDOS.has(s)) return;
  I.sonido = s;
  if (!I.actividad && (kuvo.estadoActual === 'reposo' || kuvo.estadoActual === 'musica')) ponerEstado(reposo());
  aplicar();
}

// ---------- gaze and touch ----------

function mirarHacia(x, y, lejos = 120) {
  const c = lienzo.getBoundingClientRect();
  kuvo.mirar((x - (c.left + c.width / 2)) / lejos, (y - (c.top + 0.6 * c.height)) / (0.7 * lejos));
}

document.addEventListener('pointermove', (e) => {
  if (I.raton && I.actividad !== 'rodeando') mirarHacia(e.clientX, e.clientY, I.panel ? 260 : 120);
}, { passive: true });

lienzo.addEventListener('click', (e) => {
  if (!kuvo.contiene(e.clientX, e.clientY)) return;
  if (kuvo.estadoActual === 'durmiendo' || kuvo.gestoActual === 'dormirse') {
    gesto('despertar');
    return;
  }
  const t = ahora();
  I.toques = I.toques.filter((x) => t - x <= 1500);
  I.toques.push(t);
  gesto(I.toques.length >= 3 ? 'cosquillas' : 'carino');
});

// ---------- mood ----------

async function sentirEquipo() {
  if (I.oculta || document.visibilityState !== 'visible') return;
  let r;
  try {
    r = await invoke('equipo_animo');
  } catch {
    return;
  }
  if (!r || typeof r !== 'object' || typeof r.animo !== 'string') return;
  lienzo.title = typeof r.motivo === 'string' && r.motivo ? r.motivo : TITULO_KUVO;
  const tranquilo = () => !I.actividad && !I.escribiendo && !I.confirmar && I.inactiva !== true &&
    kuvo.gestoActual === null && CALMOS.has(kuvo.estadoActual);
  if (r.enchufado === true && tranquilo()) gesto(kuvo.estadoActual === 'durmiendo' ? 'despertar' : 'alegria');
  let cambio = false;
  if (r.animo !== Animo.actual) {
    Animo.actual = r.animo;
    Animo.gestoEn = 0;
    cambio = true;
  }
  if (!tranquilo()) return;
  const fila = Object.hasOwn(ANIMO, r.animo) ? ANIMO[r.animo] : null;
  if (cambio && (!fila || fila.estado !== 'durmiendo')) ponerEstado(reposo());
  if (!fila) return;
  const t = ahora();
  if (Animo.gestoEn === 0 || (fila.periodo !== 0 && t - Animo.gestoEn > fila.periodo * 1000)) {
    Animo.gestoEn = t;
    if (!(fila.gesto === 'dormirse' && kuvo.estadoActual === 'durmiendo')) gesto(fila.gesto);
  }
}

// The mood is read on a 5 s beat counted from load. Hidden or on a page that is not visible every
// beat would be skipped, so no timer runs then: even a skipped beat kept the web process waking about
// once a second. The beat resumes in step when the island shows again.
const LATIDO_EQUIPO = 5000;
const Equipo = { desde: ahora(), t: 0 };

function latidoEquipo() {
  const n = Math.round((ahora() - Equipo.desde) / LATIDO_EQUIPO) + 1;
  Equipo.t = setTimeout(latidoEquipo, Math.max(0, Equipo.desde + n * LATIDO_EQUIPO - ahora()));
  sentirEquipo();
}

function seguirEquipo() {
  const hace = !I.oculta && document.visibilityState === 'visible';
  if (hace && !Equipo.t) {
    const n = Math.floor((ahora() - Equipo.desde) / LATIDO_EQUIPO) + 1;
    Equipo.t = setTimeout(latidoEquipo, Math.max(0, Equipo.desde + n * LATIDO_EQUIPO - ahora()));
  } else if (!hace && Equipo.t) {
    clearTimeout(Equipo.t);
    Equipo.t = 0;
  }
}
document.addEventListener('visibilitychange', seguirEquipo);

// ---------- the typing box ----------

const escribirEl = $('#escribir');
const textoEl = $('#texto');
const enviarEl = $('.enviar', escribirEl);
enviarEl.innerHTML = iconSVG('send', 15);
// One context for every measurement: no extra elements laid out per key.
const medidor = document.createElement('canvas').getContext('2d');
const ESCRITOS = 'isla.escritos';
const MAX_ESCRITOS = 30;
let tAbrir = 0;
let fuenteTexto = '';

const dormido = () => kuvo.estadoActual === 'durmiendo' || kuvo.gestoActual === 'dormirse';

function leerEscritos() {
  try {
    const v = JSON.parse(localStorage.getItem(ESCRITOS));
    return Array.isArray(v) ? v.filter((t) => typeof t === 'string') : [];
  } catch {
    return [];
  }
}

function guardarEscrito(t) {
  try {
    localStorage.setItem(ESCRITOS, JSON.stringify([t, ...leerEscritos().filter((x) => x !== t)].slice(0, MAX_ESCRITOS)));
  } catch {
    // a full or missing storage only loses the history
  }
}

function abrirEscribir() {
  clearTimeout(tAbrir);
  tAbrir = 0;
  if (I.panel) {
    cerrarPanel(true);
    tAbrir = setTimeout(abrirEscribir, SALIDA_MS + 20);
    return;
  }
  I.escribiendo = true;
  I.recuerdo = -1;
  escribirEl.inert = false;
  invoke('isla_panel_abierto', { abierto: true }).catch(() => {});
  invoke('isla_foco').catch(() => {});
  aplicar();
  if (dormido()) gesto('despertar');
  setTimeout(() => {
    if (!I.escribiendo) return;
    textoEl.focus({ preventScroll: true });
    const n = textoEl.value.length;
    textoEl.setSelectionRange(n, n);
    const cs = getComputedStyle(textoEl);
    fuenteTexto = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    marcarTexto();
  }, 60);
}

// `fuera`: the click that closed it went to another window, which already has the focus.
function cerrarEscribir(fuera = false) {
  if (!I.escribiendo) return;
  I.escribiendo = false;
  escribirEl.inert = true;
  textoEl.blur();
  invoke('isla_panel_abierto', { abierto: false }).catch(() => {});
  if (!fuera) invoke('isla_soltar_foco').catch(() => {});
  if (!I.raton && I.actividad !== 'rodeando') kuvo.mirar(null);
  aplicar();
}

function marcarTexto() {
  escribirEl.classList.toggle('con-texto', textoEl.value.trim() !== '');
  if (!I.escribiendo || I.actividad === 'rodeando') return;
  if (!fuenteTexto) {
    const cs = getComputedStyle(textoEl);
    fuenteTexto = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  }
  medidor.font = fuenteTexto;
  const hasta = textoEl.selectionStart ?? textoEl.value.length;
  const ancho = medidor.measureText(textoEl.value.slice(0, hasta)).width - textoEl.scrollLeft;
  const r = textoEl.getBoundingClientRect();
  const x = r.left + 14 + Math.min(Math.max(ancho, 0), Math.max(0, r.width - 56));
  mirarHacia(x, r.top + r.height / 2, 260);
}

function terminarEnvio() {
  I.enviando = false;
  clearTimeout(I.tEnviando);
  I.tEnviando = 0;
}

function preguntar(texto) {
  if (typeof texto !== 'string') return;
  const t = texto.trim();
  if (!t) return;
  guardarEscrito(t);
  I.enviando = true;
  clearTimeout(I.tEnviando);
  I.tEnviando = setTimeout(() => {
    terminarEnvio();
    aplicar();
  }, 3000);
  aplicar();
  invoke('voz_escribir', { texto: t })
    .catch((e) => {
      console.warn('isla: voz_escribir', e);
      gesto('ups');
    })
    .finally(() => {
      terminarEnvio();
      aplicar();
    });
}

function mandarEscrito() {
  const t = textoEl.value.trim();
  if (!t) return;
  textoEl.value = '';
  marcarTexto();
  cerrarEscribir();
  preguntar(t);
}

const TECLAS_CURSOR = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

textoEl.addEventListener('input', () => {
  I.recuerdo = -1;
  marcarTexto();
});
textoEl.addEventListener('click', marcarTexto);
textoEl.addEventListener('keyup', (e) => { if (TECLAS_CURSOR.has(e.key)) marcarTexto(); });
textoEl.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') {
    if (e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    mandarEscrito();
    return;
  }
  if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
  const lista = leerEscritos();
  if (lista.length === 0 || (I.recuerdo === -1 && textoEl.value !== '')) return;
  e.preventDefault();
  I.recuerdo = Math.min(lista.length - 1, Math.max(-1, I.recuerdo + (e.key === 'ArrowUp' ? 1 : -1)));
  textoEl.value = I.recuerdo >= 0 ? lista[I.recuerdo] : '';
  const n = textoEl.value.length;
  textoEl.setSelectionRange(n, n);
  marcarTexto();
});
enviarEl.addEventListener('click', mandarEscrito);

// With a panel open, Escape is the panel's.
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || I.panel || !I.escribiendo) return;
  if (textoEl.value !== '') textoEl.value = '';
  else cerrarEscribir();
  I.recuerdo = -1;
  marcarTexto();
});

// ---------- icons, notices, the prompt and the call ----------

const txt = (v) => (typeof v === 'string' ? v : '');

function ponerIcono(slot, icono, nombre) {
  if (!slot) return;
  if (typeof icono === 'string' && icono.startsWith('data:image/')) {
    slot.classList.remove('sin');
    slot.replaceChildren(h('img', { src: icono, alt: '' }));
    return;
  }
  slot.classList.add('sin');
  const primera = [...txt(nombre).trim()][0];
  slot.textContent = primera ? primera.toUpperCase() : '?';
}

const avisoEl = $('#aviso');

// `ms` 0: stays until replaced or removed.
function aviso(n, ms = 0) {
  clearTimeout(I.tAviso);
  I.tAviso = 0;
  I.aviso = n && typeof n === 'object' ? n : null;
  if (I.aviso) {
    const titulo = txt(I.aviso.titulo);
    const detalle = txt(I.aviso.detalle);
    ponerIcono($('.ico', avisoEl), I.aviso.icono, titulo);
    $('.txt b', avisoEl).textContent = titulo;
    const pie = $('.txt small', avisoEl);
    pie.textContent = detalle;
    pie.hidden = !detalle;
    if (ms > 0) I.tAviso = setTimeout(() => aviso(null), ms);
  }
  aplicar();
}

function arrastre(p) {
  if (!p || typeof p !== 'object') return;
  if (p.fase === 'sale') {
    aviso(null);
  } else if (p.fase === 'listo') {
    if (I.aviso && I.aviso.soltado) aviso(I.aviso, 2500);
  } else if (p.fase === 'entra' || p.fase === 'suelta') {
    const cuantos = Number.isFinite(p.cuantos) ? Math.floor(p.cuantos) : 1;
    const varios = cuantos > 1;
    const nombre = txt(p.nombre);
    const detalle = p.fase === 'entra'
      ? (varios ? 'Suéltalos para preguntarle a Kuvo' : 'Suéltalo para preguntarle a Kuvo')
      : (varios ? 'Kuvo los está mirando…' : 'Kuvo lo está mirando…');
    aviso({ icono: p.icono, titulo: varios ? `${nombre} y ${cuantos - 1} más` : nombre, detalle, soltado: p.fase === 'suelta' },
      p.fase === 'suelta' ? 60000 : 0);
  }
}

let tPulsado = 0;
function confirmacion(p) {
  if (!p || typeof p !== 'object') return;
  const botones = $$('#confirmar button');
  clearTimeout(tPulsado);
  tPulsado = 0;
  if (p.visible === true) {
    for (const b of botones) b.classList.remove('pulsado');
    I.confirmar = true;
    aplicar();
    return;
  }
  if (p.visible !== false) return;
  const cerrar = () => {
    tPulsado = 0;
    for (const b of botones) b.classList.remove('pulsado');
    I.confirmar = false;
    aplicar();
  };
  const boton = p.si === true ? $('#confirmar .si') : p.si === false ? $('#confirmar .no') : null;
  if (!boton) {
    cerrar();
    return;
  }
  boton.classList.add('pulsado');
  tPulsado = setTimeout(cerrar, 160);
}

$('#confirmar').addEventListener('click', (e) => {
  const b = e.target instanceof Element ? e.target.closest('button') : null;
  if (!b) return;
  invoke('confirmar_responder', { si: b.classList.contains('si') }).catch(() => {});
});

function reloj(segundos) {
  const s = Math.max(0, Math.floor(segundos));
  const dos = (n) => String(n).padStart(2, '0');
  const hh = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  return hh > 0 ? `${hh}:${dos(mm)}:${dos(s % 60)}` : `${mm}:${dos(s % 60)}`;
}

function llamada(p) {
  clearInterval(I.tLlamada);
  I.tLlamada = 0;
  if (p && typeof p === 'object' && p.grabando === true) {
    const seg = Number.isFinite(p.segundos) ? p.segundos : 0;
    I.llamada = { desde: ahora() - seg * 1000 };
    const tic = () => { $('#llamada .reloj').textContent = reloj((ahora() - I.llamada.desde) / 1000); };
    tic();
    I.tLlamada = setInterval(tic, 1000);
  } else {
    I.llamada = null;
  }
  aplicar();
}

$('#llamada').addEventListener('click', () => abrirPanel('notes', true));

function inactiva(v) {
  if (typeof v !== 'boolean') return;
  I.inactiva = v;
  if (I.actividad) return;
  if (v) {
    gesto('dormirse');
  } else if (dormido()) {
    kuvo.gesto('despertar').then(() => {
      if (!I.actividad && kuvo.estadoActual === 'reposo') ponerEstado(reposo());
    }, () => {});
  }
}

// ---------- Claude's pill and cards ----------

const claudeEl = $('#claude');
const permisoEl = $('#permiso');
const cabPermiso = $('.cab', permisoEl);
cabPermiso.replaceChildren(h('span', { class: 'ico' }), h('b'), h('small'));
const codigoEl = $('code', permisoEl);
const preguntaEl = $('.pregunta', permisoEl);
const opcionesEl = $('.opciones', permisoEl);

function ponerClaude(p) {
  const lista = p && typeof p === 'object' && Array.isArray(p.trabajando)
    ? p.trabajando.filter((s) => s && typeof s === 'object') : [];
  if (lista.length === 0) {
    I.claude = null;
  } else {
    I.claude = { trabajando: lista, icono: p.icono ?? null };
    ponerIcono($('.ico', claudeEl), p.icono, 'C');
    const primero = txt(lista[0].proyecto);
    $('.txt', claudeEl).textContent = lista.length > 1 ? `${primero} y ${lista.length - 1} más` : primero;
    claudeEl.title = 'Claude: ' + lista.map((s) => `${txt(s.proyecto)}, ${txt(s.haciendo).toLowerCase()}`).join('; ');
  }
  aplicar();
}

claudeEl.addEventListener('click', () => invoke('claude_mostrar').catch(() => {}));

function preguntaActual(r) {
  const preguntas = Array.isArray(r.preguntas) ? r.preguntas : null;
  if (!preguntas) return null;
  const q = preguntas[r.paso ?? 0];
  return q && typeof q === 'object' ? q : null;
}

const opcionesDe = (q) => (Array.isArray(q.opciones) ? q.opciones.filter((o) => o && typeof o === 'object') : []);

function pintarPermiso() {
  const r = I.permisos[0];
  if (!r) return;
  const [ico, titulo, linea] = cabPermiso.children;
  ponerIcono(ico, r.icono, 'C');
  const proyecto = txt(r.proyecto);
  linea.textContent = I.permisos.length > 1 ? `${proyecto} (+${I.permisos.length - 1})` : proyecto;
  const q = preguntaActual(r);
  permisoEl.classList.toggle('es-pregunta', !!q);
  if (!q) {
    titulo.textContent = txt(r.titulo);
    codigoEl.textContent = txt(r.detalle);
    codigoEl.hidden = !codigoEl.textContent;
    preguntaEl.textContent = '';
    opcionesEl.replaceChildren();
    return;
  }
  // Keys are question texts: no prototype, so any text is just a key.
  r.respuestas ??= Object.create(null);
  r.marcadas ??= new Set();
  const n = r.preguntas.length;
  titulo.textContent = 'Claude te pregunta' + (n > 1 ? ` (${(r.paso ?? 0) + 1} de ${n})` : '');
  preguntaEl.textContent = txt(q.pregunta);
  const botones = opcionesDe(q).map((o, i) => {
    const etiqueta = txt(o.etiqueta);
    const descripcion = txt(o.descripcion);
    return h('button', { type: 'button', class: r.marcadas.has(etiqueta) ? 'op on' : 'op', title: descripcion || null, 'data-i': i },
      h('b', { text: etiqueta }), descripcion ? h('small', { text: descripcion }) : null);
  });
  if (q.varias === true) botones.push(h('button', { type: 'button', class: 'listo', text: 'Listo', disabled: r.marcadas.size === 0 }));
  opcionesEl.replaceChildren(...botones);
}

function quitarPermiso(r) {
  const i = I.permisos.indexOf(r);
  if (i >= 0) I.permisos.splice(i, 1);
}

function responderPregunta(r, q, respuesta) {
  r.respuestas[txt(q.pregunta)] = respuesta;
  r.marcadas = new Set();
  r.paso = (r.paso ?? 0) + 1;
  if (r.paso < r.preguntas.length) {
    pintarPermiso();
    return;
  }
  quitarPermiso(r);
  invoke('claude_responder', { id: r.id, respuestas: { ...r.respuestas } }).catch(() => {});
  pintarPermiso();
  aplicar();
}

// Click only: no key of the page answers a card.
permisoEl.addEventListener('click', (e) => {
  const b = e.target instanceof Element ? e.target.closest('button') : null;
  const r = I.permisos[0];
  if (!b || !r || !permisoEl.contains(b)) return;
  const q = preguntaActual(r);
  if (q) {
    const opciones = opcionesDe(q);
    if (b.classList.contains('op')) {
      const o = opciones[Number(b.dataset.i)];
      if (!o) return;
      const etiqueta = txt(o.etiqueta);
      if (q.varias === true) {
        if (r.marcadas.has(etiqueta)) r.marcadas.delete(etiqueta);
        else r.marcadas.add(etiqueta);
        pintarPermiso();
      } else {
        responderPregunta(r, q, etiqueta);
      }
    } else if (b.classList.contains('listo') && r.marcadas.size > 0) {
      responderPregunta(r, q, opciones.map((o) => txt(o.etiqueta)).filter((et) => r.marcadas.has(et)));
    }
    return;
  }
  if (!b.classList.contains('si') && !b.classList.contains('no')) return;
  b.blur();
  quitarPermiso(r);
  invoke('claude_permiso', { id: r.id, permitir: b.classList.contains('si') }).catch(() => {});
  pintarPermiso();
  aplicar();
});

new ResizeObserver(() => { if (modo() === 'permiso') aplicar(); }).observe(permisoEl);

function llegaPermiso(p) {
  if (!p || typeof p !== 'object') return;
  I.permisos.push({ ...p });
  pintarPermiso();
  aplicar();
  gesto('saludar');
}

function finPermiso(p) {
  const i = p && typeof p === 'object' ? I.permisos.findIndex((r) => r.id === p.id) : -1;
  if (i < 0) return;
  I.permisos.splice(i, 1);
  pintarPermiso();
  aplicar();
}

// ---------- the panel host ----------

let observadorFila = null;

function titulo(id) {
  const fila = PANELES.find(([p]) => p === id) ?? OTROS.find(([p]) => p === id);
  return fila ? fila[1] : '';
}

function cabeza(id, solo) {
  if (observadorFila) observadorFila.disconnect();
  observadorFila = null;
  const cab = h('div', { class: 'qcabeza' });
  if (solo) {
    cab.append(h('div', { class: 'qnombre', text: titulo(id) }));
    return cab;
  }
  const fila = h('div', { class: 'qtitles' });
  for (const [pid, t] of PANELES) {
    fila.append(h('button', { type: 'button', 'data-id': pid, class: pid === id ? 'on' : null, text: t,
      onclick: () => abrirPanel(pid, false) }));
  }
  fila.append(h('i', { class: 'qdot' }));
  cab.append(fila);
  requestAnimationFrame(() => moverPunto(fila, I.panel, false));
  observadorFila = new ResizeObserver(() => { if (fila.isConnected) moverPunto(fila, I.panel); });
  observadorFila.observe(fila);
  return cab;
}

function moverPunto(fila, id, animado = true) {
  const boton = $$('button', fila).find((b) => b.dataset.id === id);
  const punto = $('.qdot', fila);
  if (!boton || !punto) return;
  for (const b of $$('button', fila)) b.classList.toggle('on', b === boton);
  const x = boton.offsetLeft + boton.offsetWidth / 2 - 2.5;
  if (animado) {
    punto.style.transform = `translateX(${x}px)`;
    return;
  }
  punto.style.transition = 'none';
  punto.style.transform = `translateX(${x}px)`;
  void punto.offsetWidth;
  requestAnimationFrame(() => { punto.style.transition = ''; });
}

function montarCuerpo(id) {
  const nuevo = h('div', { class: 'qbody page-' + id });
  const viejo = $('.qbody', panelEl);
  if (viejo) viejo.replaceWith(nuevo);
  else panelEl.append(nuevo);
  I.api = Paneles.montar(id, nuevo);
}

function desmontar() {
  const api = I.api;
  I.api = null;
  I.sostener = false;
  if (api) api.unmount();
}

function ultimaPestana() {
  try {
    const v = localStorage.getItem('isla.pestana');
    if (PANELES.some(([p]) => p === v)) return v;
  } catch {
    // no storage: the first page
  }
  return 'controls';
}

function hayPagina(id) {
  return typeof id === 'string' && Object.hasOwn(Paneles.paginas, id);
}

function abrirPanel(id, solo = I.solo) {
  if (!hayPagina(id)) return;
  const fresca = !I.panel || I.cerrando;
  const sec = ++I.secuencia;
  const eraSolo = I.solo;
  I.cerrando = false;
  panelEl.classList.remove('out');
  I.panel = id;
  I.solo = !!solo;
  panelEl.style.width = anchoPanel(id, I.solo) + 'px';
  if (!I.solo) {
    try {
      localStorage.setItem('isla.pestana', id);
    } catch {
      // nothing stored
    }
  }
  if (fresca) {
    if (I.escribiendo) {
      I.escribiendo = false;
      $('#escribir').inert = true;
    }
    desmontar();
    panelEl.replaceChildren(cabeza(id, I.solo));
    panelEl.hidden = false;
    montarCuerpo(id);
    invoke('isla_panel_abierto', { abierto: true }).catch(() => {});
    invoke('isla_foco').catch(() => {});
    aplicar();
    return;
  }
  const fila = $('.qtitles', panelEl);
  if (!I.solo && fila) moverPunto(fila, id);
  else if (eraSolo !== I.solo || I.solo) $('.qcabeza', panelEl)?.replaceWith(cabeza(id, I.solo));
  const cuerpo = $('.qbody', panelEl);
  const seguir = () => {
    if (sec !== I.secuencia || !I.panel) return;
    desmontar();
    montarCuerpo(id);
    aplicar();
  };
  if (cuerpo) {
    cuerpo.classList.add('out');
    setTimeout(seguir, SALIDA_MS);
  } else {
    seguir();
  }
}

function cerrarPanel(fuera = false) {
  if (!I.panel || I.cerrando) return;
  I.cerrando = true;
  const sec = ++I.secuencia;
  if (!fuera) invoke('isla_soltar_foco').catch(() => {});
  invoke('isla_panel_abierto', { abierto: false }).catch(() => {});
  panelEl.classList.add('out');
  setTimeout(() => {
    if (sec !== I.secuencia) return;
    desmontar();
    if (observadorFila) observadorFila.disconnect();
    observadorFila = null;
    panelEl.hidden = true;
    panelEl.replaceChildren();
    panelEl.classList.remove('out');
    panelEl.style.width = '';
    I.panel = null;
    I.cerrando = false;
    aplicar();
  }, SALIDA_MS);
}

// When something under the pointer scrolls with the wheel itself, the island leaves it the wheel.
const ruedaVista = new WeakMap();
function ruedaTomada(e) {
  let el = e.target instanceof Element ? e.target : null;
  if (el && el.closest('[data-wheel]')) return true;
  const t = ahora();
  const abajo = e.deltaY > 0;
  for (; el && el !== islaEl; el = el.parentElement) {
    if (el.scrollHeight - el.clientHeight <= 1) continue;
    const oy = getComputedStyle(el).overflowY;
    if (oy !== 'auto' && oy !== 'scroll') continue;
    const puede = abajo ? el.scrollTop + el.clientHeight < el.scrollHeight - 1 : el.scrollTop > 0;
    if (puede || t - (ruedaVista.get(el) ?? -Infinity) < 350) {
      ruedaVista.set(el, t);
      return true;
    }
  }
  return false;
}

islaEl.addEventListener('wheel', (e) => {
  if (modo() === 'oculta' || I.actividad || I.escribiendo || I.cerrando) return;
  if (!I.panel) {
    abrirPanel(ultimaPestana(), false);
    return;
  }
  if (I.solo || ruedaTomada(e)) return;
  const t = ahora();
  if (t - I.salto < 320) {
    I.rueda = 0;
    return;
  }
  I.rueda += e.deltaY;
  if (Math.abs(I.rueda) < 100) return;
  const i = PANELES.findIndex(([p]) => p === I.panel);
  const j = Math.min(PANELES.length - 1, Math.max(0, i + Math.sign(I.rueda)));
  I.rueda = 0;
  I.salto = t;
  if (PANELES[j][0] !== I.panel) abrirPanel(PANELES[j][0], false);
}, { passive: true });

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !I.panel || I.cerrando) return;
  if (Q.cerrarBurbuja()) return;
  let hecho = false;
  try {
    hecho = !!(I.api && typeof I.api.escape === 'function' && I.api.escape() === true);
  } catch (err) {
    console.error('isla: escape', err);
  }
  if (!hecho) cerrarPanel();
});

const Isla = {
  kuvo,
  cerrarPanel: () => cerrarPanel(),
  preguntar,
  sostener(si) { I.sostener = !!si; },
  mostrar() {
    I.oculta = false;
    aplicar();
  },
};
window.Isla = Isla;

// ---------- events from the app ----------

listen('isla-raton', (e) => {
  clearTimeout(I.tAsomar);
  clearTimeout(I.tSalir);
  if (e.payload === true) {
    I.tAsomar = setTimeout(() => {
      I.raton = true;
      aplicar();
      const t = ahora();
      if (t - I.visto > 90000 && !I.actividad && !I.panel && kuvo.estadoActual === reposo()) gesto('saludar');
      I.visto = t;
    }, I.oculta && !I.panel ? 140 : 0);
  } else if (e.payload === false) {
    I.tSalir = setTimeout(() => {
      I.raton = false;
      if (I.actividad !== 'rodeando') kuvo.mirar(null);
      aplicar();
    }, I.oculta ? 420 : 300);
  }
});

listen('isla-puntero', (e) => {
  const p = e.payload;
  if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) mirarHacia(p.x, p.y, 420);
});

listen('isla-actividad', (e) => {
  const a = e.payload ? e.payload.actividad : null;
  if (a !== null && a !== undefined && !Object.hasOwn(ESTADO_DE, a)) return;
  I.actividad = a ?? null;
  I.enviando = false;
  clearTimeout(I.tEnviando);
  if (I.actividad) {
    if (I.actividad !== 'pensando' && I.actividad !== 'hablando') {
      cerrarPanel();
      cerrarEscribir();
    }
    ponerEstado(ESTADO_DE[I.actividad]);
  } else {
    ponerEstado(reposo());
    if (!I.raton && !I.escribiendo) kuvo.mirar(null);
  }
  aplicar();
  if (!I.actividad && I.panelPendiente) {
    const p = I.panelPendiente;
    I.panelPendiente = null;
    setTimeout(() => abrirPanel(p.panel, p.solo), 250);
  }
});

listen('isla-gesto', (e) => {
  if (e.payload && typeof e.payload.gesto === 'string') gesto(e.payload.gesto);
});
listen('isla-nivel', (e) => kuvo.nivel(e.payload));
listen('isla-mostrar', () => Isla.mostrar());
listen('isla-alternar', () => {
  cerrarPanel();
  cerrarEscribir();
  I.oculta = !I.oculta;
  I.raton = false;
  aplicar();
});
listen('isla-musica', (e) => sonido(e.payload));
listen('ajustes-cambio', (e) => colorear(e.payload && e.payload.color));

listen('isla-escribir', () => {
  if (I.escribiendo) cerrarEscribir();
  else if (I.actividad !== 'dictando') abrirEscribir();
});
listen('isla-confirmar', (e) => confirmacion(e.payload));
listen('isla-esperar', (e) => {
  const ms = Number(e.payload);
  if (!Number.isFinite(ms) || ms <= 0) return;
  I.esperarHasta = ahora() + ms;
  aplicar();
  setTimeout(aplicar, ms + 50);
});
listen('isla-aviso', (e) => {
  const tipo = e.payload && e.payload.tipo;
  if (tipo !== 'clave' && tipo !== 'microfono') {
    gesto('ups');
    return;
  }
  Isla.mostrar();
  if (I.panel !== tipo || I.cerrando || !I.solo) abrirPanel(tipo, true);
  gesto('confusion');
});
listen('isla-inactiva', (e) => inactiva(e.payload));
listen('llamada', (e) => llamada(e.payload));
listen('isla-abriendo', (e) => {
  const p = e.payload && typeof e.payload === 'object' ? e.payload : {};
  aviso({ icono: p.icono, titulo: txt(p.nombre) }, 2600);
});
listen('isla-popup', (e) => {
  const p = e.payload && typeof e.payload === 'object' ? e.payload : {};
  aviso({ icono: p.icono, titulo: txt(p.titulo), detalle: txt(p.detalle) }, Number.isFinite(p.ms) && p.ms > 0 ? p.ms : 4000);
});
listen('isla-arrastre', (e) => arrastre(e.payload));
listen('claude-estado', (e) => ponerClaude(e.payload));
listen('claude-permiso', (e) => llegaPermiso(e.payload));
listen('claude-permiso-fin', (e) => finPermiso(e.payload));

listen('isla-panel', (e) => {
  const p = e.payload;
  if (!p || !hayPagina(p.panel)) return;
  const solo = p.solo === true;
  if (I.actividad && !I.panel) {
    I.panelPendiente = { panel: p.panel, solo };
    return;
  }
  if (p.panel === I.panel && !I.cerrando) cerrarPanel();
  else abrirPanel(p.panel, solo);
});

listen('isla-fuera', () => {
  if (I.panel) {
    if (!I.sostener) cerrarPanel(true);
  } else {
    cerrarEscribir(true);
  }
});

new ResizeObserver(() => { if (I.panel && !I.cerrando) aplicar(); }).observe(panelEl);

// ---------- start-up ----------

sentirEquipo();
seguirEquipo();
invoke('ajustes_leer').then((r) => colorear(r && r.ajustes && r.ajustes.color), () => {});
invoke('isla_musica').then(sonido, () => {});
invoke('llamada_estado').then(llamada, () => {});
invoke('claude_estado').catch(() => {});
Muelle.pintar();
setTimeout(() => {
  aplicar();
  gesto('saludar');
  I.visto = ahora();
}, 400);
