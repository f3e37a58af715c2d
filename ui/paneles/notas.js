// The notes panel: voice notes, recorded calls and the assistant's own notes in one searchable list
// with a preview; starting and stopping a call recording; copy, delete and retry. Built on the
// clipboard panel's cb-* pieces. Everything lives on the native side: the page lists, reads and asks.
'use strict';

{
  const ESTADO = { grabando: 'Grabando…', transcribiendo: 'Pasando a texto…', pendiente: 'Falta pasar a texto' };
  const ESTADO_LLAMADA = {
    grabando: 'Grabando la llamada…', transcribiendo: 'Pasando la llamada a texto…', pendiente: 'Falta pasar la llamada a texto',
  };
  const ICONO = { kuvo: 'notes', llamada: 'headphones' };
  const TONOS = ['--azul', '--verde', '--naranja', '--rosa', '--cian', '--amarillo'];
  const ATAJOS_NT = [
    ['↑ ↓', 'Moverse por las notas'], ['Ctrl+Win', 'Mantén para grabar una nota'],
    ['Ctrl+Win ×2', 'Graba sin mantener; otro toque, para'], ['Esc', 'Borrar la búsqueda o cerrar'],
  ];
  // One turn of a call: "[0:42] Ana: what she said", the words possibly over several lines.
  const TURNO = /^\[([\d:]+)\] ([^:\n]+): ([\s\S]*)$/;

  const texto = (v) => (typeof v === 'string' ? v : '');

  // Row icons cloned from one drawing per name; day headings worked out once per day.
  const dibujos = new Map();
  function iconoFila(nombre) {
    let d = dibujos.get(nombre);
    if (!d) dibujos.set(nombre, d = Q.icon(nombre, 16));
    return d.cloneNode(true);
  }
  const secciones = new Map();
  let hoySecciones = '';
  function seccion(creada) {
    const hoy = new Date().toDateString();
    if (hoy !== hoySecciones) {
      secciones.clear();
      hoySecciones = hoy;
    }
    const dia = texto(creada).slice(0, 10);
    let s = secciones.get(dia);
    if (s === undefined) secciones.set(dia, s = Q.section(creada));
    return s;
  }
  const mayuscula = (s) => (s ? s[0].toUpperCase() + s.slice(1) : s);
  const segundosDe = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

  // Whole seconds as m:ss, or h:mm:ss from one hour on.
  function reloj(segundos) {
    const s = Math.max(0, Math.floor(segundosDe(segundos)));
    const hh = Math.floor(s / 3600);
    const mm = Math.floor((s % 3600) / 60);
    const ss = String(s % 60).padStart(2, '0');
    return hh > 0 ? `${hh}:${String(mm).padStart(2, '0')}:${ss}` : `${mm}:${ss}`;
  }

  function duracion(segundos) {
    const s = Math.round(segundosDe(segundos));
    return s < 60 ? `${s} s` : reloj(s);
  }

  const esLlamada = (n) => n.origen === 'llamada';
  const conDuracion = (n) => (n.origen === 'voz' || n.origen === 'llamada') && segundosDe(n.duracion) > 0;

  function tituloDe(n) {
    const t = texto(n.titulo);
    if (t) return t;
    const tabla = esLlamada(n) ? ESTADO_LLAMADA : ESTADO;
    return Object.hasOwn(tabla, n.estado) ? tabla[n.estado] : 'Nota sin título';
  }

  // The search extract with its matches between U+0002 and U+0003, as text nodes and mark elements.
  function fragmento(t) {
    const partes = [];
    let i = 0;
    while (i < t.length) {
      const a = t.indexOf('\u0002', i);
      if (a === -1) {
        partes.push(t.slice(i));
        break;
      }
      if (a > i) partes.push(t.slice(i, a));
      const b = t.indexOf('\u0003', a + 1);
      if (b === -1) {
        partes.push(t.slice(a + 1));
        break;
      }
      partes.push(h('mark', { text: t.slice(a + 1, b) }));
      i = b + 1;
    }
    return h('div', { class: 'nt-fragmento' }, partes.map((p) => (typeof p === 'string' ? document.createTextNode(p) : p)));
  }

  // A call's text: one turn per block, blocks apart by blank lines; anything else a plain paragraph.
  function dialogo(t) {
    const tonos = new Map();
    let otros = 0;
    const caja = h('div', { class: 'nt-dialogo' });
    for (const bloque of t.split(/\n[ \t]*\n\s*/)) {
      const limpio = bloque.replace(/^\n+|\s+$/g, '');
      if (!limpio) continue;
      const m = TURNO.exec(limpio);
      if (!m) {
        caja.append(h('p', { class: 'nt-dijo', text: limpio }));
        continue;
      }
      const [, hora, quien, dijo] = m;
      if (!tonos.has(quien)) tonos.set(quien, quien === 'Tú' ? '--morado' : TONOS[otros++ % TONOS.length]);
      caja.append(h('div', { class: 'nt-turno', style: `--tono: var(${tonos.get(quien)})` },
        h('div', { class: 'nt-quien' }, h('b', { text: quien }), h('span', { text: hora })),
        h('p', { class: 'nt-dijo', text: dijo })));
    }
    return caja;
  }

  function gesto(nombre) {
    try {
      Isla.kuvo.gesto(nombre).catch(() => {});
    } catch {
      // no character: nothing plays
    }
  }

  Paneles.paginas.notes = {
    mount(body, api) {
      const st = {
        notas: [], sel: 0, borrar: null, seq: 0, enteras: new Map(), pedidas: new Set(), llamada: null, inicio: 0,
        modeloListo: false,
      };
      let filas = [];
      let tReloj = 0;
      let tBuscar = 0;
      let tCambio = 0;
      let tDecir = 0;
      api.cleanup(() => {
        clearInterval(tReloj);
        clearTimeout(tBuscar);
        clearTimeout(tCambio);
        clearTimeout(tDecir);
      });

      const escuchar = (evento, fn) => {
        listen(evento, (e) => { if (api.alive) fn(e.payload); }).then((dejar) => {
          if (api.alive) api.cleanup(dejar);
          else dejar();
        }, () => {});
      };

      // 1. The call state and the model, before anything is drawn.
      const boton = h('button', { type: 'button', class: 'nt-llamada', title: 'Graba tu micrófono y lo que suena en el equipo' });
      invoke('modelos_estado').then((m) => {
        if (api.alive) st.modeloListo = m?.estado === 'listo';
      }, () => {});
      escuchar('modelos', (m) => { st.modeloListo = m?.estado === 'listo'; });
      invoke('llamada_estado').then((l) => { if (api.alive) pintarLlamada(l); }, () => {});
      escuchar('llamada', pintarLlamada);

      // 2. The body.
      const campo = h('input', { type: 'text', class: 'qinput', placeholder: 'Busca en tus notas…', spellcheck: 'false', autocomplete: 'off' });
      const lista = h('div', { class: 'cb-list qscroll' });
      const vista = h('div', { class: 'cb-preview nt-preview' });
      const teclas = h('div', { class: 'cb-keys' });
      body.append(h('div', { class: 'cb nt' },
        h('div', { class: 'cb-top' },
          h('label', { class: 'cb-search' }, Q.icon('search', 18), campo),
          h('div', { class: 'nt-hint' }, Q.kbd('Ctrl+Win'), 'Mantén para grabar'),
          boton),
        h('div', { class: 'cb-body' }, lista, vista),
        h('div', { class: 'cb-foot' }, teclas, Q.atajos(ATAJOS_NT))));

      const busqueda = () => campo.value.trim();
      const elegida = () => (st.notas.length ? st.notas[st.sel] : null);

      // ---------- the list ----------

      async function cargar(reiniciar) {
        const n = ++st.seq;
        const antes = elegida()?.id;
        let notas;
        try {
          notas = await invoke('notas_lista', { consulta: busqueda() });
        } catch (e) {
          console.warn('notas: notas_lista', e);
          notas = [];
        }
        if (n !== st.seq || !api.alive) return;
        st.notas = Array.isArray(notas) ? notas.filter((x) => x && typeof x === 'object') : [];
        const i = reiniciar ? -1 : st.notas.findIndex((x) => x.id === antes);
        st.sel = Math.max(0, i);
        if (i === -1 || elegida()?.id !== antes) st.borrar = null;
        pintarLista();
      }

      // The first rows are drawn at once and the rest in the next task, so that the first frame
      // comes quickly; every row is drawn right after.
      let hechas = 0;
      let cabeza = null;
      let marcada = null;
      let tResto = 0;
      api.cleanup(() => clearTimeout(tResto));

      function pintarLista() {
        clearTimeout(tResto);
        filas = new Array(st.notas.length);
        hechas = 0;
        cabeza = null;
        marcada = null;
        const q = busqueda();
        if (st.notas.length) lista.replaceChildren();
        else lista.replaceChildren(h('div', { class: 'qempty', text: q ? `Nada coincide con «${q}».` : 'Aún no hay notas.' }));
        anadirHasta(Math.max(40, st.sel + 40));
        marcar();
        mostrarVista();
        pintarTeclas();
      }

      function anadirHasta(n) {
        const fin = Math.min(n, st.notas.length);
        if (fin <= hechas) return;
        const q = busqueda();
        const frag = document.createDocumentFragment();
        for (let i = hechas; i < fin; i++) {
          const nota = st.notas[i];
          if (!q) {
            const dia = seccion(nota.creada);
            if (dia !== cabeza) frag.append(h('div', { class: 'cb-head', text: dia }));
            cabeza = dia;
          }
          const fila = h('div', { class: `cb-row nt-${texto(nota.estado)}`, 'data-id': nota.id },
            h('div', { class: 'cb-thumb' }, iconoFila(ICONO[nota.origen] ?? 'mic')),
            h('div', { class: 'cb-title', text: tituloDe(nota) }),
            h('span', { class: 'cb-ago', text: conDuracion(nota) ? duracion(nota.duracion) : Q.ago(nota.creada) }));
          fila.addEventListener('mousedown', (e) => {
            if (e.button !== 0) return;
            // The keys belong to the search field: keep the focus there.
            e.preventDefault();
            elegir(i);
          });
          filas[i] = fila;
          frag.append(fila);
        }
        hechas = fin;
        lista.append(frag);
        if (hechas < st.notas.length) tResto = setTimeout(() => anadirHasta(st.notas.length), 0);
      }

      function marcar() {
        if (st.sel >= hechas) anadirHasta(st.notas.length);
        marcada?.classList.remove('sel');
        marcada = filas[st.sel] ?? null;
        marcada?.classList.add('sel');
        marcada?.scrollIntoView({ block: 'nearest' });
      }

      function elegir(i) {
        if (!st.notas.length) return;
        st.sel = Math.min(Math.max(i, 0), st.notas.length - 1);
        st.borrar = null;
        marcar();
        mostrarVista();
        pintarTeclas();
      }

      // ---------- the preview ----------

      function aviso(n) {
        const llamada = esLlamada(n);
        const punto = (azul) => h('i', { class: azul ? 'nt-punto azul' : 'nt-punto' });
        const reintentar = () => h('button', {
          type: 'button', class: 'qbtn', text: 'Reintentar', onclick: () => Q.run('notas_reintentar', {}).catch(() => {}),
        });
        let partes;
        if (n.estado === 'grabando') {
          partes = llamada
            ? [punto(false), h('span', { text: 'Grabando la llamada: tu micrófono y lo que suena en el equipo.' }),
              h('button', { type: 'button', class: 'qbtn', text: 'Terminar', onclick: terminarLlamada })]
            : [punto(false), h('span', { text: 'Grabando. Suelta Ctrl+Win (o tócalo, si la dejaste grabando) para terminar.' })];
        } else if (n.estado === 'transcribiendo') {
          partes = [punto(true), h('span', {
            text: llamada ? 'Pasando la llamada a texto y separando las voces. Si fue larga, tarda unos minutos.' : 'Pasando a texto…',
          })];
        } else {
          partes = [h('span', {
            text: llamada
              ? 'Falta pasar la llamada a texto: hace falta el modelo de voz del equipo.'
              : 'Falta pasar a texto parte de lo que dijiste (quizá no había conexión). Se reintenta solo.',
          }), reintentar()];
        }
        return h('div', { class: 'nt-aviso' }, partes);
      }

      function mostrarVista() {
        const corta = elegida();
        const anterior = $('.nt-hoja', vista);
        if (!corta) {
          vista.replaceChildren(h('div', { class: 'nt-vacio' }, Q.icon('mic', 30),
            h('b', { text: busqueda() ? 'Prueba con otras palabras' : 'Cuéntale a Kuvo lo que quieras guardar' }),
            h('p', { text: 'Mantén Ctrl+Win y habla; con un doble toque sigue grabando hasta que lo vuelvas a tocar. Kuvo lo pasa a texto, le pone título y lo recuerda cuando le preguntes.' })));
          return;
        }
        let n = st.enteras.get(corta.id);
        if (!n) {
          if (!st.pedidas.has(corta.id)) {
            leerEntera(corta.id);
            // The sheet already showing this note stays until the whole note comes back, so that a
            // note being transcribed never flashes its shortened text or loses its place.
            if (anterior && anterior.dataset.id === String(corta.id)) return;
          }
          n = corta;
        }
        const llamada = esLlamada(n);
        const meta = [mayuscula(Q.section(n.creada)) + ', ' + Q.time(n.creada)];
        if (conDuracion(n)) meta.push(duracion(n.duracion));
        if (n.origen === 'kuvo') meta.push('anotada por Kuvo');
        if (llamada) meta.push('llamada');
        let cuerpo = texto(n.texto);
        if (!cuerpo && n.estado === 'grabando') {
          cuerpo = llamada ? 'Al terminar aparece aquí quién dijo qué.' : 'El texto aparece aquí mientras hablas, más o menos cada medio minuto.';
        }
        const hoja = h('div', { class: 'nt-hoja', 'data-id': n.id },
          h('div', { class: 'nt-titulo', text: tituloDe(n) }),
          h('div', { class: 'nt-meta', text: meta.join(' · ') }),
          n.estado !== 'lista' ? aviso(n) : null,
          texto(n.resumen) ? h('div', { class: 'nt-resumen', text: n.resumen }) : null,
          // The extract belongs to the search: the list's row has it, the whole note read apart does not.
          texto(corta.fragmento) && busqueda() ? fragmento(corta.fragmento) : null,
          llamada && texto(n.texto) ? dialogo(n.texto) : (cuerpo ? h('div', { class: 'cb-content nt-texto', text: cuerpo }) : null));
        // A note that refreshes while being transcribed keeps its place (read before the old sheet goes).
        const arriba = anterior && anterior.dataset.id === String(n.id) ? anterior.scrollTop : 0;
        vista.replaceChildren(hoja);
        if (arriba) hoja.scrollTop = arriba;
      }

      // Asked once per note until the next change; without an answer the list's version is shown.
      function leerEntera(id) {
        st.pedidas.add(id);
        const pedidas = st.pedidas;
        invoke('notas_leer', { id }).then((n) => (n && typeof n === 'object' ? n : null), (e) => {
          console.warn('notas: notas_leer', e);
          return null;
        }).then((n) => {
          if (!api.alive || pedidas !== st.pedidas) return;
          if (n) st.enteras.set(id, n);
          if (elegida()?.id === id) mostrarVista();
        });
      }

      // ---------- keys at the foot ----------

      function pintarTeclas() {
        if (tDecir) return;
        if (!elegida()) {
          teclas.replaceChildren();
          return;
        }
        const b = (tecla, palabra, accion) => h('button', { type: 'button', onclick: accion }, Q.kbd(tecla), palabra);
        teclas.replaceChildren(b('Ctrl C', 'Copiar', copiar), b('Supr', 'Borrar', borrar));
      }

      function decir(palabras, ms = 1600) {
        clearTimeout(tDecir);
        teclas.replaceChildren(h('span', { class: 'cb-say', text: palabras }));
        tDecir = setTimeout(() => {
          tDecir = 0;
          if (api.alive) pintarTeclas();
        }, ms);
      }

      async function copiar() {
        const n = elegida();
        if (!n || !texto((st.enteras.get(n.id) ?? n).texto)) return;
        try {
          await Q.run('notas_copiar', { id: n.id });
        } catch {
          return;
        }
        if (api.alive) decir('Copiada');
      }

      async function borrar() {
        const n = elegida();
        if (!n) return;
        if (st.borrar !== n.id) {
          st.borrar = n.id;
          decir('Pulsa Supr otra vez para borrarla', 2600);
          return;
        }
        st.borrar = null;
        try {
          await Q.run('notas_borrar', { id: n.id });
        } catch {
          return;
        }
        if (api.alive) decir('Borrada');
      }

      // ---------- the search field ----------

      api.on(campo, 'keydown', (e) => {
        if (e.isComposing) return;
        const ctrl = e.ctrlKey || e.metaKey;
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') elegir(st.sel + (e.key === 'ArrowDown' ? 1 : -1));
        else if (e.key === 'PageDown' || e.key === 'PageUp') elegir(st.sel + (e.key === 'PageDown' ? 8 : -8));
        else if (e.key === 'Delete' && campo.value === '') borrar();
        else if (ctrl && e.key.toLowerCase() === 'c' && campo.selectionStart === campo.selectionEnd) copiar();
        else return;
        e.preventDefault();
      });
      api.on(campo, 'input', () => {
        clearTimeout(tBuscar);
        tBuscar = setTimeout(() => cargar(true), 120);
      });

      api.escape = () => {
        if (campo.value === '') return false;
        campo.value = '';
        clearTimeout(tBuscar);
        cargar(true);
        return true;
      };

      escuchar('notas-cambio', () => {
        st.enteras.clear();
        st.pedidas = new Set();
        clearTimeout(tCambio);
        tCambio = setTimeout(() => cargar(false), 120);
      });

      // ---------- the call button ----------

      function pintarReloj() {
        const r = $('.nt-reloj', boton);
        if (r) r.textContent = reloj((Date.now() - st.inicio) / 1000);
      }

      function pintarLlamada(l) {
        if (!api.alive) return;
        st.llamada = l && typeof l === 'object' ? l : null;
        clearInterval(tReloj);
        tReloj = 0;
        const grabando = st.llamada?.grabando === true;
        boton.classList.toggle('on', grabando);
        if (!grabando) {
          boton.replaceChildren(Q.icon('headphones', 15), 'Grabar llamada');
          return;
        }
        st.inicio = Date.now() - segundosDe(st.llamada.segundos) * 1000;
        boton.replaceChildren(h('i', { class: 'nt-punto' }), h('span', { class: 'nt-reloj' }), 'Terminar');
        pintarReloj();
        tReloj = setInterval(pintarReloj, 1000);
      }
      pintarLlamada(null);

      function terminarLlamada() {
        invoke('llamada_terminar').catch(() => {});
      }

      api.on(boton, 'click', async () => {
        if (st.llamada?.grabando === true) {
          terminarLlamada();
          return;
        }
        if (!st.modeloListo) {
          // A second press on the button closes its bubble.
          if (Q._burbuja?.ancla === boton) {
            Q.cerrarBurbuja();
            return;
          }
          const burbuja = h('div', { class: 'nt-bmodelo' },
            h('div', { class: 'qburbuja-cab' }, h('b', { text: 'Pasar llamadas a texto en tu equipo' })),
            h('p', { text: 'Kuvo necesita su modelo de voz para entender quién dice qué. Se baja una vez y luego funciona sin conexión; tus notas de voz también se pasarán a texto aquí mismo.' }));
          burbuja.append(Q.modeloVoz(api, {
            alCambiar: (m) => {
              if (m.estado !== 'listo') return;
              st.modeloListo = true;
              if (!burbuja.isConnected) return;
              Q.cerrarBurbuja();
              Q.toast('Listo: ya puedes grabar llamadas.');
            },
          }));
          Q.burbuja(boton, burbuja);
          return;
        }
        try {
          await invoke('llamada_empezar');
        } catch (e) {
          if (!api.alive) return;
          Q.toast('No pude empezar a grabar: ' + String(e), 4200);
          gesto('ups');
          return;
        }
        if (api.alive) Q.toast('Grabando la llamada. Avisa a los demás de que la grabas.', 3600);
      });

      // 3. The list, and the focus into the search field.
      cargar(true);
      api.later(40, () => campo.focus({ preventScroll: true }));
    },
  };
}
