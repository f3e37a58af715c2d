// The controls panel: five tiles that switch Wi-Fi, Bluetooth, night light and dark mode and open
// the lists of networks and devices, the volume and brightness cards dragged like sliders, and the
// music capsule in its compact row. Names of networks and devices reach the page only as text.
'use strict';

{
  const TILES = Object.freeze([
    // key, label, icon, colour, whether it has a chevron
    ['wifi', 'Wi-Fi', 'wifi', '--azul', true],
    ['bluetooth', 'Bluetooth', 'bluetooth', '--cian', true],
    ['audio', 'Audio', 'speaker', '--rosa', true],
    ['night_light', 'Luz nocturna', 'moon', '--naranja', true],
    ['dark', 'Modo oscuro', 'contrast', '--morado', false],
  ]);
  const LISTAS = Object.freeze({ wifi: 'wifi_list', bluetooth: 'bt_list', audio: 'audio_list' });
  const AJUSTES = Object.freeze({
    wifi: 'ms-settings:network-wifi', bluetooth: 'ms-settings:bluetooth', audio: 'ms-settings:sound',
  });
  const ICONO_BT = Object.freeze({ audio: 'headphones', phone: 'phone', computer: 'computer', input: 'keyboard' });
  const RESULTADO_WIFI = Object.freeze({
    wrong_password: 'Contraseña incorrecta',
    not_found: 'Fuera de alcance',
    enterprise: 'Red de empresa: conéctate desde Configuración',
    failed: 'No se pudo conectar',
  });
  const AURICULARES = ['auricular', 'headphone', 'headset', 'airpods', 'buds', 'cascos'];
  const PANTALLAS = ['monitor', 'hdmi', 'display', 'tv', 'nvidia'];
  const NS = 'http://www.w3.org/2000/svg';
  const ERROR_WIFI = 'No pude ver las redes Wi-Fi.';

  const texto = (v) => (typeof v === 'string' ? v : '');
  const objetos = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);
  const limitar = (v) => Math.min(100, Math.max(0, v));

  // A big card dragged like a slider. The card's box is read once when a drag starts: moves only
  // write the fill's width and the number.
  function slider({ label, icon, color, value = 0, onIcon, onMove, onDone }) {
    let v = Number(value) || 0;
    let arrastre = null;
    let iconoActual = icon;
    let mostrado = null;
    const relleno = h('i', { class: 'ct-fill' });
    const numero = h('span', { class: 'cap-num' });
    const nota = h('span', { class: 'cap-pill', text: '%' });
    const icono = h('span', { class: 'ct-sicon' + (onIcon ? ' accion' : '') }, Q.icon(icon, 17));
    if (onIcon) icono.title = 'Silenciar o activar el sonido';
    const el = h('div', { class: 'ct-slider', 'data-wheel': '', style: `--tono: var(${color})` },
      relleno, h('span', { class: 'cap-lab', text: label }), h('div', { class: 'ct-valor' }, numero, nota), icono);

    const pintar = () => {
      relleno.style.width = v + '%';
      const n = String(Math.round(v));
      if (n !== mostrado) {
        mostrado = n;
        numero.textContent = n;
      }
    };
    const desdePuntero = (e) => {
      const caja = arrastre.caja;
      v = caja.width > 0 ? limitar(((e.clientX - caja.left) / caja.width) * 100) : v;
    };

    el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      if (onIcon && icono.contains(e.target)) {
        onIcon();
        return;
      }
      arrastre = { caja: el.getBoundingClientRect(), id: e.pointerId };
      try {
        el.setPointerCapture(e.pointerId);
      } catch {
        // a synthetic pointer cannot be captured: the drag still follows the card
      }
      el.classList.add('arrastrando');
      desdePuntero(e);
      pintar();
      onMove?.(v);
    });
    el.addEventListener('pointermove', (e) => {
      if (!arrastre || e.pointerId !== arrastre.id) return;
      desdePuntero(e);
      pintar();
      onMove?.(v);
    });
    const soltar = (e) => {
      if (!arrastre || e.pointerId !== arrastre.id) return;
      arrastre = null;
      el.classList.remove('arrastrando');
      onDone?.(v);
    };
    el.addEventListener('pointerup', soltar);
    el.addEventListener('pointercancel', soltar);
    // The island turns its pages with the wheel: over this card the wheel moves the value instead.
    el.addEventListener('wheel', (e) => {
      e.stopPropagation();
      if (!e.deltaY) return;
      v = limitar(v + (e.deltaY < 0 ? 2 : -2));
      pintar();
      onMove?.(v);
      onDone?.(v);
    }, { passive: true });
    pintar();

    return {
      el,
      get value() { return v; },
      set(nuevo) {
        if (arrastre || nuevo === null || nuevo === undefined || !Number.isFinite(Number(nuevo))) return;
        v = limitar(Number(nuevo));
        pintar();
      },
      icon(nombre) {
        if (nombre === iconoActual) return;
        iconoActual = nombre;
        icono.replaceChildren(Q.icon(nombre, 17));
      },
      note(t) {
        if (nota.textContent !== t) nota.textContent = t;
      },
    };
  }

  // A tile: the main button (bubble, label, value) and the chevron. `set` writes only what changed.
  function tile([key, label, icon, color, conFlecha], { onClick, onChevron }) {
    const estado = { on: false, enabled: true, subtitle: '…', icon, open: false };
    const burbuja = h('span', { class: 'ct-bubble' }, Q.icon(icon, 17));
    const valor = h('span', { class: 'ct-val', text: estado.subtitle });
    const principal = h('button', { type: 'button', class: 'ct-main' },
      burbuja, h('span', { class: 'ct-lab', text: label }), valor);
    const flecha = conFlecha
      ? h('button', { type: 'button', class: 'ct-chev', title: 'Más opciones' }, Q.icon('chevron', 16))
      : null;
    const el = h('div', { class: 'ct-tile', 'data-key': key, style: `--tono: var(${color})` }, principal, flecha);
    principal.addEventListener('click', () => onClick(key));
    flecha?.addEventListener('click', () => onChevron(key));

    return {
      el,
      key,
      get on() { return estado.on; },
      get enabled() { return estado.enabled; },
      set({ on, subtitle, icon: ic, enabled }) {
        if (on !== undefined && !!on !== estado.on) {
          estado.on = !!on;
          el.classList.toggle('on', estado.on);
        }
        if (subtitle !== undefined && subtitle !== estado.subtitle) {
          estado.subtitle = subtitle;
          valor.textContent = subtitle;
        }
        if (ic !== undefined && ic !== estado.icon) {
          estado.icon = ic;
          burbuja.replaceChildren(Q.icon(ic, 17));
        }
        if (enabled !== undefined && !!enabled !== estado.enabled) {
          estado.enabled = !!enabled;
          el.classList.toggle('off-dis', !estado.enabled);
        }
      },
      open(si) {
        if (!!si === estado.open) return;
        estado.open = !!si;
        el.classList.toggle('abierto', estado.open);
        flecha?.replaceChildren(Q.icon(estado.open ? 'chevronUp' : 'chevron', 16));
      },
    };
  }

  // Three arcs over a dot; unlit arcs stay faint.
  function barras(senal) {
    const s = Number(senal) || 0;
    const encendidas = s >= 70 ? 3 : s >= 40 ? 2 : 1;
    const svg = document.createElementNS(NS, 'svg');
    svg.setAttribute('width', '17');
    svg.setAttribute('height', '17');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'ct-senal');
    const arcos = ['M9.2 15.6a4 4 0 0 1 5.6 0', 'M6.4 12.8a8 8 0 0 1 11.2 0', 'M3.6 10a12 12 0 0 1 16.8 0'];
    arcos.forEach((d, i) => {
      const p = document.createElementNS(NS, 'path');
      p.setAttribute('d', d);
      p.setAttribute('fill', 'none');
      p.setAttribute('stroke', 'currentColor');
      p.setAttribute('stroke-width', '2');
      p.setAttribute('stroke-linecap', 'round');
      if (i >= encendidas) p.setAttribute('opacity', '.28');
      svg.append(p);
    });
    const punto = document.createElementNS(NS, 'circle');
    punto.setAttribute('cx', '12');
    punto.setAttribute('cy', '19');
    punto.setAttribute('r', '1.6');
    punto.setAttribute('fill', 'currentColor');
    svg.append(punto);
    return svg;
  }

  function iconoSalida(nombre) {
    const n = texto(nombre).toLowerCase();
    if (AURICULARES.some((p) => n.includes(p))) return 'headphones';
    if (PANTALLAS.some((p) => n.includes(p))) return 'monitor';
    return 'speaker';
  }

  function mount(body, api) {
    let state = {};
    let dropped = '';
    const pending = new Set();
    const status = new Map();
    const watch = new Map();
    let armed = null;
    let editing = null;
    const lists = { wifi: null, bluetooth: null, audio: null };
    let nightValue = null;
    let asked = 0;
    let volPending = null;
    let volTimer = 0;
    let listTimer = 0;
    let armTimer = 0;
    // Every opening or closing of a list starts a new generation: answers of an older one are dropped.
    let generacion = 0;
    const ultimaCarga = { wifi: 0, bluetooth: 0, audio: 0 };
    const enCurso = { wifi: 0, bluetooth: 0, audio: 0 };
    let pedidas = 0;
    let campo = null;

    body.classList.add('ct');

    const aviso = (t) => Q.toast(t);

    // ---- tiles and cards ----

    const tiles = {};
    for (const def of TILES) tiles[def[0]] = tile(def, { onClick: pulsar, onChevron: flecha });
    const filaTiles = h('div', { class: 'ct-row' }, TILES.map(([k]) => tiles[k].el));

    const enviarVolumen = () => {
      clearTimeout(volTimer);
      volTimer = 0;
      if (volPending === null) return;
      const value = volPending;
      volPending = null;
      invoke('controls_volume', { value }).catch(() => {});
    };
    const volumen = slider({
      label: 'Volumen', icon: 'speaker', color: '--azul', value: 0,
      onIcon: () => {
        const muted = !(state.audio && state.audio.muted === true);
        invoke('controls_volume', { muted }).catch(() => {}).then(() => { if (api.alive) refresh(); });
      },
      onMove: (v) => {
        volPending = v;
        if (!volTimer) volTimer = setTimeout(enviarVolumen, 60);
      },
      onDone: enviarVolumen,
    });
    const brillo = slider({
      label: 'Brillo', icon: 'sun', color: '--amarillo', value: 0,
      onDone: (value) => {
        invoke('brightness_set', { value }).catch(() => { if (api.alive) aviso('No pude cambiar el brillo.'); });
      },
    });
    brillo.el.hidden = true;
    const noche = slider({
      label: 'Intensidad', icon: 'moon', color: '--naranja', value: 50,
      onDone: (value) => {
        nightValue = value;
        invoke('night_strength', { value }).catch(() => { if (api.alive) aviso('No pude cambiar la luz nocturna.'); });
      },
    });
    const grandes = h('div', { class: 'ct-row big' }, volumen.el, brillo.el);
    const capsula = MusicCard.create({
      compacto: true,
      onChange: (visible) => { capsula.el.hidden = !visible; },
    });
    capsula.el.hidden = true;
    const zona = h('div', { class: 'ct-zona' });
    const nocheEstado = h('small');

    // ---- state ----

    function apply(s) {
      const w = s.wifi;
      if (w && typeof w === 'object' && !pending.has('wifi')) {
        if (w.on === null || w.on === undefined) {
          tiles.wifi.set({ on: false, enabled: false, subtitle: 'Sin Wi-Fi' });
        } else {
          const on = w.on === true;
          tiles.wifi.set({ on, enabled: true, subtitle: on ? texto(w.ssid) || 'Encendido' : 'Apagado' });
        }
      }
      const b = s.bluetooth;
      if (b && typeof b === 'object' && !pending.has('bluetooth')) {
        const hay = b.on === true || b.on === false;
        tiles.bluetooth.set({ on: b.on === true, enabled: hay, subtitle: !hay ? 'Sin Bluetooth' : b.on ? 'Encendido' : 'Apagado' });
      }
      const a = s.audio;
      if (a && typeof a === 'object') {
        const muted = a.muted === true;
        const icono = muted ? 'muted' : 'speaker';
        tiles.audio.set({ on: true, icon: icono, subtitle: (muted ? 'Silenciado · ' : '') + (texto(a.name) || 'Sin salida') });
        volumen.set(typeof a.volume === 'number' ? a.volume : null);
        volumen.icon(icono);
        volumen.note(muted ? 'silenciado' : '%');
      }
      for (const k of ['night_light', 'dark']) {
        const clave = k === 'dark' ? 'dark_mode' : k;
        if (pending.has(k) || !(clave in s)) continue;
        const v = s[clave];
        const hay = v === true || v === false;
        tiles[k].set({ on: v === true, enabled: hay, subtitle: !hay ? 'No disponible' : v ? 'Encendido' : 'Apagado' });
      }
      lineaNoche();
    }

    function refresh() {
      if (asked && Date.now() - asked < 10000) return;
      const mia = ++pedidas;
      asked = Date.now();
      invoke('controls_state').then((s) => {
        if (mia === pedidas) asked = 0;
        if (!api.alive || !s || typeof s !== 'object') return;
        state = s;
        apply(s);
      }, () => {
        if (mia === pedidas) asked = 0;
      });
    }

    // ---- switches ----

    function pulsar(key) {
      if (key === 'audio') drop('audio');
      else toggle(key);
    }

    async function toggle(key) {
      const t = tiles[key];
      if (!t.enabled) return;
      const on = !t.on;
      t.set({ on, subtitle: on ? 'Encendido' : 'Apagado' });
      pending.add(key);
      lineaNoche();
      try {
        await invoke('controls_toggle', { key, on });
      } catch {
        if (api.alive) aviso('No pude cambiarlo.');
      }
      if (!api.alive) return;
      pending.delete(key);
      refresh();
      if (key === 'night_light') lineaNoche();
      if (dropped === key) load(key, false);
    }

    function flecha(key) {
      if (key === 'night_light') burbujaNoche();
      else drop(key);
    }

    function lineaNoche() {
      const t = tiles.night_light.on ? 'Encendida' : 'Apagada';
      if (nocheEstado.textContent !== t) nocheEstado.textContent = t;
    }

    async function burbujaNoche() {
      if (dropped) drop(dropped);
      lineaNoche();
      noche.set(nightValue ?? 50);
      const contenido = h('div', { class: 'ct-bnoche' },
        h('div', { class: 'qburbuja-cab' }, h('b', { text: 'Luz nocturna' }), nocheEstado),
        noche.el,
        h('div', { class: 'ct-extremos' }, h('span', { text: 'Más fría' }), h('span', { text: 'Más cálida' })));
      if (!Q.burbuja(tiles.night_light.el, contenido)) return;
      let v;
      try {
        v = await invoke('night_strength', {});
      } catch {
        return;
      }
      if (!api.alive || typeof v !== 'number') return;
      nightValue = v;
      noche.set(v);
    }

    // ---- lists ----

    function pintarArriba() {
      for (const k of ['wifi', 'bluetooth', 'audio']) tiles[k].open(dropped === k);
      if (dropped) zona.replaceChildren(dibujarLista());
      else zona.replaceChildren(grandes, capsula.el);
    }

    function drop(key) {
      if (dropped === 'bluetooth') invoke('bt_scan', { on: false }).catch(() => {});
      dropped = dropped === key ? '' : key;
      generacion++;
      clearInterval(listTimer);
      listTimer = 0;
      clearTimeout(armTimer);
      armed = null;
      editing = null;
      campo = null;
      status.clear();
      if (dropped) lists[dropped] = null;
      pintarArriba();
      if (!dropped) return;
      Q.cerrarBurbuja();
      const k = dropped;
      if (k === 'bluetooth') invoke('bt_scan', { on: true }).catch(() => {});
      load(k, false);
      if (k === 'wifi') api.later(50, () => { if (dropped === k) load(k, true); });
      // A slow service is not asked again while its last reading is still out.
      listTimer = setInterval(() => { if (!enCurso[k]) load(k, k === 'wifi'); }, k === 'wifi' ? 15000 : 1500);
    }

    async function load(key, scan) {
      const gen = generacion;
      const numero = ++ultimaCarga[key];
      let r;
      enCurso[key]++;
      try {
        r = await invoke(LISTAS[key], key === 'wifi' ? { scan: !!scan } : {});
      } catch {
        if (key !== 'wifi') return;
        r = { on: true, networks: [], error: ERROR_WIFI };
      } finally {
        enCurso[key]--;
      }
      // A slow answer never overwrites a newer one, nor reaches a list that closed meanwhile.
      if (!api.alive || gen !== generacion || dropped !== key || numero < (lists[key]?.numero ?? 0)) return;
      if (!r || typeof r !== 'object') {
        if (key !== 'wifi') return;
        r = { on: true, networks: [], error: ERROR_WIFI };
      }
      lists[key] = { ...r, numero };
      if (key === 'bluetooth') vigilar(r);
      redibujar();
    }

    function redibujar() {
      if (!dropped) return;
      // Rows are drawn afresh: keep the keyboard on the same row's same button.
      const activo = document.activeElement;
      const suya = activo && zona.contains(activo) ? activo.closest('[data-key]') : null;
      const donde = suya ? [suya.dataset.key, activo.classList.contains('ct-act')] : null;
      zona.replaceChildren(dibujarLista());
      if (donde && activo.isConnected) {
        // The password field is kept across redraws: it gets the keyboard back as it was.
        activo.focus();
      } else if (donde) {
        const otra = $$('[data-key]', zona).find((e) => e.dataset.key === donde[0]);
        (otra && (donde[1] ? $('.ct-act', otra) : $('.ct-go', otra)))?.focus();
      }
    }

    function conEstado(key, t, clase = '') {
      if (t === null) status.delete(key);
      else status.set(key, [t, clase]);
    }

    function abrirAjustes(target) {
      Isla.cerrarPanel();
      invoke('open_external', { target }).catch(() => {});
    }

    function dibujarLista() {
      const key = dropped;
      const datos = lists[key];
      const refrescar = h('button', { type: 'button', class: 'qround ct-ref', title: 'Actualizar' }, Q.icon('refresh', 16));
      refrescar.addEventListener('click', () => load(key, key === 'wifi'));
      const enlace = h('button', { type: 'button', class: 'ct-link', text: 'Configuración' });
      enlace.addEventListener('click', () => abrirAjustes(AJUSTES[key]));
      const titulo = h('b', { class: 'ct-dtitle' });
      const sub = h('span', { class: 'ct-dsub' });
      const cab = h('div', { class: 'ct-dhead' }, h('div', { class: 'ct-dtext' }, titulo, sub), refrescar, enlace);
      let cuerpo;
      if (key === 'wifi') cuerpo = listaWifi(datos, titulo, sub);
      else if (key === 'bluetooth') cuerpo = listaBluetooth(datos, titulo, sub);
      else cuerpo = listaAudio(datos, titulo, sub);
      return h('div', { class: 'ct-drop', 'data-list': key }, cab, cuerpo);
    }

    function columnas(cols, cargada) {
      return h('div', { class: 'ct-cols' }, cols.map(([cabeza, filas, vacio]) =>
        h('div', { class: 'ct-col qscroll' }, h('div', { class: 'ct-colh', text: cabeza }),
          filas.length ? filas : cargada ? h('div', { class: 'ct-none', text: vacio }) : null)));
    }

    function mensaje(t, ...mas) {
      return h('div', { class: 'ct-msg' }, t, ...mas);
    }

    // A row: icon circle, title, second line (a status replaces it), an optional action.
    function renglon({ key, icono, titulo, linea, claseLinea = '', actual = false, accion, extra, onGo }) {
      const st = status.get(key);
      const go = h('button', { type: 'button', class: 'ct-go' },
        h('span', { class: 'ct-ic' }, icono),
        h('span', { class: 'ct-txt' }, h('span', { class: 'ct-t', text: titulo }),
          h('span', { class: 'ct-s' + ((st ? st[1] : claseLinea) ? ' ' + (st ? st[1] : claseLinea) : ''), text: st ? st[0] : linea })));
      const el = h('div', { class: 'ct-item' + (actual ? ' cur' : ''), 'data-key': key }, go, accion ?? null, extra ?? null);
      el.addEventListener('click', (e) => {
        if (accion && accion.contains(e.target)) return;
        if (e.target instanceof Element && e.target.closest('.ct-pass')) return;
        onGo();
      });
      return el;
    }

    function listaWifi(d, titulo, sub) {
      titulo.textContent = 'Redes Wi-Fi';
      if (!d) {
        sub.textContent = 'Buscando…';
        return columnas([['Guardadas', [], ''], ['Otras redes', [], '']], false);
      }
      const redes = objetos(d.networks).filter((n) => typeof n.ssid === 'string' && n.ssid);
      sub.textContent = Q.plural(redes.length, 'disponible', 'disponibles');
      if (d.on === false) return mensaje('El Wi-Fi está apagado.');
      if (d.error === 'location') {
        const permitir = h('button', { type: 'button', class: 'qbtn accent', text: 'Permitir la ubicación' });
        permitir.addEventListener('click', () => abrirAjustes('ms-settings:privacy-location'));
        return mensaje('El sistema no deja ver las redes cercanas sin permiso de ubicación.', h('br'), permitir);
      }
      if (typeof d.error === 'string' && d.error) return mensaje(d.error);
      const filaRed = (n) => {
        const key = 'wifi:' + n.ssid;
        const auth = texto(n.auth);
        const linea = n.connected ? 'Conectada' : n.known ? 'Guardada · ' + auth : n.secure ? auth : 'Abierta';
        let accion = null;
        if (n.known) {
          const armada = armed === key;
          accion = h('button', { type: 'button', class: 'ct-act' + (armada ? ' armed' : ''), title: 'Olvidar' },
            armada ? '¿Olvidar?' : Q.icon('trash', 15));
          accion.addEventListener('click', () => (armed === key ? olvidar(n.ssid) : armar(key)));
        }
        return renglon({
          key, icono: barras(n.signal), titulo: n.ssid, linea, claseLinea: n.connected ? 'ok' : '', actual: !!n.connected,
          accion, extra: editing === key ? campoClave(n.ssid) : null,
          onGo: () => {
            if (armed === key) olvidar(n.ssid);
            else if (n.connected) desconectar(key);
            else if (n.secure && !n.known) abrirCampo(key);
            else unirse(n.ssid, '');
          },
        });
      };
      return columnas([
        ['Guardadas', redes.filter((n) => n.known).map(filaRed), 'Ninguna guardada a la vista'],
        ['Otras redes', redes.filter((n) => !n.known).map(filaRed), 'No hay otras redes'],
      ], true);
    }

    // The password line under a row; kept across redraws so that typing survives a reload.
    function campoClave(ssid) {
      if (campo && campo.ssid === ssid) return campo.el;
      const entrada = h('input', {
        type: 'password', class: 'ct-clave', placeholder: 'Contraseña', autocomplete: 'new-password',
        spellcheck: 'false', 'aria-label': 'Contraseña de ' + ssid,
      });
      const el = h('form', { class: 'ct-pass' }, entrada, h('button', { type: 'submit', class: 'qbtn accent', text: 'Conectar' }));
      el.addEventListener('submit', (e) => {
        e.preventDefault();
        unirse(ssid, entrada.value);
      });
      campo = { ssid, el, entrada };
      api.later(30, () => { if (campo && campo.entrada === entrada) entrada.focus(); });
      return el;
    }

    function abrirCampo(key) {
      editing = key;
      campo = null;
      redibujar();
    }

    function cerrarCampo() {
      editing = null;
      campo = null;
      redibujar();
    }

    const vigente = (gen, lista) => api.alive && gen === generacion && dropped === lista;

    async function unirse(ssid, clave) {
      const key = 'wifi:' + ssid;
      const gen = generacion;
      editing = null;
      campo = null;
      conEstado(key, 'Conectando…');
      redibujar();
      let r;
      try {
        r = await invoke('wifi_connect', { ssid, password: clave ? clave : null });
      } catch {
        r = 'failed';
      }
      if (!vigente(gen, 'wifi')) return;
      if (r === 'ok') {
        conEstado(key, null);
        refresh();
        load('wifi', false);
        return;
      }
      if (r === 'needs_password' || r === 'wrong_password') editing = key;
      if (Object.hasOwn(RESULTADO_WIFI, r)) conEstado(key, RESULTADO_WIFI[r], 'bad');
      else conEstado(key, null);
      redibujar();
    }

    async function desconectar(key) {
      const gen = generacion;
      conEstado(key, 'Desconectando…');
      redibujar();
      try {
        await invoke('wifi_disconnect', {});
        if (!vigente(gen, 'wifi')) return;
        conEstado(key, null);
        refresh();
        load('wifi', false);
      } catch {
        if (!vigente(gen, 'wifi')) return;
        conEstado(key, 'No se pudo desconectar', 'bad');
      }
      redibujar();
    }

    function armar(key) {
      armed = key;
      clearTimeout(armTimer);
      armTimer = setTimeout(() => {
        if (!api.alive || armed !== key) return;
        armed = null;
        redibujar();
      }, 4000);
      redibujar();
    }

    async function olvidar(ssid) {
      const key = 'wifi:' + ssid;
      const gen = generacion;
      armed = null;
      clearTimeout(armTimer);
      conEstado(key, 'Olvidando…');
      redibujar();
      let ok = true;
      try {
        await invoke('wifi_forget', { ssid });
      } catch {
        ok = false;
      }
      if (!vigente(gen, 'wifi')) return;
      conEstado(key, ok ? null : 'No se pudo olvidar', ok ? '' : 'bad');
      redibujar();
      refresh();
      load('wifi', false);
    }

    // A device that now shows the state a connect or disconnect waited for is no longer watched.
    function vigilar(r) {
      const emparejados = objetos(r.paired);
      for (const [key, quiere] of watch) {
        const d = emparejados.find((x) => 'bt:' + x.id === key);
        if (d && d.connected === quiere) {
          watch.delete(key);
          status.delete(key);
        }
      }
    }

    function listaBluetooth(d, titulo, sub) {
      titulo.textContent = 'Dispositivos Bluetooth';
      sub.textContent = d && d.on === false ? 'Apagado' : 'Buscando dispositivos…';
      if (d && d.on === false) return mensaje('El Bluetooth está apagado.');
      // A list the service could not give is not an empty one.
      if (d && typeof d.error === 'string' && d.error) {
        sub.textContent = '';
        return mensaje(d.error);
      }
      const emparejados = d ? objetos(d.paired).filter((x) => typeof x.id === 'string') : [];
      const encontrados = d ? objetos(d.found).filter((x) => typeof x.id === 'string') : [];
      const filaEmparejado = (x) => {
        const key = 'bt:' + x.id;
        const esAudio = x.kind === 'audio';
        let accion = null;
        if (esAudio) {
          accion = h('button', { type: 'button', class: 'ct-act', text: x.connected ? 'Desconectar' : 'Conectar' });
          accion.addEventListener('click', () => conectarBt(x));
        }
        return renglon({
          key, icono: Q.icon(Object.hasOwn(ICONO_BT, x.kind) ? ICONO_BT[x.kind] : 'bluetooth', 16), titulo: texto(x.name),
          linea: x.connected ? 'Conectado' : 'Emparejado', claseLinea: x.connected ? 'ok' : '', actual: x.connected === true,
          accion, onGo: () => conectarBt(x),
        });
      };
      const filaNueva = (x) => renglon({
        key: 'new:' + x.id, icono: Q.icon('bluetooth', 16), titulo: texto(x.name), linea: 'Toca para emparejar',
        onGo: () => emparejar(x),
      });
      return columnas([
        ['Emparejados', emparejados.map(filaEmparejado), 'Nada emparejado todavía'],
        ['Disponibles', encontrados.map(filaNueva), 'Buscando…'],
      ], !!d);
    }

    async function conectarBt(x) {
      const key = 'bt:' + x.id;
      if (x.kind !== 'audio') {
        conEstado(key, 'Conéctalo desde el propio dispositivo');
        redibujar();
        return;
      }
      const estaba = x.connected === true;
      const gen = generacion;
      conEstado(key, estaba ? 'Desconectando…' : 'Conectando…');
      redibujar();
      let r;
      try {
        r = await invoke('bt_connect', { id: x.id, on: !estaba });
      } catch {
        r = 'failed';
      }
      if (!vigente(gen, 'bluetooth')) return;
      if (r === 'ok') {
        watch.set(key, !estaba);
        api.later(9000, () => {
          if (watch.get(key) !== !estaba) return;
          watch.delete(key);
          if (dropped !== 'bluetooth') return;
          conEstado(key, estaba ? 'No se desconectó' : '¿Está encendido y cerca?', 'bad');
          redibujar();
        });
        return;
      }
      conEstado(key, r === 'not_audio' ? 'No es de audio' : 'No se pudo conectar', 'bad');
      redibujar();
    }

    async function emparejar(x) {
      const key = 'new:' + x.id;
      const gen = generacion;
      conEstado(key, 'Emparejando…');
      redibujar();
      let r;
      try {
        r = await invoke('bt_pair', { id: x.id });
      } catch {
        r = 'failed';
      }
      if (!vigente(gen, 'bluetooth')) return;
      if (r === 'ok') {
        conEstado(key, null);
        load('bluetooth', false);
      } else {
        conEstado(key, r === 'needs_pin' ? 'Pide un PIN: emparéjalo en el sistema' : 'No se pudo emparejar', 'bad');
      }
      redibujar();
    }

    function listaAudio(d, titulo, sub) {
      titulo.textContent = 'Dispositivos de audio';
      const salidas = d ? objetos(d.outputs).filter((x) => typeof x.id === 'string') : [];
      const entradas = d ? objetos(d.inputs).filter((x) => typeof x.id === 'string') : [];
      sub.textContent = d
        ? [Q.plural(salidas.length, 'salida', 'salidas'), Q.plural(entradas.length, 'entrada', 'entradas')].join(' · ')
        : '';
      const filaDisp = (x, prefijo) => renglon({
        key: prefijo + x.id, icono: Q.icon(prefijo === 'in:' ? 'mic' : iconoSalida(x.name), 16), titulo: texto(x.name),
        linea: x.default ? 'En uso' : 'Toca para usarlo', claseLinea: x.default ? 'ok' : '', actual: x.default === true,
        accion: x.default ? Q.icon('check', 16, 'ct-check') : null,
        onGo: () => { if (!x.default) usarAudio(prefijo + x.id, x.id); },
      });
      return columnas([
        ['Salida', salidas.map((x) => filaDisp(x, 'out:')), 'Sin salidas'],
        ['Entrada', entradas.map((x) => filaDisp(x, 'in:')), 'Sin entradas'],
      ], !!d);
    }

    async function usarAudio(key, id) {
      const gen = generacion;
      conEstado(key, 'Cambiando…');
      redibujar();
      let ok = true;
      try {
        await invoke('audio_default', { id });
      } catch {
        ok = false;
      }
      if (!vigente(gen, 'audio')) return;
      conEstado(key, ok ? null : 'No se pudo cambiar', ok ? '' : 'bad');
      redibujar();
      refresh();
      load('audio', false);
    }

    // ---- mount ----

    body.append(filaTiles, zona);
    pintarArriba();
    refresh();
    capsula.read();
    invoke('brightness_get').then((v) => {
      if (!api.alive || typeof v !== 'number') return;
      brillo.el.hidden = false;
      brillo.set(v);
    }, () => {});
    api.every(2000, refresh);
    api.every(1000, () => capsula.read());

    api.escape = () => {
      if (editing) {
        cerrarCampo();
        return true;
      }
      if (dropped) {
        drop(dropped);
        return true;
      }
      return false;
    };
    api.cleanup(() => {
      clearInterval(listTimer);
      listTimer = 0;
      if (dropped === 'bluetooth') invoke('bt_scan', { on: false }).catch(() => {});
      clearTimeout(armTimer);
      clearTimeout(volTimer);
      capsula.destroy();
    });
  }

  Paneles.paginas.controls = { mount };
}
