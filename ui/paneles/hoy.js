// The today panel: the clock with the weather, this week, a countdown timer and today's list. The
// timer belongs to the script, not to the mounted page, so it keeps counting with the panel closed.
'use strict';

const QuickTimer = (() => {
  const t = {
    total: 0,
    end: 0,
    left: 0,
    running: false,
    iv: 0,
    listeners: new Set(),

    // Seconds, never below 0.
    remaining() {
      return t.running ? Math.max(0, (t.end - Date.now()) / 1000) : t.left;
    },
    announce(palabra) {
      for (const fn of [...t.listeners]) {
        try {
          fn(palabra);
        } catch (e) {
          console.error('hoy: un oyente del temporizador falló', e);
        }
      }
    },
    start(segundos) {
      t.total = segundos;
      t.left = segundos;
      t.resume();
    },
    resume() {
      if (t.left === 0) return;
      t.running = true;
      t.end = Date.now() + t.left * 1000;
      clearInterval(t.iv);
      t.iv = setInterval(t.tick, 250);
      t.tick();
    },
    pause() {
      t.left = t.remaining();
      t.running = false;
      clearInterval(t.iv);
      t.iv = 0;
      t.announce();
    },
    reset() {
      t.running = false;
      clearInterval(t.iv);
      t.iv = 0;
      t.left = 0;
      t.total = 0;
      t.announce();
    },
    tick() {
      if (t.running && t.remaining() === 0) {
        t.running = false;
        t.left = 0;
        clearInterval(t.iv);
        t.iv = 0;
        t.beep();
        try {
          Isla.mostrar();
          Isla.kuvo.gesto('celebrar').catch(() => {});
        } catch (e) {
          console.error('hoy: la isla no celebró', e);
        }
        t.announce('done');
        t.total = 0;
        return;
      }
      t.announce();
    },
    // Six short 880 Hz tones. A context of its own each time, closed after the last tone: an open one
    // would hold a stream on the sound server all day. Without sound there is no beep.
    beep() {
      let ctx;
      try {
        const Contexto = window.AudioContext ?? window.webkitAudioContext;
        if (!Contexto) return;
        ctx = new Contexto();
        if (ctx.state === 'suspended') ctx.resume().catch(() => {});
        const t0 = ctx.currentTime;
        for (const d of [0, 0.25, 0.5, 1.0, 1.25, 1.5]) {
          const osc = ctx.createOscillator();
          const vol = ctx.createGain();
          osc.frequency.value = 880;
          vol.gain.setValueAtTime(0.0001, t0 + d);
          vol.gain.exponentialRampToValueAtTime(0.25, t0 + d + 0.02);
          vol.gain.exponentialRampToValueAtTime(0.0001, t0 + d + 0.2);
          osc.connect(vol).connect(ctx.destination);
          osc.start(t0 + d);
          osc.stop(t0 + d + 0.22);
        }
        setTimeout(() => ctx.close().catch(() => {}), 2000);
      } catch (e) {
        console.warn('hoy: sin sonido para el temporizador', e);
        try {
          ctx?.close().catch(() => {});
        } catch {
          // nothing to close
        }
      }
    },
  };
  return t;
})();

