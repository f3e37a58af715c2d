// The apps panel, the island's launcher: one field that finds installed apps and files, opens the
// chosen one, shows a file in its folder, stars apps, or hands the typed text to the assistant (Tab).
// Before anything is typed it lists the favourite, recent and all apps.
'use strict';

{
  // "kind:id" → the item's icon as a data URL; undefined while asked, null when there is none. Kept
  // for the life of the island page: a key that is present is never asked again. Private to this
  // script, so that the icon table's global of the same name stays what every other script sees.
  const ICONS = new Map();

  const TAIL = { app: 'Aplicación', game: 'Juego', file: 'Archivo', folder: 'Carpeta' };
  const CON_ICONO = new Set(['app', 'file', 'folder']);
  const LOTE = 24;
  const LRM = '\u200E';

  const texto = (v) => (typeof v === 'string' ? v : '');
  const clave = (it) => `${it.kind}:${it.id}`;

  function gesto(nombre) {
    try {
      Isla.kuvo.gesto(nombre).catch(() => {});
    } catch {
      // no character: nothing plays
    }
  }

  let estrella = null;
  const iconoEstrella = () => (estrella ??= Q.icon('star', 17)).cloneNode(true);

  function letra(titulo) {
    const primera = [...texto(titulo)][0];
    return primera ? primera.toUpperCase() : '?';
  }

  function imagen(url) {
    return h('img', { src: url, alt: '', draggable: 'false' });
  }

  Paneles.paginas.apps = {
    mount(body, api) {
      const st = { rows: [], sel: -1, seq: 0, home: null, last: [], files: [], filesFor: null, pending: [] };
      let items = [];
      let filas = [];
      let marcada = -1;
      let tIconos = 0;
      let tArchivos = 0;
      api.cleanup(() => {
        clearTimeout(tIconos);
        clearTimeout(tArchivos);
      });

      const campo = h('input', { type: 'text', class: 'qinput', placeholder: 'Busca apps y archivos…', spellcheck: 'false', autocomplete: 'off' });
      const pista = h('div', { class: 'ap-hint' });
      const lista = h('div', { class: 'ap-list qscroll' });
      body.append(h('div', { class: 'ap-search' }, Q.icon('search', 20), campo, pista), lista);

      const observador = Q.lazy(lista, (fila) => {
        const it = items[Number(fila.dataset.i)];
        if (!it || !CON_ICONO.has(it.kind)) return;
        const k = clave(it);
        if (ICONS.has(k) || st.pending.some((p) => clave(p) === k)) return;
        st.pending.push({ kind: it.kind, id: it.id });
        clearTimeout(tIconos);
        tIconos = setTimeout(vaciarIconos, 30);
      });
      api.cleanup(() => observador.disconnect());

      const consulta = () => campo.value.trim();

      function pintarPista() {
        if (campo.value !== '') {
          pista.replaceChildren(h('span', { class: 'ap-soul' }, h('img', { src: 'kuvo/icono.png', alt: '' })),
            'Preguntar a Kuvo', Q.kbd('Tab'));
        } else {
          pista.replaceChildren(Q.kbd(Q.hotkey('apps')));
        }
      }

      // ---------- lists ----------

      async function refrescar(mantener) {
        const n = ++st.seq;
        const q = consulta();
        if (!q) {
          let r;
          try {
            r = await invoke('apps_home');
          } catch (e) {
            console.warn('apps: apps_home', e);
            return;
          }
          if (n !== st.seq || !api.alive) return;
          st.home = r && typeof r === 'object' ? r : { starred: [], recent: [], all: [] };
          if (!mantener) st.sel = 0;
          construir([]);
          return;
        }
        let r;
        try {
          r = await invoke('apps_search', { query: q });
        } catch (e) {
          console.warn('apps: apps_search', e);
          return;
        }
        if (n !== st.seq || !api.alive) return;
        st.last = Array.isArray(r?.items) ? r.items : [];
        if (!mantener) st.sel = 0;
        construir(st.last);
      }

      function buscarArchivos() {
        clearTimeout(tArchivos);
        const q = consulta();
        if (q.length < 2) return;
        tArchivos = setTimeout(async () => {
          let r;
          try {
            r = await invoke('files_search', { query: q });
          } catch (e) {
            console.warn('apps: files_search', e);
            r = null;
          }
          if (!api.alive || consulta() !== q) return;
          st.files = Array.isArray(r?.items) ? r.items : [];
          st.filesFor = q;
          if (st.files.length) construir(st.last);
        }, 220);
      }

      const grupo = (filas, titulo, lista) => {
        if (!Array.isArray(lista) || !lista.length) return;
        if (titulo) filas.push({ head: titulo });
        for (const item of lista) if (item && typeof item === 'object') filas.push({ item });
      };

      function construir(resultados) {
        const q = consulta();
        const rows = [];
        if (!q) {
          if (!st.home) return;
          grupo(rows, 'Favoritas', st.home.starred);
          grupo(rows, 'Recientes', st.home.recent);
          grupo(rows, 'Aplicaciones', st.home.all);
        } else {
          const archivos = st.filesFor === q ? st.files : [];
          if (archivos.length) {
            grupo(rows, 'Resultados', resultados);
            grupo(rows, 'Archivos', archivos);
          } else {
            grupo(rows, null, resultados);
          }
          rows.push({ item: { kind: 'ask', title: q, id: 'ask' } });
        }
        st.rows = rows;
        dibujar();
      }

      // ---------- drawing ----------

      function fila(it, i) {
        const ask = it.kind === 'ask';
        const url = ask ? null : ICONS.get(clave(it));
        const ico = ask
          ? h('div', { class: 'ap-ico kuvo' }, h('img', { src: 'kuvo/icono.png', alt: '' }))
          : h('div', { class: url ? 'ap-ico has-img' : 'ap-ico' }, url ? imagen(url) : letra(it.title));
        const esArchivo = it.kind === 'file' || it.kind === 'folder';
        const nombre = h('div', { class: 'ap-name' },
          h('b', { text: ask ? `Preguntar a Kuvo «${texto(it.title)}»` : texto(it.title) }),
          // Written right to left so that the end of the path shows; the marks keep its ends in place.
          esArchivo ? h('small', { text: LRM + texto(it.sub) + LRM }) : null);
        const esApp = it.kind === 'app';
        const star = h('button', {
          type: 'button', class: `ap-star${esApp && it.starred ? ' on' : ''}${esApp ? '' : ' none'}`,
          title: esApp && it.starred ? 'Quitar de favoritas' : 'Favorita',
        }, h('span', {}, iconoEstrella()));
        const el = h('div', { class: 'ap-row', 'data-i': i }, ico, nombre, h('div', { class: 'ap-tail', text: cola(it, false) }), star);
        el.addEventListener('click', () => {
          st.sel = i;
          marcar(false);
          abrir(it);
        });
        el.addEventListener('mousemove', () => {
          if (st.sel === i) return;
          st.sel = i;
          marcar(false);
        });
        star.addEventListener('click', (e) => {
          e.stopPropagation();
          if (esApp) destacar(it);
        });
        if (!ask && !url) observador.observe(el);
        return el;
      }

      function dibujar() {
        observador.disconnect();
        items = [];
        filas = [];
        marcada = -1;
        const frag = document.createDocumentFragment();
        for (const r of st.rows) {
          if (r.head) {
            frag.append(h('div', { class: 'ap-head', text: r.head }));
            continue;
          }
          const el = fila(r.item, items.length);
          items.push(r.item);
          filas.push(el);
          frag.append(el);
        }
        if (!items.length) frag.append(h('div', { class: 'qempty', text: 'Tus apps aparecen aquí en un momento.' }));
        lista.replaceChildren(frag);
        st.sel = items.length ? Math.min(Math.max(st.sel, 0), items.length - 1) : -1;
        marcar(true);
        pintarPista();
      }

      function cola(it, elegida) {
        if (it.kind === 'ask') return elegida ? '↵ Preguntar' : 'Pregunta';
        if (elegida) return '↵ Abrir';
        if (it.kind === 'app') return it.game === true ? TAIL.game : TAIL.app;
        return TAIL[it.kind] ?? '';
      }

      // Only the row that was chosen and the one chosen now change.
      function marcar(desplazar) {
        for (const i of new Set([marcada, st.sel])) {
          const el = filas[i];
          if (!el) continue;
          const elegida = i === st.sel;
          el.classList.toggle('sel', elegida);
          el.children[2].textContent = cola(items[i], elegida);
        }
        marcada = st.sel;
        if (desplazar) filas[st.sel]?.scrollIntoView({ block: 'nearest' });
      }

      // ---------- icons ----------

      async function vaciarIconos() {
        tIconos = 0;
        const lote = st.pending.splice(0, LOTE);
        if (!lote.length) return;
        for (const p of lote) ICONS.set(clave(p), undefined);
        try {
          const r = await invoke('app_icons', { items: lote });
          if (r && typeof r === 'object') {
            for (const [k, v] of Object.entries(r)) ICONS.set(k, typeof v === 'string' && v.startsWith('data:image/') ? v : null);
          }
        } catch (e) {
          console.warn('apps: app_icons', e);
          for (const p of lote) ICONS.set(clave(p), null);
        }
        if (!api.alive) return;
        filas.forEach((el, i) => {
          const it = items[i];
          if (it.kind === 'ask') return;
          const url = ICONS.get(clave(it));
          const ico = el.firstElementChild;
          if (!url || ico.classList.contains('has-img')) return;
          ico.classList.add('has-img');
          ico.replaceChildren(imagen(url));
        });
        if (st.pending.length) vaciarIconos();
      }

      // ---------- actions ----------

      function preguntar() {
        const t = consulta();
        if (!t) return;
        Isla.cerrarPanel();
        Isla.preguntar(t);
      }

      function abrir(it) {
        if (it.kind === 'ask') {
          preguntar();
          return;
        }
        Isla.cerrarPanel();
        invoke('launcher_open', { kind: it.kind, id: it.id, nombre: texto(it.title) }).catch((e) => {
          console.warn('apps: launcher_open', e);
          gesto('ups');
        });
      }

      function mostrarEnCarpeta(it) {
        Isla.cerrarPanel();
        invoke('launcher_open', { kind: 'reveal', id: it.id }).catch((e) => {
          console.warn('apps: launcher_open', e);
          gesto('ups');
        });
      }

      async function destacar(it) {
        let r;
        try {
          r = await Q.run('app_star', { id: it.id });
        } catch {
          return;
        }
        if (!api.alive) return;
        it.starred = r === true;
        refrescar(true);
      }

      // ---------- keys ----------

      api.on(campo, 'keydown', (e) => {
        if (e.isComposing) return;
        const n = items.length;
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          if (n) {
            st.sel = (st.sel + (e.key === 'ArrowDown' ? 1 : -1) + n) % n;
            marcar(true);
          }
        } else if (e.key === 'PageDown' || e.key === 'PageUp') {
          if (n) {
            st.sel = Math.min(Math.max(st.sel + (e.key === 'PageDown' ? 8 : -8), 0), n - 1);
            marcar(true);
          }
        } else if (e.key === 'Tab') {
          preguntar();
        } else if (e.key === 'Enter') {
          const it = st.sel >= 0 ? items[st.sel] : null;
          if (it && (e.ctrlKey || e.metaKey) && (it.kind === 'file' || it.kind === 'folder')) mostrarEnCarpeta(it);
          else if (it) abrir(it);
        } else {
          return;
        }
        e.preventDefault();
      });

      api.on(campo, 'input', () => {
        pintarPista();
        refrescar(false);
        buscarArchivos();
      });

      api.escape = () => {
        if (campo.value === '') return false;
        campo.value = '';
        clearTimeout(tArchivos);
        pintarPista();
        refrescar(false);
        return true;
      };

      pintarPista();
      refrescar(false);
      api.later(40, () => campo.focus({ preventScroll: true }));
    },
  };
}
