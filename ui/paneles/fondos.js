// The wallpapers panel: the recent wallpapers or the user's folder as a strip whose centre card is
// large and whose others shrink into slices; it glides with the wheel or the arrows, wraps around
// from three pictures, and the centre card becomes the wallpaper when pressed.
'use strict';

// Thumbnails by picture path for the life of the page; null while asked or when there is none.
const THUMBS = new Map();

const WP = Object.freeze({
  CARD_W: 330, CARD_H: 186, SLICE_W: 128, SLICE_H: 72, SPACE: 10, GLIDE_MS: 260, STEP_PAUSE: 90, EDGE_HOLD: 350, LOOP_FROM: 3,
});

// A card's box from its offset to the centre and the stage's centre x: full size at 0, a slice from
// 1 on, blended along the smoothstep curve in between.
function cardRect(offset, centro) {
  const d = Math.abs(offset);
  const s = Math.min(d, 1);
  const t = s * s * (3 - 2 * s);
  const width = WP.CARD_W + (WP.SLICE_W - WP.CARD_W) * t;
  const height = WP.CARD_H + (WP.SLICE_H - WP.CARD_H) * t;
  let x = (WP.CARD_W / 2 + WP.SPACE + WP.SLICE_W / 2) * t + Math.max(0, d - 1) * (WP.SLICE_W + WP.SPACE);
  if (offset < 0) x = -x;
  return { left: centro + x - width / 2, top: (WP.CARD_H - height) / 2 + 2, width, height };
}

