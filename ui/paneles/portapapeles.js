// The clipboard panel: the history kept by the native side, by kind, searchable, with a preview and
// keys to paste, copy, pin or delete one or several entries, and the history's settings. Loaded after
// the panel framework; the notes panel borrows its cb-* look.
'use strict';

{
  // Entry id → thumbnail data URL; null while asked or when there is none. Kept for the life of the
  // island page, so a picture is asked for once however often the panel opens. Private to this
  // script: the wallpapers panel keeps a map of the same name.
  const THUMBS = new Map();

  const KINDS = [['all', 'Todo'], ['text', 'Texto'], ['image', 'Imágenes'], ['link', 'Enlaces']];
  const KIND_NAME = { text: 'Texto', code: 'Código', link: 'Enlace', image: 'Imagen' };
  const KEEP = [[0, 'Cada reinicio'], [7, '7 días'], [14, '14 días'], [21, '21 días'], [30, '30 días']];
  const PRIMERAS = 40;
  const TANDA = 150;
  const ICONO_TIPO = { image: 'image', link: 'link', code: 'code' };
  const ATAJOS_CB = [
    ['↑ ↓', 'Moverse por la lista'], ['Mayús ↑↓', 'Elegir varios seguidos'], ['Ctrl clic', 'Elegir varios sueltos'],
    ['Ctrl A', 'Elegir todo'], ['Tab', 'Cambiar de filtro'], ['Esc', 'Borrar la búsqueda o cerrar'],
  ];

  // Row icons are cloned from one drawing per name: a thousand rows would otherwise parse a thousand SVGs.
  const dibujos = new Map();
  function iconoFila(nombre, tam, clase) {
    const clave = `${nombre}/${tam}/${clase ?? ''}`;
    let d = dibujos.get(clave);
    if (!d) dibujos.set(clave, d = Q.icon(nombre, tam, clase));
    return d.cloneNode(true);
  }

  const texto = (v) => (typeof v === 'string' ? v : '');

  // Day headings, worked out once per day shown rather than once per row; forgotten when the day turns.
  const secciones = new Map();
  let hoySecciones = '';
  function seccion(creado) {
    const hoy = new Date().toDateString();
    if (hoy !== hoySecciones) {
      secciones.clear();
      hoySecciones = hoy;
    }
    const dia = texto(creado).slice(0, 10);
    let s = secciones.get(dia);
    if (s === undefined) secciones.set(dia, s = Q.section(creado));
    return s;
  }
  const mayuscula = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);

  function titulo(e) {
    if (e.kind === 'image') return `Imagen · ${e.w}×${e.h}`;
    return texto(e.text).replace(/\s+/g, ' ').trim() || '(vacío)';
  }

  function gesto(nombre) {
    try {
      Isla.kuvo.gesto(nombre).catch(() => {});
    } catch {
      // no character: nothing plays
    }
  }

  // Size of a text as the preview tells it; characters in UTF-16 units, as the field counts them.
  function tamanoTexto(t) {
    const limpio = t.trim();
    const palabras = limpio ? limpio.split(/\s+/).length : 0;
    let lineas = 1;
    for (let i = t.indexOf('\n'); i !== -1; i = t.indexOf('\n', i + 1)) lineas++;
    let s = `${Q.plural(t.length, 'carácter', 'caracteres')} · ${Q.plural(palabras, 'palabra', 'palabras')}`;
    if (lineas > 1) s += ` · ${lineas.toLocaleString('es-ES')} líneas`;
    return s;
  }

  Paneles.paginas.clipboard = {
    mount(body, api) {
      const st = {
        all: [], shown: [], sel: 0, marks: new Set(), anchor: 0, kind: 'all', keep: 30, history: true,
        full: new Map(), sig: '',
      };
      let minusculas = new Map();
      let filas = [];
      const pidiendoTexto = new Set();
      let tDecir = 0;
      api.cleanup(() => clearTimeout(tDecir));

      const campo = h('input', { type: 'text', class: 'qinput', placeholder: 'Busca en lo que copiaste…', spellcheck: 'false', autocomplete: 'off' });
      const chips = h('div', { class: 'cb-chips' });
      const ajustes = h('button', { type: 'button', class: 'qround', title: 'Ajustes del historial' }, Q.icon('gear', 18));
      const lista = h('div', { class: 'cb-list qscroll' });
      const vista = h('div', { class: 'cb-preview' });
      const teclas = h('div', { class: 'cb-keys' });
      body.append(h('div', { class: 'cb' },
        h('div', { class: 'cb-top' }, h('label', { class: 'cb-search' }, Q.icon('search', 18), campo), chips, ajustes),
        h('div', { class: 'cb-body' }, lista, vista),
        h('div', { class: 'cb-foot' }, teclas, Q.atajos(ATAJOS_CB))));

      const observador = Q.lazy(lista, (fila) => pedirMiniatura(Number(fila.dataset.id)));
      api.cleanup(() => observador.disconnect());

      const actual = () => (st.shown.length ? st.shown[st.sel] : null);
      function seleccion() {
        if (st.marks.size === 0) {
          const a = actual();
          return a ? [a] : [];
        }
        return st.shown.filter((e) => st.marks.has(e.id));
      }

      // ---------- loading and filtering ----------

      async function cargar(mantener) {
        let r;
        try {
          r = await invoke('clip_list');
        } catch (e) {
          console.warn('portapapeles: clip_list', e);
          return;
        }
        if (!api.alive || !r || typeof r !== 'object') return;
        const items = Array.isArray(r.items) ? r.items : [];
        const history = r.history !== false;
        let sig = '';
        for (const e of items) sig += `${e.id}:${e.created}:${e.pinned}|`;
        sig += history;
        if (mantener && sig === st.sig) return;
        st.sig = sig;
        st.all = items;
        hechas = new Map();
        minusculas = new Map(items.map((e) => [e.id, texto(e.text).toLowerCase()]));
        if (Number.isFinite(r.keep)) st.keep = r.keep;
        st.history = history;
        filtrar(!mantener);
      }

      function pasa(e, busca) {
        if (st.kind === 'text' && e.kind !== 'text' && e.kind !== 'code') return false;
        if ((st.kind === 'image' || st.kind === 'link') && e.kind !== st.kind) return false;
        if (!busca) return true;
        if (e.kind === 'image') return 'imagen'.includes(busca) || busca.includes('imagen');
        return (minusculas.get(e.id) ?? '').includes(busca);
      }

      function filtrar(reiniciar) {
        const busca = campo.value.trim().toLowerCase();
        const antes = actual()?.id;
        st.shown = st.all.filter((e) => pasa(e, busca));
        if (reiniciar) st.sel = 0;
        else st.sel = Math.max(0, st.shown.findIndex((e) => e.id === antes));
        if (reiniciar) st.anchor = 0;
        const visibles = new Set(st.shown.map((e) => e.id));
        for (const id of st.marks) if (!visibles.has(id)) st.marks.delete(id);
        campo.placeholder = 'Busca en ' + Q.plural(st.all.length, 'elemento', 'elementos') + '…';
        pintarChips();
        pintarLista();
      }

      function pintarChips() {
        chips.replaceChildren(...KINDS.map(([id, etiqueta]) => h('button', {
          type: 'button', class: id === st.kind ? 'qchip on' : 'qchip', 'data-kind': id, text: etiqueta,
          onclick: () => {
            st.kind = id;
            filtrar(true);
            campo.focus();
          },
        })));
      }

      function cambiarFiltro(paso) {
        const i = KINDS.findIndex(([id]) => id === st.kind);
        st.kind = KINDS[(i + paso + KINDS.length) % KINDS.length][0];
        filtrar(true);
      }

      // ---------- the list ----------

      function miniatura(url) {
        return h('img', { src: url, alt: '', draggable: 'false' });
      }

      // Rows are built once per load and reused by every filter and search until the next load.
      let hechas = new Map();
      let posicion = new Map();
      let conClase = [];

      function crearFila(e) {
        const url = e.kind === 'image' ? THUMBS.get(e.id) : null;
        const thumb = h('div', { class: 'cb-thumb' }, url ? miniatura(url) : iconoFila(ICONO_TIPO[e.kind] ?? 'text', 16));
        const fila = h('div', { class: 'cb-row', 'data-id': e.id }, thumb, h('div', { class: 'cb-title', text: titulo(e) }),
          e.pinned ? iconoFila('pin', 14, 'cb-pin') : h('span', { class: 'cb-ago', text: Q.ago(e.created) }));
        fila.addEventListener('mousedown', (ev) => {
          const i = posicion.get(e.id);
          if (i !== undefined) pulsar(ev, i);
        });
        fila.addEventListener('dblclick', () => {
          const i = posicion.get(e.id);
          if (i === undefined) return;
          hacerActual(i);
          pegar();
        });
        hechas.set(e.id, fila);
        return fila;
      }

      // The first rows are drawn at once and the rest a batch per task, so that a long history shows
      // its first frame quickly; every row is drawn within a few frames.
      let hastaFila = 0;
      let ultimoGrupo = null;
      let tResto = 0;
      api.cleanup(() => clearTimeout(tResto));

      function pintarLista() {
        observador.disconnect();
        clearTimeout(tResto);
        for (const f of conClase) f.classList.remove('sel', 'mark');
        conClase = [];
        filas = new Array(st.shown.length);
        posicion = new Map();
        st.shown.forEach((e, i) => posicion.set(e.id, i));
        hastaFila = 0;
        ultimoGrupo = null;
        if (!st.history && st.all.length === 0) {
          lista.replaceChildren(h('div', { class: 'qempty' }, 'El historial está apagado.', h('br'),
            h('button', { type: 'button', class: 'qbtn accent cb-activar', text: 'Activarlo', onclick: activar })));
        } else if (st.shown.length === 0) {
          lista.replaceChildren(h('div', { class: 'qempty', text: st.all.length ? 'Nada coincide.' : 'Copia algo y aparecerá aquí.' }));
        } else {
          lista.replaceChildren();
        }
        anadirHasta(Math.max(PRIMERAS, st.sel + PRIMERAS));
        marcarFilas(true);
        mostrarVista();
        pintarTeclas();
      }

      function anadirHasta(n) {
        const fin = Math.min(n, st.shown.length);
        if (fin <= hastaFila) return;
        const frag = document.createDocumentFragment();
        for (let i = hastaFila; i < fin; i++) {
          const e = st.shown[i];
          const grupo = e.pinned ? 'Fijados' : seccion(e.created);
          if (grupo !== ultimoGrupo) {
            frag.append(h('div', { class: 'cb-head', text: grupo }));
            ultimoGrupo = grupo;
          }
          const fila = hechas.get(e.id) ?? crearFila(e);
          filas[i] = fila;
          if (i === st.sel) ponerClase(fila, 'sel');
          else if (st.marks.has(e.id)) ponerClase(fila, 'mark');
          if (e.kind === 'image' && !THUMBS.has(e.id)) observador.observe(fila);
          frag.append(fila);
        }
        hastaFila = fin;
        lista.append(frag);
        clearTimeout(tResto);
        if (hastaFila < st.shown.length) tResto = setTimeout(() => anadirHasta(hastaFila + TANDA), 0);
      }

      function ponerClase(fila, clase) {
        fila.classList.add(clase);
        conClase.push(fila);
      }

      function marcarFilas(desplazar) {
        if (st.sel >= hastaFila) anadirHasta(st.sel + PRIMERAS);
        for (const f of conClase) f.classList.remove('sel', 'mark');
        conClase = [];
        const actualEl = filas[st.sel];
        if (actualEl) ponerClase(actualEl, 'sel');
        for (const id of st.marks) {
          const i = posicion.get(id);
          if (i === undefined || i === st.sel || !filas[i]) continue;
          ponerClase(filas[i], 'mark');
        }
        if (desplazar) actualEl?.scrollIntoView({ block: 'nearest' });
      }

      function pedirMiniatura(id) {
        if (THUMBS.has(id)) return;
        THUMBS.set(id, null);
        invoke('clip_thumb', { id }).then((v) => v, () => null).then((v) => {
          const url = typeof v === 'string' && v.startsWith('data:image/') ? v : null;
          THUMBS.set(id, url);
          if (!api.alive || !url) return;
          hechas.get(id)?.firstElementChild.replaceChildren(miniatura(url));
          if (actual()?.id === id) mostrarVista();
        });
      }

      // ---------- choosing ----------

      function hacerActual(i, mantenerMarcas = false) {
        if (!st.shown.length) return;
        st.sel = Math.min(Math.max(i, 0), st.shown.length - 1);
        if (!mantenerMarcas) {
          st.marks.clear();
          st.anchor = st.sel;
        }
        marcarFilas(true);
        mostrarVista();
        pintarTeclas();
      }

      function marcarRango(desde, hasta) {
        st.marks.clear();
        const [a, b] = desde <= hasta ? [desde, hasta] : [hasta, desde];
        for (let k = a; k <= b; k++) st.marks.add(st.shown[k].id);
      }

      function pulsar(ev, i) {
        if (ev.button !== 0) return;
        if (ev.ctrlKey || ev.metaKey) {
          const a = actual();
          if (st.marks.size === 0 && a) st.marks.add(a.id);
          const id = st.shown[i].id;
          if (st.marks.has(id)) st.marks.delete(id);
          else st.marks.add(id);
          st.anchor = i;
          hacerActual(i, true);
        } else if (ev.shiftKey) {
          marcarRango(Math.min(st.anchor, st.shown.length - 1), i);
          hacerActual(i, true);
        } else {
          hacerActual(i);
        }
      }

      function mover(paso, extender) {
        if (!st.shown.length) return;
        const destino = Math.min(Math.max(st.sel + paso, 0), st.shown.length - 1);
        if (extender) {
          marcarRango(Math.min(st.anchor, st.shown.length - 1), destino);
          hacerActual(destino, true);
        } else {
          hacerActual(destino);
        }
      }

      // ---------- the preview ----------

      function mostrarVista() {
        const e = actual();
        if (!e) {
          vista.replaceChildren(h('div', { class: 'cb-content qempty', text: 'Elige algo para verlo aquí.' }));
          return;
        }
        let contenido;
        let tamano;
        if (e.kind === 'image') {
          const url = THUMBS.get(e.id);
          contenido = h('div', { class: 'cb-content img' }, url ? miniatura(url) : Q.icon('image', 40));
          if (!THUMBS.has(e.id)) pedirMiniatura(e.id);
          tamano = `${e.w} × ${e.h} px`;
        } else {
          const t = st.full.has(e.id) ? st.full.get(e.id) : texto(e.text);
          if (e.long && !st.full.has(e.id)) pedirTexto(e.id);
          contenido = h('div', { class: e.kind === 'code' ? 'cb-content qscroll code' : 'cb-content qscroll', text: t });
          tamano = tamanoTexto(t);
        }
        const tipo = (KIND_NAME[e.kind] ?? KIND_NAME.text) + (e.pinned ? ' · fijado' : '');
        const copiado = mayuscula(Q.section(e.created)) + ', ' + Q.time(e.created);
        vista.replaceChildren(contenido, h('div', { class: 'cb-meta' },
          h('span', { text: 'Tipo' }), h('span', { text: tipo }),
          h('span', { text: 'Tamaño' }), h('span', { text: tamano }),
          h('span', { text: 'Copiado' }), h('span', { text: copiado })));
      }

      function pedirTexto(id) {
        if (pidiendoTexto.has(id)) return;
        pidiendoTexto.add(id);
        invoke('clip_full', { id }).then((t) => {
          if (!api.alive || typeof t !== 'string') return;
          st.full.set(id, t);
          if (actual()?.id === id) mostrarVista();
        }, (err) => console.warn('portapapeles: clip_full', err));
      }

      // ---------- keys at the foot ----------

      function pintarTeclas() {
        if (tDecir) return;
        const sel = seleccion();
        const fijados = sel.length > 0 && sel.every((e) => e.pinned);
        const boton = (tecla, palabra, accion) => h('button', { type: 'button', onclick: accion }, Q.kbd(tecla), palabra);
        teclas.replaceChildren(
          boton('↵', sel.length > 1 ? `Pegar ${sel.length}` : 'Pegar', pegar),
          boton('Ctrl C', 'Copiar', copiar),
          boton('Ctrl P', fijados ? 'Soltar' : 'Fijar', fijar),
          boton('Supr', 'Borrar', borrar));
      }

      function decir(palabras) {
        clearTimeout(tDecir);
        teclas.replaceChildren(h('span', { class: 'cb-say', text: palabras }));
        tDecir = setTimeout(() => {
          tDecir = 0;
          if (api.alive) pintarTeclas();
        }, 1600);
      }

      const conCuenta = (palabra, n) => (n > 1 ? `${palabra} ${n}` : palabra);

      // ---------- actions ----------

      function pegar() {
        const ids = seleccion().map((e) => e.id);
        if (!ids.length) return;
        Isla.cerrarPanel();
        invoke('clip_paste', { ids }).catch((e) => {
          console.warn('portapapeles: clip_paste', e);
          gesto('ups');
        });
      }

      async function copiar() {
        const ids = seleccion().map((e) => e.id);
        if (!ids.length) return;
        try {
          await invoke('clip_copy', { ids });
        } catch (e) {
          console.warn('portapapeles: clip_copy', e);
          if (api.alive) decir('No se pudo copiar');
          return;
        }
        if (api.alive) decir('Copiado');
      }

      async function fijar() {
        const sel = seleccion();
        if (!sel.length) return;
        const pin = !sel.every((e) => e.pinned);
        try {
          await Q.run('clip_pin', { ids: sel.map((e) => e.id), pin });
        } catch {
          return;
        }
        if (!api.alive) return;
        decir(conCuenta(pin ? 'Fijado' : 'Soltado', sel.length));
        st.marks.clear();
        marcarFilas(false);
        cargar(true);
      }

      async function borrar() {
        const ids = seleccion().map((e) => e.id);
        if (!ids.length) return;
        try {
          await Q.run('clip_remove', { ids });
        } catch {
          return;
        }
        if (!api.alive) return;
        decir(conCuenta('Borrado', ids.length));
        const fuera = new Set(ids);
        st.all = st.all.filter((e) => !fuera.has(e.id));
        st.marks.clear();
        filtrar(false);
      }

      async function activar() {
        try {
          await Q.run('clip_settings', { history: true });
        } catch {
          return;
        }
        if (!api.alive) return;
        st.history = true;
        decir('Historial activado');
        cargar(false);
      }

      // ---------- the settings bubble ----------

      function abrirAjustes() {
        const chipsKeep = h('div', { class: 'cb-card-chips' });
        const pintarKeep = () => chipsKeep.replaceChildren(...KEEP.map(([dias, etiqueta]) => h('button', {
          type: 'button', class: dias === st.keep ? 'qchip on' : 'qchip', text: etiqueta,
          onclick: async () => {
            try {
              await Q.run('clip_settings', { keep: dias });
            } catch {
              return;
            }
            if (!api.alive) return;
            st.keep = dias;
            pintarKeep();
            cargar(true);
          },
        })));
        pintarKeep();
        const interruptor = h('button', { type: 'button', class: st.history ? 'qswitch on' : 'qswitch', title: 'Guardar lo que copio', role: 'switch' });
        interruptor.addEventListener('click', async () => {
          const nuevo = !st.history;
          try {
            await Q.run('clip_settings', { history: nuevo });
          } catch {
            return;
          }
          if (!api.alive) return;
          st.history = nuevo;
          interruptor.classList.toggle('on', nuevo);
        });
        const vaciar = h('button', { type: 'button', class: 'qbtn danger', text: 'Borrar todo' });
        vaciar.addEventListener('click', async () => {
          try {
            await Q.run('clip_clear', {});
          } catch {
            return;
          }
          if (!api.alive) return;
          decir('Historial borrado');
          Q.cerrarBurbuja();
          cargar(false);
        });
        Q.burbuja(ajustes, h('div', { class: 'cb-card' },
          h('div', { class: 'qburbuja-cab' }, h('b', { text: 'Historial del portapapeles' })),
          h('p', { text: 'Se guarda solo en este equipo; las contraseñas nunca. Se borra solo después de:' }),
          chipsKeep,
          h('div', { class: 'cb-card-fila' }, h('span', { text: 'Guardar lo que copio' }), interruptor),
          h('div', { class: 'cb-card-fila' }, vaciar)));
      }
      api.on(ajustes, 'click', abrirAjustes);

      // ---------- keyboard ----------

      api.on(campo, 'input', () => filtrar(true));

      api.on(document, 'keydown', (e) => {
        if (Q.hayBurbuja() || e.isComposing) return;
        const enCampo = document.activeElement === campo;
        const ctrl = e.ctrlKey || e.metaKey;
        const tecla = e.key.length === 1 ? e.key.toLowerCase() : e.key;
        let hecho = true;
        if (tecla === 'ArrowDown' || tecla === 'ArrowUp') mover(tecla === 'ArrowDown' ? 1 : -1, e.shiftKey);
        else if (tecla === 'PageDown' || tecla === 'PageUp') mover(tecla === 'PageDown' ? 8 : -8, e.shiftKey);
        else if (tecla === 'Enter') pegar();
        else if (tecla === 'Tab') cambiarFiltro(e.shiftKey ? -1 : 1);
        else if (ctrl && tecla === 'c') {
          const enTexto = enCampo && campo.selectionStart !== campo.selectionEnd;
          if (enTexto || String(getSelection() ?? '') !== '') return;
          copiar();
        } else if (ctrl && tecla === 'p') fijar();
        else if (ctrl && tecla === 'a') {
          if (enCampo) return;
          for (const x of st.shown) st.marks.add(x.id);
          marcarFilas(false);
          pintarTeclas();
        } else if (tecla === 'Delete') {
          if (enCampo && (campo.selectionStart ?? 0) < campo.value.length) return;
          borrar();
        } else hecho = false;
        if (hecho) e.preventDefault();
      });

      api.escape = () => {
        if (st.marks.size) {
          hacerActual(st.sel);
          return true;
        }
        if (campo.value !== '') {
          campo.value = '';
          filtrar(true);
          return true;
        }
        return false;
      };

      pintarChips();
      cargar(false);
      api.every(4000, () => {
        if (!Q.hayBurbuja() && campo.value === '') cargar(true);
      });
      api.later(40, () => campo.focus({ preventScroll: true }));
    },
  };
}
