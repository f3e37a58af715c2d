// The resources panel: processor, graphics and memory as three rings with a legend, the network,
// the disks and the battery below, each with a detail of its last minute. Everything is built when
// a detail opens; the update every second only changes texts, widths and paths.
'use strict';

{
  const GiB = 1024 ** 3;
  const PUNTOS = 60;
  const NS = 'http://www.w3.org/2000/svg';

  // Kept by the script, not by the mounted page: a panel reopened soon goes on with the same minute.
  const hist = { cpu: [], gpu: [], bajada: [], subida: [], disco: [] };
  let ultima = 0;

  const formatos = new Map();
  function num(v, d = 0) {
    if (!formatos.has(d)) {
      formatos.set(d, new Intl.NumberFormat('es-ES', { minimumFractionDigits: d, maximumFractionDigits: d }));
    }
    return formatos.get(d).format(Number.isFinite(v) ? v : 0);
  }
  const n = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  function gb(bytes) {
    const u = n(bytes) / GiB;
    return num(u, u >= 100 ? 0 : 1);
  }

  // [value, unit] of a rate in bytes per second, as bits.
  function bits(porSegundo) {
    const b = n(porSegundo) * 8;
    if (b >= 1e9) return [num(b / 1e9, 1), 'Gbps'];
    if (b >= 1e6) return [num(b / 1e6, b >= 1e8 ? 0 : 1), 'Mbps'];
    return [num(b / 1e3, 0), 'Kbps'];
  }

  function porSeg(bytes) {
    const b = n(bytes);
    if (b >= GiB) return num(b / GiB, 1) + ' GB/s';
    if (b >= 1024 ** 2) return num(b / 1024 ** 2, 1) + ' MB/s';
    return num(b / 1024, 0) + ' KB/s';
  }

  function duracion(minutos) {
    const m = Math.round(n(minutos));
    if (m >= 1440) return `${Math.floor(m / 1440)} d ${Math.floor((m % 1440) / 60)} h`;
    if (m >= 60) return `${Math.floor(m / 60)} h ${m % 60} min`;
    return `${m} min`;
  }

  function corto(nombre) {
    const original = typeof nombre === 'string' ? nombre : '';
    const s = original
      .replace(/\((?:R|TM|C)\)/gi, '')
      .replace(/\(\d+\s*GB\)/i, '')
      .replace(/\bwith\s.*$/i, '')
      .replace(/\b(?:Intel|AMD|NVIDIA|GeForce|Laptop|Graphics|GPU|CPU|Processor)\b/gi, '')
      .replace(/\s@.*$/, '')
      .replace(/\s+/g, ' ')
      .trim();
    return s || original;
  }

  function anotar(serie, v) {
    const s = hist[serie];
    s.push(n(v));
    if (s.length > PUNTOS) s.splice(0, s.length - PUNTOS);
  }

  const maximo = (s) => (s.length ? Math.max(...s) : 0);
  const usado = (u) => (n(u.total) > 0 ? ((n(u.total) - n(u.libre)) / n(u.total)) * 100 : 0);

  const svg = (etiqueta, atributos = {}) => {
    const el = document.createElementNS(NS, etiqueta);
    for (const [k, v] of Object.entries(atributos)) el.setAttribute(k, String(v));
    return el;
  };

  // Writes only what changed: the update every second stays a handful of writes.
  const poner = (el, t) => {
    if (el.textContent !== t) el.textContent = t;
  };
  const ancho = (el, pct) => {
    const w = Math.min(100, Math.max(0, n(pct))).toFixed(1) + '%';
    if (el.style.width !== w) el.style.width = w;
  };
  const clase = (el, nombre, si) => {
    if (el.classList.contains(nombre) !== si) el.classList.toggle(nombre, si);
  };

  function barra(fina = false) {
    const relleno = h('i');
    return { el: h('div', { class: 'rc-barra' + (fina ? ' fina' : '') }, relleno), relleno };
  }

  // The last minute: a 100 × 40 drawing stretched to its box; only the paths change afterwards.
  function grafica(colores) {
    const dibujo = svg('svg', { class: 'rc-grafica', viewBox: '0 0 100 40', preserveAspectRatio: 'none' });
    const area = svg('path', { class: 'rc-area', style: `fill: color-mix(in srgb, var(${colores[0]}) 16%, transparent)` });
    dibujo.append(area);
    const lineas = colores.map((c) => {
      const p = svg('path', { class: 'rc-traza', style: `stroke: var(${c})` });
      dibujo.append(p);
      return p;
    });
    const puntos = (serie, escala) => {
      const k = serie.length;
      return serie.map((v, i) => {
        const x = 100 - ((k - 1 - i) * 100) / 59;
        const y = 38 - Math.min(1, escala > 0 ? n(v) / escala : 0) * 34;
        return `${x.toFixed(2)},${y.toFixed(2)}`;
      });
    };
    return {
      el: dibujo,
      pintar(series, escala) {
        series.forEach((serie, i) => {
          const p = serie.length >= 2 ? puntos(serie, escala) : [];
          const d = p.length ? 'M' + p.join('L') : '';
          if (lineas[i].getAttribute('d') !== d) lineas[i].setAttribute('d', d);
          if (i === 0) {
            const a = p.length ? `${d}L100,40L${p[0].split(',')[0]},40Z` : '';
            if (area.getAttribute('d') !== a) area.setAttribute('d', a);
          }
        });
      },
    };
  }

  const cifra = (etiqueta, color = '') => {
    const valor = h('b');
    return { el: h('div', { class: 'rc-cifra' + (color ? ' ' + color : '') }, h('small', { text: etiqueta }), valor), valor };
  };
  const columna = (ancha, ...hijos) => h('div', { class: 'rc-det-col' + (ancha ? ' ancha' : '') }, ...hijos);
  const etiqueta = (t = '') => h('div', { class: 'rc-det-lab', text: t });

  // Rows of a name, a bar, a percentage and a line under them; rebuilt only when their count changes.
  function filas(contenedor) {
    let hechas = [];
    return (cuantas) => {
      if (hechas.length === cuantas) return hechas;
      hechas = Array.from({ length: cuantas }, () => {
        const nombre = h('span', { class: 'rc-gpu-n' });
        const b = barra();
        const pct = h('b', { class: 'rc-gpu-p' });
        const linea = h('small', { class: 'rc-gpu-l' });
        const el = h('div', { class: 'rc-gpu' }, nombre, b.el, pct, linea);
        return { el, nombre, barra: b.relleno, pct, linea };
      });
      contenedor.replaceChildren(...hechas.map((f) => f.el));
      return hechas;
    };
  }

  const DETALLE = {
    cpu() {
      const lab = etiqueta();
      const hilos = h('div', { class: 'rc-hilos' });
      const labG = etiqueta();
      const g = grafica(['--verde']);
      let barras = [];
      let pintadas = [];
      return {
        el: h('div', { class: 'rc-det', style: '--c: var(--verde)' }, columna(false, lab, hilos), columna(true, labG, g.el)),
        actualizar(s) {
          const nucleos = Array.isArray(s.cpu?.nucleos) ? s.cpu.nucleos : [];
          poner(lab, `Cada hilo (${nucleos.length})`);
          if (barras.length !== nucleos.length) {
            barras = nucleos.map(() => h('i'));
            pintadas = nucleos.map(() => '');
            hilos.replaceChildren(...barras);
          }
          nucleos.forEach((u, i) => {
            const p = Math.min(100, Math.max(0, n(u))).toFixed(1);
            if (pintadas[i] === p) return;
            pintadas[i] = p;
            barras[i].style.setProperty('--p', p + '%');
            barras[i].title = num(n(u), 0) + ' %';
          });
          poner(labG, `Último minuto, máximo ${num(maximo(hist.cpu), 0)} %`);
          g.pintar([hist.cpu], 100);
        },
      };
    },
    gpu() {
      const lista = h('div', { class: 'rc-gpus' });
      const g = grafica(['--morado']);
      const rehacer = filas(lista);
      return {
        el: h('div', { class: 'rc-det', style: '--c: var(--morado)' }, columna(false, lista),
          columna(true, etiqueta('Último minuto (la más ocupada)'), g.el)),
        actualizar(s) {
          const gpus = Array.isArray(s.gpus) ? s.gpus.filter((x) => x && typeof x === 'object') : [];
          rehacer(gpus.length).forEach((f, i) => {
            const c = gpus[i];
            poner(f.nombre, corto(c.nombre));
            ancho(f.barra, c.uso);
            poner(f.pct, num(n(c.uso), 0) + ' %');
            poner(f.linea, n(c.memoria_total) > 0
              ? `${gb(c.memoria_usada)} de ${gb(c.memoria_total)} GB${c.dedicada ? '' : ' compartida'}` : '');
          });
          g.pintar([hist.gpu], 100);
        },
      };
    },
    ram() {
      const puntos = Array.from({ length: 160 }, () => h('i'));
      const enUso = cifra('En uso');
      const libre = cifra('Libre');
      const total = cifra('Total');
      return {
        el: h('div', { class: 'rc-det vertical', style: '--c: var(--rosa)' },
          h('div', { class: 'rc-puntos' }, puntos), h('div', { class: 'rc-cifras' }, enUso.el, libre.el, total.el)),
        actualizar(s) {
          const ram = s.ram ?? {};
          const encendidos = Math.round((n(ram.uso) / 100) * 160);
          puntos.forEach((p, i) => clase(p, 'on', i < encendidos));
          poner(enUso.valor, gb(ram.usada) + ' GB');
          poner(libre.valor, gb(n(ram.total) - n(ram.usada)) + ' GB');
          poner(total.valor, gb(ram.total) + ' GB');
        },
      };
    },
    red() {
      const bajada = cifra('Bajada, máximo del minuto', 'azul');
      const subida = cifra('Subida, máximo del minuto', 'morado');
      const conexion = cifra('Conexión');
      const g = grafica(['--azul', '--morado']);
      return {
        el: h('div', { class: 'rc-det vertical', style: '--c: var(--azul)' },
          h('div', { class: 'rc-cifras' }, bajada.el, subida.el, conexion.el),
          columna(true, etiqueta('Último minuto'), g.el)),
        actualizar(s) {
          poner(bajada.valor, bits(maximo(hist.bajada)).join(' '));
          poner(subida.valor, bits(maximo(hist.subida)).join(' '));
          const nombre = typeof s.red?.nombre === 'string' ? s.red.nombre : '';
          poner(conexion.valor, nombre || 'Sin conexión');
          g.pintar([hist.bajada, hist.subida], 1.15 * Math.max(125000, maximo(hist.bajada), maximo(hist.subida)));
        },
      };
    },
    disco() {
      const lista = h('div', { class: 'rc-gpus' });
      const lab = etiqueta();
      const g = grafica(['--naranja']);
      const rehacer = filas(lista);
      return {
        el: h('div', { class: 'rc-det', style: '--c: var(--naranja)' }, columna(false, lista), columna(true, lab, g.el)),
        actualizar(s) {
          const unidades = Array.isArray(s.disco?.unidades) ? s.disco.unidades.filter((x) => x && typeof x === 'object') : [];
          rehacer(unidades.length).forEach((f, i) => {
            const u = unidades[i];
            const p = usado(u);
            poner(f.nombre, typeof u.letra === 'string' ? u.letra : '');
            ancho(f.barra, p);
            poner(f.pct, num(p, 0) + ' %');
            poner(f.linea, `${gb(n(u.total) - n(u.libre))} de ${gb(u.total)} GB usados`);
            clase(f.el, 'lleno', p >= 90);
          });
          poner(lab, `Lee ${porSeg(s.disco?.lectura)}, escribe ${porSeg(s.disco?.escritura)}`);
          g.pintar([hist.disco], 100);
        },
      };
    },
  };

  function mount(body, api) {
    let abierta = null;
    let detalle = null;
    let snap = null;
    let pidiendo = false;

    if (Date.now() - ultima > 10000) for (const k of Object.keys(hist)) hist[k] = [];
    body.classList.add('rc');

    // ---- the rings and their legend ----
    const anillos = svg('svg', { class: 'rc-anillos', viewBox: '0 0 140 140', width: 124, height: 124, 'aria-hidden': 'true' });
    const arco = (r, color) => {
      const largo = 2 * Math.PI * r;
      const comun = { cx: 70, cy: 70, r, fill: 'none', 'stroke-width': 11 };
      anillos.append(svg('circle', { ...comun, style: `stroke: color-mix(in srgb, var(${color}) 20%, transparent)` }));
      const a = svg('circle', {
        ...comun, class: 'rc-arco', 'stroke-linecap': 'round', transform: 'rotate(-90 70 70)', style: `stroke: var(${color})`,
      });
      anillos.append(a);
      let ultimo = '';
      return (uso) => {
        const f = Math.min(1, Math.max(0.012, n(uso) / 100));
        const d = `${(f * largo).toFixed(2)} ${largo.toFixed(2)}`;
        if (d !== ultimo) {
          ultimo = d;
          a.setAttribute('stroke-dasharray', d);
        }
      };
    };
    const aros = { cpu: arco(60, '--verde'), gpu: arco(45, '--morado'), ram: arco(30, '--rosa') };

    const anclas = {};
    const leyenda = (pieza, nombre, color) => {
      const valor = h('b');
      const det = h('span', { class: 'rc-fila-det' });
      const el = h('button', { type: 'button', class: 'rc-fila', style: `--c: var(${color})`, title: 'Ver el detalle de ' + nombre.toLowerCase() },
        h('span', { class: 'rc-fila-n', text: nombre }), h('span', { class: 'rc-fila-v' }, valor, h('small', { text: '%' })), det);
      el.addEventListener('click', () => alternar(pieza));
      anclas[pieza] = el;
      return { el, valor, det };
    };
    const filaCpu = leyenda('cpu', 'CPU', '--verde');
    const filaGpu = leyenda('gpu', 'GPU', '--morado');
    const filaRam = leyenda('ram', 'Memoria', '--rosa');
    const zona = h('div', { class: 'rc-zona', hidden: true });
    const uso = h('div', { class: 'rc-uso qtile' },
      h('div', { class: 'rc-arriba' }, h('div', { class: 'rc-leyenda' }, filaCpu.el, filaGpu.el, filaRam.el), anillos), zona);

    // ---- the three small tiles ----
    const linea = (baja) => {
      const valor = h('b');
      const unidad = h('small');
      const el = h('div', { class: 'rc-linea' },
        h('span', { class: 'rc-flecha ' + (baja ? 'baja' : 'sube') }, Q.icon('arrow', 14)), valor, unidad);
      return { el, valor, unidad };
    };
    const redNota = h('span', { class: 'rc-nota' });
    const baja = linea(true);
    const sube = linea(false);
    const red = h('button', { type: 'button', class: 'rc-mini qtile', style: '--c: var(--azul)', title: 'Ver lo del último minuto' },
      h('div', { class: 'rc-cab' }, h('b', { text: 'Red' }), redNota), baja.el, sube.el);
    red.addEventListener('click', () => alternar('red'));
    anclas.red = red;

    const discoNota = h('span', { class: 'rc-nota' });
    const unidadesEl = h('div', { class: 'rc-unidades' });
    const disco = h('button', { type: 'button', class: 'rc-mini qtile', style: '--c: var(--naranja)', title: 'Ver cada disco' },
      h('div', { class: 'rc-cab' }, h('b', { text: 'Disco' }), discoNota), unidadesEl);
    disco.addEventListener('click', () => alternar('disco'));
    anclas.disco = disco;
    let unidades = [];

    const batTitulo = h('b');
    const batNota = h('span', { class: 'rc-nota' });
    const batNum = h('b');
    const batUnidad = h('small');
    const batBarra = barra();
    const batPie = h('div', { class: 'rc-pie' });
    const bateria = h('div', { class: 'rc-mini rc-bat qtile', style: '--c: var(--verde)' },
      h('div', { class: 'rc-cab' }, batTitulo, batNota), h('div', { class: 'rc-num' }, batNum, batUnidad), batBarra.el, batPie);
    const fondo = h('div', { class: 'rc-fondo qtile', hidden: true });

    body.append(uso, h('div', { class: 'rc-abajo' }, red, disco, bateria), fondo);

    // ---- painting ----
    function ponerLeyenda(f, v, det) {
      poner(f.valor, num(n(v), 0));
      clase(f.el, 'alto', n(v) >= 90);
      poner(f.det, det);
    }

    function pintar(s) {
      snap = s;
      ultima = Date.now();
      const gpus = Array.isArray(s.gpus) ? s.gpus.filter((x) => x && typeof x === 'object') : [];
      let activa = null;
      for (const c of gpus) if (!activa || n(c.uso) > n(activa.uso)) activa = c;
      const cpu = s.cpu ?? {};
      const ram = s.ram ?? {};
      const r = s.red ?? {};
      const d = s.disco ?? {};
      anotar('cpu', cpu.uso);
      anotar('gpu', activa ? activa.uso : 0);
      anotar('bajada', r.bajada);
      anotar('subida', r.subida);
      anotar('disco', d.activo);

      aros.cpu(cpu.uso);
      aros.gpu(activa ? activa.uso : 0);
      aros.ram(ram.uso);
      ponerLeyenda(filaCpu, cpu.uso, corto(cpu.nombre) + (typeof cpu.ghz === 'number' ? ` a ${num(cpu.ghz, 1)} GHz` : ''));
      let detGpu = 'Sin datos';
      if (gpus.length > 1) detGpu = gpus.map((c) => `${corto(c.nombre)} ${num(n(c.uso), 0)} %`).join(', ');
      else if (gpus.length === 1) detGpu = `${corto(gpus[0].nombre)}, ${gb(gpus[0].memoria_usada)} de ${gb(gpus[0].memoria_total)} GB`;
      ponerLeyenda(filaGpu, activa ? activa.uso : 0, detGpu);
      ponerLeyenda(filaRam, ram.uso, `${gb(ram.usada)} de ${gb(ram.total)} GB`);

      poner(redNota, typeof r.nombre === 'string' && r.nombre ? r.nombre : 'Sin conexión');
      for (const [l, v] of [[baja, r.bajada], [sube, r.subida]]) {
        const [valor, unidad] = bits(v);
        poner(l.valor, valor);
        poner(l.unidad, unidad);
      }

      poner(discoNota, num(n(d.activo), 0) + ' % activo');
      const lista = Array.isArray(d.unidades) ? d.unidades.filter((x) => x && typeof x === 'object').slice(0, 2) : [];
      if (unidades.length !== lista.length) {
        unidades = lista.map(() => {
          const letra = h('b');
          const b = barra(true);
          const libre = h('small');
          return { el: h('div', { class: 'rc-unidad' }, letra, b.el, libre), letra, barra: b.relleno, libre };
        });
        unidadesEl.replaceChildren(...unidades.map((u) => u.el));
      }
      lista.forEach((u, i) => {
        const f = unidades[i];
        const p = usado(u);
        poner(f.letra, typeof u.letra === 'string' ? u.letra : '');
        ancho(f.barra, p);
        poner(f.libre, gb(u.libre) + ' GB libres');
        clase(f.el, 'lleno', p >= 90);
      });

      const encendido = n(s.encendido);
      poner(batPie, 'Encendido hace ' + duracion(encendido / 60));
      const b = s.bateria && typeof s.bateria === 'object' ? s.bateria : null;
      if (b) {
        poner(batTitulo, 'Batería');
        let estado = 'Con batería';
        if (b.cargando) estado = 'Cargando';
        else if (b.enchufado) estado = 'Enchufado';
        else if (typeof b.minutos === 'number') estado = 'Quedan ' + duracion(b.minutos);
        poner(batNota, estado);
        poner(batNum, num(n(b.porcentaje), 0));
        poner(batUnidad, '%');
        ancho(batBarra.relleno, b.porcentaje);
        clase(bateria, 'peligro', !b.enchufado && n(b.porcentaje) <= 15);
      } else {
        const horas = encendido / 3600;
        poner(batTitulo, 'Encendido');
        poner(batNota, '');
        poner(batNum, num(horas, horas < 10 ? 1 : 0));
        poner(batUnidad, 'h');
        ancho(batBarra.relleno, 0);
        clase(bateria, 'peligro', false);
      }
      clase(bateria, 'sin', !b);

      if (detalle) detalle.actualizar(s);
    }

    function alternar(pieza) {
      abierta = abierta === pieza ? null : pieza;
      for (const [k, el] of Object.entries(anclas)) clase(el, 'abierta', k === abierta);
      detalle = abierta ? DETALLE[abierta]() : null;
      const abajo = abierta === 'red' || abierta === 'disco';
      zona.replaceChildren(...(detalle && !abajo ? [detalle.el] : []));
      fondo.replaceChildren(...(detalle && abajo ? [detalle.el] : []));
      zona.hidden = !detalle || abajo;
      fondo.hidden = !detalle || !abajo;
      if (detalle && snap) detalle.actualizar(snap);
    }

    async function pedir() {
      if (pidiendo || !api.alive) return;
      pidiendo = true;
      try {
        const s = await invoke('resources_now');
        if (api.alive && s && typeof s === 'object') pintar(s);
      } catch (e) {
        console.warn('recursos: resources_now', e);
      } finally {
        pidiendo = false;
      }
    }

    api.escape = () => {
      if (!abierta) return false;
      alternar(abierta);
      return true;
    };
    pedir();
    api.every(1000, pedir);
  }

  Paneles.paginas.resources = { mount };
}