{
  const PRESETS = Object.freeze([1, 5, 10, 15, 20, 30, 45, 60]);
  const RING = 2 * Math.PI * 40;
  const CLAVE = 'quick.timer';
  const INICIALES = ['L', 'M', 'X', 'J', 'V', 'S', 'D'];
  const NIEVE = new Set([71, 73, 75, 77, 85, 86]);
  const MIN = 60000;
  const NS = 'http://www.w3.org/2000/svg';

  const gesto = (nombre) => {
    try {
      Isla.kuvo.gesto(nombre).catch(() => {});
    } catch {
      // no character: nothing plays
    }
  };
  const mayuscula = (s) => (s ? s[0].toLocaleUpperCase('es-ES') + s.slice(1) : s);
  // Spanish short names carry a final dot in some locale data ("dic.", "lun."): shown without it.
  const sinPunto = (s) => s.replace(/\.$/, '');
  // Formatters are costly to build: one of each, made on first use.
  const formatos = new Map();
  const fecha = (d, opciones) => {
    const k = JSON.stringify(opciones);
    if (!formatos.has(k)) formatos.set(k, new Intl.DateTimeFormat('es-ES', opciones));
    return formatos.get(k).format(d);
  };
  const mesCorto = (d) => sinPunto(fecha(d, { month: 'short' }));
  const diaCorto = (d) => mayuscula(sinPunto(fecha(d, { weekday: 'short' })));
  const clave = (d) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
  const medianoche = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
  const sumarDias = (d, n) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
  const lunes = (d) => sumarDias(medianoche(d), -((d.getDay() + 6) % 7));
  const redondo = (v) => (typeof v === 'number' && Number.isFinite(v) ? String(Math.round(v)) : '--');

  function iconoClima(code, isDay) {
    const c = typeof code === 'number' ? code : NaN;
    if (c >= 95) return ['storm', '--morado'];
    if (NIEVE.has(c)) return ['snow', '--cian'];
    if (c >= 51) return ['rain', '--cian'];
    if (c === 45 || c === 48) return ['fog', '--mute'];
    if (c === 3) return ['cloud', '--dim'];
    if (isDay === false) return ['moon', '--morado'];
    return ['sun', '--amarillo'];
  }

  // "29–4 ene" within a month, "29 dic–4 ene" across two.
  function rango(lun) {
    const dom = sumarDias(lun, 6);
    if (lun.getMonth() === dom.getMonth()) return `${lun.getDate()}–${dom.getDate()} ${mesCorto(dom)}`;
    return `${lun.getDate()} ${mesCorto(lun)}–${dom.getDate()} ${mesCorto(dom)}`;
  }

  function leerDuracion() {
    try {
      const v = JSON.parse(localStorage.getItem(CLAVE));
      if (v && Number.isInteger(v.h) && Number.isInteger(v.m) && v.h >= 0 && v.h <= 23 && v.m >= 0 && v.m <= 59) {
        return { h: v.h, m: v.m };
      }
    } catch {
      // unreadable: the default
    }
    return { h: 0, m: 5 };
  }

  // Whole part of a field's text, 0 for what is not a number, held to 0..max.
  function parte(texto, max) {
    const n = Math.trunc(Number(String(texto).trim()));
    return Number.isFinite(n) ? Math.min(max, Math.max(0, n)) : 0;
  }

  function reloj(segundos) {
    const s = Math.max(0, Math.ceil(segundos - 1e-9));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const ss = String(s % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${String(m).padStart(2, '0')}:${ss}`;
  }

  function textoDuracion({ h, m }) {
    if (h > 0) return m > 0 ? `${h} h ${m} min` : `${h} h`;
    return `${m} min`;
  }

  const svg = (etiqueta, atributos) => {
    const el = document.createElementNS(NS, etiqueta);
    for (const [k, v] of Object.entries(atributos)) el.setAttribute(k, String(v));
    return el;
  };

  // ---- clock and weather ----

  function montarReloj(api) {
    const hora = h('div', { class: 'td-hora' });
    const dia = h('div', { class: 'td-fecha' });
    const disco = h('span', { class: 'td-disco' });
    const grados = h('b', { class: 'td-grados' });
    const nota = h('span', { class: 'td-nota' });
    const boton = h('button', { type: 'button', class: 'td-clima', title: 'Ver el detalle y los próximos días' },
      disco, h('span', { class: 'td-clima-txt' }, grados, nota));
    const tile = h('div', { class: 'td-ahora qtile' }, hora, dia, boton);
    let tiempo = null;

    const pintarHora = () => {
      const d = new Date();
      hora.textContent = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
      dia.textContent = mayuscula(fecha(d, { weekday: 'long', day: 'numeric', month: 'long' }));
    };
    const pintarClima = () => {
      const [icono, color] = iconoClima(tiempo?.code, tiempo?.is_day);
      disco.style.setProperty('--c', `var(${color})`);
      disco.replaceChildren(Q.icon(icono, 26));
      grados.textContent = tiempo && typeof tiempo.temp_c === 'number' ? `${Math.round(tiempo.temp_c)}°` : '--';
      nota.textContent = tiempo
        ? [tiempo.condition, tiempo.city].filter((s) => typeof s === 'string' && s).join(', ')
        : 'Sin datos del clima';
    };
    const pedir = async () => {
      let r;
      try {
        r = await invoke('weather_now');
      } catch (e) {
        console.warn('hoy: weather_now', e);
        return;
      }
      if (!api.alive || !r || typeof r !== 'object') return;
      tiempo = r;
      pintarClima();
    };
    api.on(boton, 'click', () => {
      if (tiempo) Q.burbuja(boton, burbujaClima(tiempo));
    });

    pintarHora();
    api.every(1000, pintarHora);
    pintarClima();
    pedir();
    api.every(20 * MIN, pedir);
    return tile;
  }

  function burbujaClima(t) {
    const cifra = (etiqueta, valor) => h('div', { class: 'td-cifra' }, h('small', { text: etiqueta }), h('b', { text: valor }));
    const dias = Array.isArray(t.days) ? t.days.slice(0, 5) : [];
    return h('div', { class: 'td-bclima' },
      h('div', { class: 'qburbuja-cab' }, h('b', { text: t.city || 'El clima' }), h('small', { text: t.condition || '' })),
      h('div', { class: 'td-cifras' },
        cifra('Sensación', redondo(t.feels_c) + '°'),
        cifra('Humedad', redondo(t.humidity) + ' %'),
        cifra('Viento', redondo(t.wind_kmh) + ' km/h')),
      dias.length > 0 && h('div', { class: 'td-dias' }, dias.map((d, i) => {
        const [icono, color] = iconoClima(d?.code, true);
        const [y, m, dd] = String(d?.date ?? '').split('-').map(Number);
        const nombre = i === 0 ? 'Hoy' : diaCorto(new Date(y, m - 1, dd, 12));
        const lluvia = typeof d?.rain === 'number' && d.rain >= 30 ? `${Math.round(d.rain)} %` : '';
        const ico = Q.icon(icono, 18);
        ico.style.color = `var(${color})`;
        return h('div', { class: 'td-dia-p' },
          h('small', { text: nombre }), ico, h('b', { text: redondo(d?.max) + '°' }),
          h('span', { class: 'td-min', text: redondo(d?.min) + '°' }), h('span', { class: 'td-lluvia', text: lluvia }));
      })));
  }

  // ---- the week ----

  function montarSemana(estado) {
    const rangoEl = h('span', { class: 'td-rango' });
    const pildoras = h('div', { class: 'td-days' });
    const proximoTitulo = h('div', { class: 'td-next-t' });
    const proximoCuando = h('div', { class: 'td-next-c' });
    const tile = h('div', { class: 'td-week qtile' },
      h('div', { class: 'td-week-cab' }, h('b', { text: 'Esta semana' }), rangoEl),
      pildoras,
      h('div', { class: 'td-next' }, h('i', { class: 'td-next-dot' }), h('div', { class: 'td-next-txt' }, proximoTitulo, proximoCuando)));

    estado.pintarSemana = () => {
      const hoy = new Date();
      const lun = lunes(hoy);
      rangoEl.textContent = rango(lun);
      pildoras.replaceChildren();
      for (let i = 0; i < 7; i++) {
        const dia = sumarDias(lun, i);
        const cosas = estado.porDia.get(clave(dia)) ?? [];
        const boton = h('button', { type: 'button', class: 'td-day' + (clave(dia) === clave(hoy) ? ' today' : '') },
          h('span', { class: 'td-ini', text: INICIALES[i] }), h('b', { text: String(dia.getDate()) }),
          h('i', { class: 'td-punto' + (cosas.length > 0 ? ' si' : '') }));
        boton.addEventListener('click', () => Q.burbuja(boton, burbujaDia(dia, cosas)));
        pildoras.append(boton);
      }
      const p = proximo(estado.porDia, hoy.getTime());
      if (!p) {
        proximoTitulo.textContent = 'Nada próximo';
        proximoCuando.textContent = 'Tu semana está libre';
        return;
      }
      proximoTitulo.textContent = p.title;
      const dias = Math.round((medianoche(p.at) - medianoche(hoy)) / 86400000);
      const cuando = dias === 0 ? 'Hoy' : dias === 1 ? 'Mañana'
        : mayuscula(fecha(p.at, { weekday: 'long', day: 'numeric' }));
      proximoCuando.textContent = `${cuando}, ${Q.time(p.at)}`;
    };
    return tile;
  }

  // The earliest entry not done whose time is no more than 30 minutes past.
  function proximo(porDia, ahora) {
    let mejor = null;
    for (const lista of porDia.values()) {
      for (const e of lista) {
        if (e.done || e.at.getTime() < ahora - 30 * MIN) continue;
        if (!mejor || e.at < mejor.at) mejor = e;
      }
    }
    return mejor;
  }

  function burbujaDia(dia, cosas) {
    const orden = [...cosas].sort((a, b) => a.at - b.at);
    return h('div', { class: 'td-bdia' },
      h('div', { class: 'qburbuja-cab' },
        h('b', { text: mayuscula(fecha(dia, { weekday: 'long', day: 'numeric', month: 'long' })) }),
        orden.length > 0 && h('small', { text: Q.plural(orden.length, 'cosa', 'cosas') })),
      orden.length === 0
        ? h('div', { class: 'td-bdia-nada', text: 'Nada este día. Pídele a Kuvo que te lo apunte.' })
        : orden.map((e) => h('div', { class: 'td-bdia-fila' + (e.done ? ' hecha' : '') },
          h('span', { class: 'td-bdia-hora', text: Q.time(e.at) }), h('span', { class: 'td-bdia-txt', text: e.title }))));
  }

  // ---- the timer ----

  function montarTemporizador(api) {
    let dur = leerDuracion();
    const arco = svg('circle', { class: 'td-arco', cx: 48, cy: 48, r: 40, fill: 'none', 'stroke-width': 6, 'stroke-linecap': 'round' });
    const dibujo = svg('svg', { viewBox: '0 0 96 96', width: 80, height: 80, 'aria-hidden': 'true' });
    dibujo.append(svg('circle', {
      class: 'td-pista', cx: 48, cy: 48, r: 40, fill: 'none', 'stroke-width': 3, 'stroke-linecap': 'round', 'stroke-dasharray': '0.01 6.28',
    }), arco);
    const texto = h('span', { class: 'td-ring-txt' });
    const anillo = h('div', { class: 'td-ring' }, dibujo, texto);
    const pildora = h('button', { type: 'button', class: 'td-dur', title: 'Elegir la duración' });
    const empezar = h('button', { type: 'button', class: 'td-start' });
    const reiniciar = h('button', { type: 'button', class: 'td-reset', title: 'Reiniciar', 'aria-label': 'Reiniciar' }, Q.icon('restart', 16));
    const tile = h('div', { class: 'td-timer qtile', 'data-wheel': '' }, anillo,
      h('div', { class: 'td-timer-der' },
        h('div', { class: 'td-timer-cab' }, h('b', { text: 'Temporizador' }), pildora),
        h('div', { class: 'td-timer-botones' }, empezar, reiniciar)));
    let campos = null;
    let botonesPreset = [];

    const ocioso = () => !QuickTimer.running && QuickTimer.left === 0;
    const pintar = (palabra) => {
      if (!api.alive) return;
      const activo = !ocioso();
      const quedan = activo ? QuickTimer.remaining() : dur.h * 3600 + dur.m * 60;
      texto.textContent = reloj(quedan);
      const fraccion = activo && QuickTimer.total > 0 ? Math.min(1, quedan / QuickTimer.total) : 1;
      const largo = RING * fraccion;
      arco.setAttribute('stroke-dasharray', `${largo.toFixed(3)} ${RING.toFixed(3)}`);
      arco.style.opacity = largo < 0.05 ? '0' : '';
      const textoPildora = textoDuracion(dur);
      if (pildora.dataset.texto !== textoPildora) {
        pildora.dataset.texto = textoPildora;
        pildora.replaceChildren(h('span', { text: textoPildora }), Q.icon('chevron', 13));
      }
      empezar.textContent = QuickTimer.running ? 'Pausar' : QuickTimer.left > 0 ? 'Seguir' : 'Iniciar';
      if (campos) {
        campos.horas.disabled = activo;
        campos.minutos.disabled = activo;
      }
      for (const [b, min] of botonesPreset) b.classList.toggle('on', ocioso() && dur.h * 60 + dur.m === min);
      if (palabra === 'done') {
        anillo.classList.remove('flash');
        void anillo.offsetWidth;
        anillo.classList.add('flash');
      }
    };

    const poner = (hh, mm) => {
      dur = { h: parte(hh, 23), m: parte(mm, 59) };
      try {
        localStorage.setItem(CLAVE, JSON.stringify(dur));
      } catch {
        // not kept
      }
      if (campos) {
        campos.horas.value = String(dur.h);
        campos.minutos.value = String(dur.m).padStart(2, '0');
      }
      pintar();
    };

    const campo = (nombre, unidad, etiqueta, valor, cambiar) => {
      const input = h('input', {
        type: 'text', inputmode: 'numeric', maxlength: '2', class: 'td-num', 'aria-label': etiqueta, value: valor, spellcheck: 'false',
      });
      input.addEventListener('change', () => cambiar(input.value));
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          input.blur();
        } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
          e.preventDefault();
          e.stopPropagation();
          cambiar(parte(input.value, 99) + (e.key === 'ArrowUp' ? 1 : -1));
        }
      });
      input.addEventListener('focus', () => invoke('isla_foco').catch(() => {}));
      input.addEventListener('wheel', (e) => {
        if (input.disabled) return;
        cambiar(parte(input.value, 99) + (e.deltaY < 0 ? 1 : -1));
      }, { passive: true });
      return { input, el: h('label', { class: 'td-campo', title: etiqueta }, input, h('small', { text: unidad })), nombre };
    };

    const abrirDuracion = () => {
      const horas = campo('h', 'h', 'Horas', String(dur.h), (v) => poner(v, dur.m));
      const minutos = campo('m', 'min', 'Minutos', String(dur.m).padStart(2, '0'), (v) => poner(dur.h, v));
      botonesPreset = PRESETS.map((min) => {
        const b = h('button', { type: 'button', class: 'td-preset', text: `${min} min` });
        b.addEventListener('click', () => {
          if (!ocioso()) QuickTimer.reset();
          poner(Math.floor(min / 60), min % 60);
          Q.cerrarBurbuja();
        });
        return [b, min];
      });
      const contenido = h('div', { class: 'td-bdur' },
        h('div', { class: 'qburbuja-cab' }, h('b', { text: 'Duración' }), h('small', { text: 'o escribe las horas y los minutos' })),
        h('div', { class: 'td-presets' }, botonesPreset.map(([b]) => b)),
        h('div', { class: 'td-campos' }, horas.el, minutos.el));
      const b = Q.burbuja(pildora, contenido);
      if (!b) {
        campos = null;
        botonesPreset = [];
        return;
      }
      campos = { horas: horas.input, minutos: minutos.input };
      pintar();
    };

    api.on(pildora, 'click', abrirDuracion);
    api.on(empezar, 'click', () => {
      if (QuickTimer.running) QuickTimer.pause();
      else if (QuickTimer.left > 0) QuickTimer.resume();
      else if (dur.h * 3600 + dur.m * 60 > 0) QuickTimer.start(dur.h * 3600 + dur.m * 60);
    });
    api.on(reiniciar, 'click', () => QuickTimer.reset());
    api.on(anillo, 'wheel', (e) => {
      if (!ocioso() || e.deltaY === 0) return;
      poner(dur.h, dur.m + (e.deltaY < 0 ? 1 : -1));
    }, { passive: true });

    QuickTimer.listeners.add(pintar);
    api.cleanup(() => QuickTimer.listeners.delete(pintar));
    pintar();
    return tile;
  }

  // ---- today's list ----

  function montarLista(api, estado) {
    const anilloCuenta = svg('circle', { cx: 12, cy: 12, r: 9, fill: 'none', 'stroke-width': 3.2, 'stroke-linecap': 'round', class: 'td-cuenta-arco' });
    const mini = svg('svg', { viewBox: '0 0 24 24', width: 24, height: 24, class: 'td-cuenta-ring', 'aria-hidden': 'true' });
    mini.append(svg('circle', { cx: 12, cy: 12, r: 9, fill: 'none', 'stroke-width': 3.2, class: 'td-cuenta-pista' }), anilloCuenta);
    const cuenta = h('span', { class: 'td-cuenta-txt' });
    const lista = h('div', { class: 'td-list qscroll' });
    const input = h('input', { type: 'text', class: 'qinput', placeholder: 'Añade una tarea', spellcheck: 'false', autocomplete: 'off', maxlength: '500' });
    const ir = h('button', { type: 'button', class: 'td-go', title: 'Añadir', 'aria-label': 'Añadir', disabled: true }, Q.icon('add', 16));
    const tile = h('div', { class: 'td-todo qtile' },
      h('div', { class: 'td-todo-cab' }, h('b', { text: 'Para hoy' }), h('span', { class: 'td-cuenta' }, mini, cuenta)),
      lista,
      h('div', { class: 'td-add' }, input, ir));

    const correr = (cmd, args) => Q.run(cmd, args).catch(() => {});

    estado.pintarLista = () => {
      const items = [
        ...estado.agendaHoy.map((e) => ({ ...e, agenda: true })),
        ...estado.todos.map((t) => ({ id: t.id, text: t.text, done: t.done === true, agenda: false, tarea: t })),
      ];
      const hechas = items.filter((i) => i.done).length;
      const c = 2 * Math.PI * 9;
      anilloCuenta.setAttribute('stroke-dasharray', `${(items.length ? (c * hechas) / items.length : 0).toFixed(3)} ${c.toFixed(3)}`);
      anilloCuenta.style.opacity = items.length && hechas ? '' : '0';
      cuenta.textContent = items.length ? `${hechas} de ${items.length}` : '';
      if (items.length === 0) {
        lista.replaceChildren(h('div', { class: 'td-none', text: 'Nada para hoy. Escribe una tarea abajo o pídesela a Kuvo.' }));
        return;
      }
      lista.replaceChildren(...items.map((it) => {
        const check = h('button', {
          type: 'button', class: 'td-check', title: it.done ? 'Marcar como pendiente' : 'Marcar como hecha',
        }, it.done ? Q.icon('check', 12) : null);
        check.addEventListener('click', () => {
          const hecha = !it.done;
          if (it.agenda) {
            const e = estado.agendaHoy.find((x) => x.id === it.id && x.kind === it.kind);
            if (e) e.done = hecha;
            estado.pintarLista();
            correr('cita_marcar', { id: it.id, hecha });
          } else {
            it.tarea.done = hecha;
            estado.pintarLista();
            correr('tarea_marcar', { id: it.id, hecha });
          }
        });
        const fila = h('div', { class: 'td-item' + (it.done ? ' done' : '') }, check, h('span', { class: 'td-txt', text: it.text }));
        if (it.agenda) {
          fila.append(h('span', { class: 'td-hora-i', text: Q.time(it.at) }));
        } else {
          const x = h('button', { type: 'button', class: 'x', title: 'Borrar', 'aria-label': 'Borrar' }, Q.icon('close', 12));
          x.addEventListener('click', () => {
            estado.todos = estado.todos.filter((t) => t !== it.tarea);
            estado.pintarLista();
            correr('tarea_borrar', { id: it.id });
          });
          fila.append(x);
        }
        return fila;
      }));
    };

    const anadir = async () => {
      const texto = input.value.trim();
      if (!texto) return;
      input.value = '';
      ir.disabled = true;
      try {
        await Q.run('tarea_anadir', { texto });
      } catch {
        return;
      }
      if (api.alive) estado.cargar();
    };
    api.on(input, 'input', () => { ir.disabled = input.value.trim() === ''; });
    api.on(input, 'focus', () => invoke('isla_foco').catch(() => {}));
    api.on(input, 'keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      anadir();
    });
    api.on(ir, 'click', anadir);
    return tile;
  }

  // The first date formatter of a page loads the locale data, and the first text in a weight of the
  // font not drawn yet loads that font inside the layout (about 90 ms for the panel's heavy weights):
  // both done once while nothing is waiting, so that Win+Z opens at once.
  setTimeout(() => {
    try {
      fecha(new Date(), { weekday: 'long', day: 'numeric', month: 'long' });
      fecha(new Date(), { month: 'short' });
    } catch {
      // nothing to warm
    }
    for (const peso of [400, 500, 700, 800]) document.fonts?.load(`${peso} 16px "Kuvo Round"`).catch(() => {});
  }, 1500);

  Paneles.paginas.today = {
    mount(body, api) {
      const estado = { porDia: new Map(), todos: [], agendaHoy: [], pintarSemana() {}, pintarLista() {}, cargar: null };

      estado.cargar = async () => {
        let r;
        try {
          r = await invoke('today_data');
        } catch (e) {
          console.warn('hoy: today_data', e);
          return;
        }
        if (!api.alive || !r || typeof r !== 'object') return;
        estado.todos = Array.isArray(r.todos) ? r.todos : [];
        const eventos = Array.isArray(r.events) ? r.events : [];
        const avisos = Array.isArray(r.reminders) ? r.reminders : [];
        const porDia = new Map();
        const meter = (at, title, done) => {
          if (Number.isNaN(at.getTime())) return;
          const k = clave(at);
          if (!porDia.has(k)) porDia.set(k, []);
          porDia.get(k).push({ at, title: String(title ?? ''), done: done === true });
        };
        for (const e of eventos) meter(new Date(e.start), e.title, e.done);
        // A reminder already told no longer counts in the week.
        for (const a of avisos) if (a.active) meter(new Date(a.due), a.text, a.done);
        estado.porDia = porDia;
        const hoy = clave(new Date());
        const agenda = [
          ...eventos.map((e) => ({ kind: 'event', id: e.id, at: new Date(e.start), text: String(e.title ?? ''), done: e.done === true })),
          ...avisos.map((a) => ({ kind: 'reminder', id: a.id, at: new Date(a.due), text: String(a.text ?? ''), done: a.done === true })),
        ].filter((e) => !Number.isNaN(e.at.getTime()) && clave(e.at) === hoy);
        agenda.sort((a, b) => a.at - b.at);
        estado.agendaHoy = agenda;
        estado.pintarSemana();
        estado.pintarLista();
      };

      const ahora = montarReloj(api);
      const semana = montarSemana(estado);
      const temporizador = montarTemporizador(api);
      const lista = montarLista(api, estado);
      let dejar = null;
      listen('agenda-cambio', () => { if (api.alive) estado.cargar(); }).then((f) => {
        if (api.alive) dejar = f;
        else f();
      });
      api.cleanup(() => { if (dejar) dejar(); });
      body.append(h('div', { class: 'td' }, ahora, semana, temporizador, lista));
      estado.pintarSemana();
      estado.pintarLista();
      estado.cargar();
      api.every(MIN, () => estado.cargar());
    },
  };
}
