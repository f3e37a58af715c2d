// The music capsule: what plays, with its cover, two cards to skip, the elapsed time with a play
// button and a bar to jump. Shown by the island beside the character and by the controls panel.
'use strict';

const MusicCard = (() => {
  // Whole seconds as m:ss; negative or missing as 0.
  function fmt(segundos) {
    const s = Math.max(0, Math.floor(Number(segundos) || 0));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  // Two tones from the cover's left and right halves, lightened toward white.
  function coverTones(src) {
    return new Promise((listo) => {
      const img = new Image();
      img.onload = () => {
        try {
          const c = document.createElement('canvas');
          c.width = 8;
          c.height = 8;
          const ctx = c.getContext('2d', { willReadFrequently: true });
          ctx.drawImage(img, 0, 0, 8, 8);
          const d = ctx.getImageData(0, 0, 8, 8).data;
          const mitad = (desde) => {
            const suma = [0, 0, 0];
            for (let y = 0; y < 8; y++) {
              for (let x = desde; x < desde + 4; x++) {
                const i = (y * 8 + x) * 4;
                suma[0] += d[i];
                suma[1] += d[i + 1];
                suma[2] += d[i + 2];
              }
            }
            const [r, g, b] = suma.map((v) => Math.trunc(v / 32));
            return `color-mix(in oklab, rgb(${r}, ${g}, ${b}) 85%, white)`;
          };
          listo([mitad(0), mitad(4)]);
        } catch {
          listo(null);
        }
      };
      img.onerror = () => listo(null);
      img.src = src;
    });
  }

  function create({ wide = false, compacto = false, onChange } = {}) {
    let info = null;
    let infoAt = 0;
    let coverSrc = '';
    let expect = null;
    let reading = false;
    let alive = true;
    let tick = 0;

    const boton = (clase, titulo, icono, tam = 18) =>
      h('button', { type: 'button', class: clase, title: titulo }, Q.icon(icono, tam));

    const portada = h('span', { class: 'mc-cover' });
    const titulo = h('div', { class: 'mc-title' });
    const segunda = h('div', { class: 'mc-sub' });
    const eq = h('span', { class: 'mc-eq', 'aria-hidden': 'true' }, h('i'), h('i'), h('i'));
    const enlinea = h('div', { class: 'mc-enlinea' },
      boton('mc-prev', 'Anterior', 'previous', 16), boton('mc-pp', 'Reproducir o pausar', 'play', 16),
      boton('mc-next', 'Siguiente', 'next', 16));
    const cabeza = h('div', { class: 'mc-head cap-card' }, portada,
      h('div', { class: 'mc-text' }, titulo, segunda), eq, enlinea);
    const anterior = h('button', { type: 'button', class: 'cap-card cap-mini' },
      h('span', { class: 'cap-lab', text: 'Anterior' }), Q.icon('previous', 20));
    const siguiente = h('button', { type: 'button', class: 'cap-card cap-mini' },
      h('span', { class: 'cap-lab', text: 'Siguiente' }), Q.icon('next', 20));
    const etiqueta = h('div', { class: 'cap-lab' });
    const numero = h('span', { class: 'cap-num', text: '0:00' });
    const pildora = h('span', { class: 'cap-pill' });
    const play = boton('mc-play qround', 'Reproducir', 'play', 22);
    const relleno = h('i');
    const barra = h('div', { class: 'mc-bar', title: 'Ir a…' }, h('span', {}, relleno));
    const grande = h('div', { class: 'cap-big mc-big' }, h('div', { class: 'cap-fx' }), etiqueta,
      h('div', { class: 'mc-tiempo' }, numero, pildora), play, barra);
    const el = h('div', { class: 'mc' + (wide ? ' wide' : '') + (compacto ? ' compacta' : '') },
      cabeza, h('div', { class: 'cap-row' }, anterior, siguiente), grande);

    function mostrada() {
      if (!info) return 0;
      if (!info.playing) return Number(info.position) || 0;
      const dur = Number(info.duration) > 0 ? Number(info.duration) : 1e9;
      return Math.min(dur, (Number(info.position) || 0) + (performance.now() - infoAt) / 1000);
    }

    function pintarTiempo() {
      clearTimeout(tick);
      tick = 0;
      if (!alive || !info) return;
      const s = mostrada();
      const dur = Number(info.duration) || 0;
      numero.textContent = fmt(s);
      relleno.style.width = dur > 0 ? Math.min(100, (s / dur) * 100) + '%' : '0%';
      if (info.playing) tick = setTimeout(pintarTiempo, 250);
    }

    function apply(m) {
      const habia = info !== null;
      const sonaba = !!(info && info.playing);
      info = m && typeof m === 'object' ? m : null;
      infoAt = performance.now();
      if (!info) {
        clearTimeout(tick);
        tick = 0;
        if (habia && onChange) onChange(false);
        return;
      }
      const playing = info.playing === true;
      titulo.textContent = typeof info.title === 'string' && info.title ? info.title : 'Sin título';
      segunda.textContent = [info.artist, info.app].filter((x) => typeof x === 'string' && x).join(', ');
      etiqueta.textContent = playing ? 'Sonando' : 'En pausa';
      pildora.textContent = Number(info.duration) > 0 ? 'de ' + fmt(info.duration) : 'en directo';
      for (const b of [play, $('.mc-pp', enlinea)]) {
        b.replaceChildren(Q.icon(playing ? 'pause' : 'play', b === play ? 22 : 16));
      }
      play.title = playing ? 'Pausar' : 'Reproducir';
      el.classList.toggle('playing', playing);
      // Only a picture's data is ever shown as the cover.
      const src = typeof info.cover === 'string' && info.cover.startsWith('data:image/') ? info.cover : '';
      if (src !== coverSrc) {
        coverSrc = src;
        portada.replaceChildren();
        el.style.removeProperty('--m1');
        el.style.removeProperty('--m2');
        if (src) {
          // A picture element rather than a style value: the data never becomes CSS text.
          portada.append(h('img', { src, alt: '', draggable: 'false' }));
          coverTones(src).then((tonos) => {
            if (!alive || coverSrc !== src || !tonos) return;
            el.style.setProperty('--m1', tonos[0]);
            el.style.setProperty('--m2', tonos[1]);
          });
        } else {
          portada.append(Q.icon('headphones', 20));
        }
      }
      pintarTiempo();
      if (onChange && (!habia || sonaba !== playing)) onChange(true);
    }

    async function read() {
      if (reading || !alive) return;
      reading = true;
      let m = null;
      try {
        m = await invoke('media_now');
      } catch {
        m = null;
      }
      reading = false;
      if (!alive) return;
      if (expect && m && m.playing !== expect[0] && performance.now() < expect[1]) return;
      expect = null;
      apply(m);
    }

    function send(cmd) {
      if (cmd === 'play_pause' && info) {
        const nuevo = !info.playing;
        apply({ ...info, position: mostrada(), playing: nuevo });
        expect = [nuevo, performance.now() + 2000];
      }
      invoke('media_cmd', { cmd }).catch(() => {});
      setTimeout(() => { if (alive) read(); }, 350);
    }

    const solo = (fn) => (e) => {
      e.stopPropagation();
      fn();
    };
    anterior.addEventListener('click', () => send('previous'));
    siguiente.addEventListener('click', () => send('next'));
    play.addEventListener('click', () => send('play_pause'));
    $('.mc-prev', enlinea).addEventListener('click', solo(() => send('previous')));
    $('.mc-pp', enlinea).addEventListener('click', solo(() => send('play_pause')));
    $('.mc-next', enlinea).addEventListener('click', solo(() => send('next')));
    barra.addEventListener('click', (e) => {
      const dur = info ? Number(info.duration) || 0 : 0;
      if (!(dur > 0)) return;
      const r = barra.getBoundingClientRect();
      const f = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
      const s = f * dur;
      apply({ ...info, position: s });
      send('seek:' + s.toFixed(1));
    });
    if (compacto) {
      cabeza.title = 'Ver más';
      cabeza.setAttribute('role', 'button');
      cabeza.tabIndex = 0;
      cabeza.addEventListener('click', () => {
        const plegada = el.classList.toggle('compacta');
        cabeza.title = plegada ? 'Ver más' : 'Ver menos';
      });
    }

    return {
      el,
      read,
      apply,
      get info() { return info; },
      destroy() {
        alive = false;
        clearTimeout(tick);
        tick = 0;
      },
    };
  }

  return Object.freeze({ create, fmt });
})();
