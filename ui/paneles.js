// What every panel page shares: the page registry with its page handle, and `Q`, the helpers for
// icons, times, bubbles, notices, the shortcut list, the local speech model widget and commands run
// with feedback. Loaded after the shared utilities, the icons and the character engine; the panel
// scripts register their pages into Paneles.paginas as they load.
'use strict';

const QALIAS = Object.freeze({ chevron: 'down', chevronUp: 'up', plus: 'add' });

const ATAJOS = Object.freeze({
  apps: 'Win+A', clipboard: 'Win+V', today: 'Win+Z', controls: 'Win+C', wallpaper: 'Win+W', power: 'Win+X',
});

const Paneles = {
  paginas: {},

  // Mounts a registered page into `body` and returns its handle; everything the page starts through
  // the handle ends when it is unmounted.
  montar(nombre, body) {
    const limpiezas = [];
    const api = {
      alive: true,
      escape: null,
      every(ms, fn) {
        const id = setInterval(fn, ms);
        limpiezas.push(() => clearInterval(id));
        return id;
      },
      later(ms, fn) {
        const id = setTimeout(() => { if (api.alive) fn(); }, ms);
        limpiezas.push(() => clearTimeout(id));
        return id;
      },
      on(objetivo, tipo, fn, opciones) {
        objetivo.addEventListener(tipo, fn, opciones);
        limpiezas.push(() => objetivo.removeEventListener(tipo, fn, opciones));
      },
      cleanup(fn) { limpiezas.push(fn); },
      close() { Isla.cerrarPanel(); },
      hold(si) { Isla.sostener(si); },
    };
    limpiezas.push(() => {
      api.alive = false;
      Q.cerrarBurbuja();
    });
    api.unmount = () => {
      const todas = limpiezas.splice(0);
      for (const fn of todas.reverse()) {
        try {
          fn();
        } catch (e) {
          console.error('paneles: una limpieza falló', e);
        }
      }
    };
    try {
      const pagina = Object.hasOwn(Paneles.paginas, nombre) ? Paneles.paginas[nombre] : null;
      if (!pagina) throw new Error(`no hay página «${nombre}»`);
      const r = pagina.mount(body, api);
      if (r && typeof r.catch === 'function') r.catch((e) => console.error('paneles: ' + nombre, e));
    } catch (e) {
      console.error('paneles: no se pudo montar ' + nombre, e);
      body.replaceChildren(h('div', { class: 'qempty', text: 'No se pudo abrir este panel.' }));
    }
    return api;
  },
};