{
  const CLAVE = 'quick.wall';
  const igual = (a, b) => typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
  const texto = (v) => (typeof v === 'string' ? v : '');
  const gesto = (nombre) => {
    try {
      Isla.kuvo.gesto(nombre).catch(() => {});
    } catch {
      // no character: nothing plays
    }
  };

  function fuenteGuardada() {
    try {
      return localStorage.getItem(CLAVE) === 'folder' ? 'folder' : 'recent';
    } catch {
      return 'recent';
    }
  }

  Paneles.paginas.wallpaper = {
    mount(body, api) {
      const s = {
        source: fuenteGuardada(), paths: [], current: '', folder: '', folderName: '', index: 0, pos: 0, glide: 0,
        hover: -1, applying: '', lastStep: 0, lastMove: 0, cards: new Map(), carga: 0,
      };
      const head = h('div', { class: 'wp-head' });
      const stage = h('div', { class: 'wp-stage', 'data-wheel': '' });
      body.append(h('div', { class: 'wp' }, head, stage));

      const n = () => s.paths.length;
      const vuelve = () => n() >= WP.LOOP_FROM;
      const desplazamiento = (i) => {
        let d = i - s.pos;
        if (vuelve()) {
          const k = n();
          d = (((d % k) + 1.5 * k) % k) - k / 2;
        }
        return d;
      };
      const avisar = (mensaje, ms) => { if (api.alive) Q.toast(mensaje, ms); };

      function pintarCabeza() {
        const chip = (valor, textoChip, titulo) => h('button', {
          type: 'button', class: 'qchip' + (s.source === valor ? ' on' : ''), text: textoChip, title: titulo,
          onclick: () => { if (s.source !== valor) cambiarFuente(valor); },
        });
        let cuenta = '';
        if (n() > 0) {
          cuenta = Q.plural(n(), 'imagen', 'imágenes');
          if (s.source === 'folder' && s.folderName) cuenta += ' · ' + s.folderName;
        }
        head.replaceChildren(
          h('div', { class: 'wp-chips' }, chip('recent', 'Recientes'), chip('folder', 'Mi carpeta', s.folder || null)),
          h('span', { class: 'wp-count', text: cuenta }),
          h('button', { type: 'button', class: 'qchip', text: 'Imagen del día', title: 'La foto del día de Bing', onclick: bing }),
          ...(s.source === 'folder'
            ? [h('button', { type: 'button', class: 'qround', title: 'Abrir la carpeta', onclick: abrirCarpeta }, Q.icon('folderOpen', 17))]
            : []),
          h('button', { type: 'button', class: 'qround', title: 'Elegir otra carpeta', onclick: elegirCarpeta }, Q.icon('folder', 17)));
      }

      function pintarVacio() {
        const contenido = s.source === 'folder'
          ? [h('b', { text: 'No hay imágenes en esta carpeta' }), h('small', { text: s.folder }),
            h('div', { class: 'wp-empty-botones' },
              h('button', { type: 'button', class: 'qbtn accent', text: 'Elegir carpeta', onclick: elegirCarpeta }),
              h('button', { type: 'button', class: 'qbtn', text: 'Abrir carpeta', onclick: abrirCarpeta }))]
          : [h('b', { text: 'Aún no hay fondos recientes' }), h('small', { text: 'Elige uno de tu carpeta y aparecerá aquí.' }),
            h('div', { class: 'wp-empty-botones' },
              h('button', { type: 'button', class: 'qbtn', text: 'Ver mi carpeta', onclick: () => cambiarFuente('folder') }))];
        stage.replaceChildren(h('div', { class: 'wp-empty' }, ...contenido));
      }

      function miniatura(ruta) {
        if (THUMBS.has(ruta)) return;
        THUMBS.set(ruta, null);
        invoke('wall_thumb', { path: ruta }).then((url) => {
          THUMBS.set(ruta, typeof url === 'string' && url.startsWith('data:image/') ? url : null);
          if (api.alive) pintar();
        }, () => {});
      }

      function tarjeta(i) {
        const c = h('div', { class: 'wp-card' });
        c.addEventListener('click', () => {
          if (i === s.index) aplicar(i);
          else elegir(i, true);
        });
        c.addEventListener('dblclick', () => {
          if (i === s.index) return;
          elegir(i, true);
          aplicar(i);
        });
        c.addEventListener('pointerenter', () => {
          s.hover = i;
          pintar();
        });
        c.addEventListener('pointerleave', () => {
          if (s.hover !== i) return;
          s.hover = -1;
          pintar();
        });
        return c;
      }

      function pintar() {
        if (n() === 0) return;
        const ancho = stage.clientWidth;
        const centro = ancho ? ancho / 2 : 502;
        const anchoEscena = ancho || 1004;
        const vistas = new Set();
        for (let i = 0; i < n(); i++) {
          const off = desplazamiento(i);
          const d = Math.abs(off);
          if (d > 9) continue;
          vistas.add(i);
          const ruta = s.paths[i];
          let c = s.cards.get(i);
          if (!c) {
            c = tarjeta(i);
            s.cards.set(i, c);
          }
          if (c.parentNode !== stage) stage.append(c);
          if (d <= 7) miniatura(ruta);
          const url = THUMBS.get(ruta);
          // Decoded beside the frames, not in them: with the thumbnails already known, a reopened strip
          // would otherwise decode fifteen pictures before its first frame.
          if (url && !c.querySelector('img')) c.prepend(h('img', { src: url, alt: '', draggable: 'false', decoding: 'async' }));
          const r = cardRect(off, centro);
          const fuera = Math.max(0, r.left + r.width - (anchoEscena - 8), 8 - r.left);
          const opacidad = (1 - 0.22 * Math.min(d, 1) - 0.11 * Math.max(0, d - 1)) * Math.max(0, 1 - (1.4 * fuera) / r.width);
          const st = c.style;
          st.left = r.left + 'px';
          st.top = r.top + 'px';
          st.width = r.width + 'px';
          st.height = r.height + 'px';
          st.opacity = String(opacidad);
          st.zIndex = String(100 - Math.round(d * 10));
          st.setProperty('--dim-a', d > 0.5 && s.hover !== i ? '0.27' : '0');
          st.pointerEvents = opacidad < 0.05 ? 'none' : '';
          c.classList.toggle('applying', igual(ruta, s.applying));
          const insignia = c.querySelector('.wp-badge');
          const actual = igual(ruta, s.current) && d < 0.5;
          if (actual && !insignia) c.append(h('span', { class: 'wp-badge', text: 'Actual' }));
          else if (!actual && insignia) insignia.remove();
        }
        for (const [i, c] of s.cards) {
          if (vistas.has(i)) continue;
          c.remove();
          s.cards.delete(i);
        }
      }

      function parar() {
        if (s.glide) cancelAnimationFrame(s.glide);
        s.glide = 0;
      }

      function elegir(i, animar) {
        if (n() === 0) return;
        const k = n();
        const indice = vuelve() ? ((i % k) + k) % k : Math.min(k - 1, Math.max(0, i));
        const destino = vuelve() ? s.pos + desplazamiento(indice) : indice;
        s.index = indice;
        parar();
        if (!animar) {
          s.pos = indice;
          pintar();
          return;
        }
        const desde = s.pos;
        const t0 = performance.now();
        const cuadro = (ahora) => {
          const t = Math.min(1, (ahora - t0) / WP.GLIDE_MS);
          if (t >= 1) {
            s.glide = 0;
            s.pos = indice;
            pintar();
            return;
          }
          s.pos = desde + (destino - desde) * (1 - (1 - t) ** 3);
          pintar();
          s.glide = requestAnimationFrame(cuadro);
        };
        s.glide = requestAnimationFrame(cuadro);
      }

      // True when the event is kept by the strip.
      function paso(dir) {
        const ahora = Date.now();
        const puede = n() > 0 && (vuelve() || (dir > 0 && s.index < n() - 1) || (dir < 0 && s.index > 0));
        if (puede) {
          s.lastMove = ahora;
          if (ahora - s.lastStep >= WP.STEP_PAUSE) {
            s.lastStep = ahora;
            elegir(s.index + dir, true);
          }
          return true;
        }
        if (ahora - s.lastMove < WP.EDGE_HOLD) {
          s.lastMove = ahora;
          return true;
        }
        return false;
      }

      async function aplicar(i) {
        const ruta = s.paths[i];
        if (!ruta || igual(ruta, s.current)) return;
        s.applying = ruta;
        pintar();
        try {
          await invoke('wall_apply', { path: ruta });
          s.current = ruta;
          avisar('Fondo cambiado');
          if (api.alive) gesto('listo');
        } catch (e) {
          console.warn('fondos: wall_apply', e);
          avisar('No pude cambiar el fondo.');
        }
        s.applying = '';
        if (api.alive) pintar();
      }

      async function cargar() {
        const mia = ++s.carga;
        let r;
        try {
          r = await invoke('wall_list', { source: s.source });
        } catch (e) {
          console.warn('fondos: wall_list', e);
          if (mia === s.carga) avisar('No pude cargar los fondos.');
          return;
        }
        if (!api.alive || mia !== s.carga) return;
        const items = Array.isArray(r?.items) ? r.items.filter((p) => typeof p === 'string') : [];
        s.paths = items;
        s.current = texto(r?.current);
        s.folder = texto(r?.folder);
        s.folderName = texto(r?.folder_name);
        parar();
        s.index = 0;
        s.pos = 0;
        s.hover = -1;
        pintarCabeza();
        stage.replaceChildren();
        s.cards.clear();
        if (n() === 0) {
          pintarVacio();
          return;
        }
        const k = s.current ? s.paths.findIndex((p) => igual(p, s.current)) : -1;
        elegir(k >= 0 ? k : 0, false);
      }

      function cambiarFuente(fuente) {
        s.source = fuente;
        try {
          localStorage.setItem(CLAVE, fuente);
        } catch {
          // not kept
        }
        pintarCabeza();
        cargar();
      }

      async function bing() {
        avisar('Descargando la imagen del día…', 6000);
        try {
          await invoke('wall_bing');
        } catch (e) {
          console.warn('fondos: wall_bing', e);
          avisar('No pude descargar la imagen del día.');
          return;
        }
        if (!api.alive) return;
        avisar('Fondo del día puesto');
        gesto('listo');
        if (s.source === 'recent') cargar();
      }

      async function elegirCarpeta() {
        api.hold(true);
        let carpeta = null;
        try {
          carpeta = await invoke('wall_pick_folder');
        } catch (e) {
          console.warn('fondos: wall_pick_folder', e);
          avisar('No pude abrir la carpeta.');
        }
        api.hold(false);
        invoke('isla_foco').catch(() => {});
        if (typeof carpeta === 'string' && carpeta && api.alive) cambiarFuente('folder');
      }

      function abrirCarpeta() {
        Isla.cerrarPanel();
        invoke('wall_open_folder').catch((e) => console.warn('fondos: wall_open_folder', e));
      }

      api.on(stage, 'wheel', (e) => {
        const delta = e.deltaY !== 0 ? e.deltaY : e.deltaX;
        if (delta === 0) return;
        if (paso(delta > 0 ? 1 : -1)) e.stopPropagation();
      }, { passive: true });
      api.on(document, 'keydown', (e) => {
        if (e.key === 'ArrowRight') paso(1);
        else if (e.key === 'ArrowLeft') paso(-1);
        else if (e.key === 'Enter') aplicar(s.index);
        else return;
        e.preventDefault();
      });
      api.on(window, 'resize', pintar);
      api.cleanup(parar);

      pintarCabeza();
      cargar();
    },
  };
}