const Q = {
  _burbuja: null,

  icon(nombre, tam = 18, clase = '') {
    const dibujo = Object.hasOwn(QALIAS, nombre) ? QALIAS[nombre] : nombre;
    const s = document.createElement('span');
    s.className = clase ? 'qi ' + clase : 'qi';
    s.innerHTML = iconSVG(dibujo, tam);
    return s;
  },

  kbd(texto) {
    return h('span', { class: 'qkey', text: texto });
  },

  ago(fecha) {
    const s = Math.max(0, (Date.now() - new Date(fecha).getTime()) / 1000);
    if (!(s >= 60)) return 'ahora';
    if (s < 3600) return Math.floor(s / 60) + ' min';
    if (s < 86400) return Math.floor(s / 3600) + ' h';
    return Math.floor(s / 86400) + ' d';
  },

  section(fecha) {
    const d = new Date(fecha);
    const hoy = new Date();
    const medianoche = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
    const dias = Math.round((medianoche(hoy) - medianoche(d)) / 86400000);
    if (dias <= 0) return 'Hoy';
    if (dias === 1) return 'Ayer';
    if (dias < 7) return d.toLocaleDateString('es-ES', { weekday: 'long' });
    const opciones = { day: 'numeric', month: 'short' };
    if (d.getFullYear() !== hoy.getFullYear()) opciones.year = 'numeric';
    return d.toLocaleDateString('es-ES', opciones);
  },

  time(fecha) {
    return new Date(fecha).toLocaleTimeString('es-ES', { hour: '2-digit', minute: '2-digit', hour12: false });
  },

  plural(n, singular, plural) {
    return Number(n).toLocaleString('es-ES') + ' ' + (n === 1 ? singular : plural);
  },

  hotkey(id) {
    return Object.hasOwn(ATAJOS, id) ? ATAJOS[id] : '';
  },

  lazy(raiz, fn) {
    const obs = new IntersectionObserver((entradas) => {
      for (const e of entradas) {
        if (!e.isIntersecting) continue;
        obs.unobserve(e.target);
        fn(e.target);
      }
    }, { root: raiz, rootMargin: '120px' });
    return obs;
  },

  toast(mensaje, ms = 2600) {
    const panel = $('#panel');
    if (!panel) return null;
    $('.qtoast', panel)?.remove();
    const t = h('div', { class: 'qtoast', text: mensaje });
    panel.append(t);
    setTimeout(() => t.remove(), ms);
    return t;
  },

  burbuja(ancla, contenido) {
    if (Q._burbuja && Q._burbuja.ancla === ancla) {
      Q.cerrarBurbuja();
      return null;
    }
    Q.cerrarBurbuja();
    const panel = $('#panel');
    const b = h('div', { class: 'qburbuja', role: 'dialog' }, contenido);
    panel.append(b);
    const p = panel.getBoundingClientRect();
    const a = ancla.getBoundingClientRect();
    const bw = b.offsetWidth, bh = b.offsetHeight;
    const centro = a.left + a.width / 2 - p.left;
    const x = Math.max(10, Math.min(centro - bw / 2, p.width - 10 - bw));
    const abajo = a.bottom - p.top + 9;
    const arriba = a.top - p.top - 9 - bh;
    const vaArriba = abajo + bh + 14 > p.height && arriba >= 8;
    b.classList.toggle('arriba', vaArriba);
    b.style.left = x + 'px';
    b.style.top = (vaArriba ? arriba : abajo) + 'px';
    b.style.setProperty('--flecha', centro - x + 'px');
    if (!vaArriba) panel.style.minHeight = Math.ceil(abajo + bh + 14) + 'px';
    const fuera = (e) => {
      if (b.contains(e.target) || ancla.contains(e.target)) return;
      Q.cerrarBurbuja();
    };
    // From the next turn, so that the press that opened it does not close it.
    const espera = setTimeout(() => document.addEventListener('pointerdown', fuera, true), 0);
    ancla.classList.add('abierta');
    Q._burbuja = {
      ancla,
      quitar() {
        clearTimeout(espera);
        document.removeEventListener('pointerdown', fuera, true);
        b.remove();
        panel.style.minHeight = '';
        ancla.classList.remove('abierta');
      },
    };
    return b;
  },

  cerrarBurbuja() {
    const b = Q._burbuja;
    if (!b) return false;
    Q._burbuja = null;
    b.quitar();
    return true;
  },

  hayBurbuja() {
    return Q._burbuja !== null;
  },

  atajos(lista) {
    const boton = h('button', { type: 'button', class: 'qatajos', title: 'Ver los atajos de teclado' },
      Q.icon('keyboard', 15), 'Atajos');
    boton.addEventListener('click', () => {
      Q.burbuja(boton, h('div', { class: 'qatajos-lista' },
        h('div', { class: 'qburbuja-cab' }, h('b', { text: 'Atajos de teclado' })),
        lista.map(([tecla, que]) => h('div', { class: 'qatajo' }, Q.kbd(tecla), h('span', { text: que })))));
    });
    return boton;
  },

  modeloVoz(api, { quitar = false, alCambiar } = {}) {
    const texto = h('div', { class: 'qmodelo-texto' });
    const interior = h('i');
    const barra = h('div', { class: 'qmodelo-barra', hidden: true }, interior);
    const boton = h('button', { type: 'button', class: 'qbtn' });
    const raiz = h('div', { class: 'qmodelo' }, texto, barra, boton);
    let ultimo = null;
    let armado = false;
    let temporizador = 0;
    let accion = null;
    boton.addEventListener('click', () => accion && accion());
    const invocarSin = (cmd) => invoke(cmd).catch((e) => console.warn('paneles: ' + cmd, e));

    function pintar(m) {
      if (!m || !api.alive) return;
      ultimo = m;
      raiz.setAttribute('data-estado', m.estado);
      barra.hidden = m.estado !== 'bajando';
      interior.style.width = (Number(m.fraccion) * 100).toFixed(1) + '%';
      boton.hidden = false;
      boton.className = 'qbtn';
      if (m.estado === 'bajando') {
        texto.textContent = `Bajando: ${Math.floor(Number(m.fraccion) * 100)} % de ${m.mb} MB`;
        boton.textContent = 'Cancelar';
        accion = () => invocarSin('modelos_cancelar');
      } else if (m.estado === 'listo') {
        texto.textContent = `En tu equipo (${m.mb} MB). Funciona sin conexión.`;
        boton.hidden = !quitar;
        boton.className = 'qbtn danger';
        boton.textContent = armado ? 'Pulsa otra vez para quitarlo' : 'Quitar';
        accion = () => {
          if (armado) {
            armado = false;
            clearTimeout(temporizador);
            invocarSin('modelos_borrar');
            return;
          }
          armado = true;
          boton.textContent = 'Pulsa otra vez para quitarlo';
          clearTimeout(temporizador);
          temporizador = setTimeout(() => {
            armado = false;
            pintar(ultimo);
          }, 3000);
        };
      } else if (m.estado === 'error') {
        texto.textContent = `No se pudo bajar (${m.error}). Lo ya bajado se guarda: puedes seguir.`;
        boton.className = 'qbtn accent';
        boton.textContent = 'Reintentar';
        accion = () => invocarSin('modelos_descargar');
      } else {
        texto.textContent = `${m.mb} MB que se bajan una vez. Después, sin conexión.`;
        boton.className = 'qbtn accent';
        boton.textContent = Number(m.fraccion) > 0 ? 'Seguir descarga' : 'Descargar';
        accion = () => invocarSin('modelos_descargar');
      }
      if (alCambiar) alCambiar(m);
    }

    invoke('modelos_estado').then(pintar, () => {});
    let dejar = null;
    listen('modelos', (e) => pintar(e.payload)).then((f) => {
      if (api.alive) dejar = f;
      else f();
    });
    api.cleanup(() => {
      clearTimeout(temporizador);
      if (dejar) dejar();
    });
    return raiz;
  },

  async run(cmd, args, okMsg) {
    try {
      const r = await invoke(cmd, args);
      if (okMsg) Q.toast(okMsg);
      return r;
    } catch (e) {
      console.warn('paneles: ' + cmd + ' falló', e);
      Q.toast('No se pudo hacer.');
      window.Isla?.kuvo?.gesto('ups').catch(() => {});
      throw e;
    }
  },
};
