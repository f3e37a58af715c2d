// The power panel: lock and suspend act at once; restart and shut down ask first in a bubble whose
// button says what will happen. The arrows move between the four buttons.
'use strict';

{
  const ACTIONS = Object.freeze([
    ['lock', 'Bloquear', 'lock', null, '--azul'],
    ['sleep', 'Suspender', 'moon', null, '--morado'],
    ['restart', 'Reiniciar', 'restart', 'Se cerrarán tus apps y el equipo volverá a encenderse.', '--naranja'],
    ['shutdown', 'Apagar', 'power', 'Se cerrarán tus apps y el equipo se apagará.', '--rojo'],
  ]);

  function hacer(key) {
    Q.cerrarBurbuja();
    Isla.cerrarPanel();
    // The panel is closed by now: a refusal only shows on the character.
    invoke('power_action', { key }).catch(() => {
      try {
        Isla.kuvo.gesto('error').catch(() => {});
      } catch {
        // no character: nothing plays
      }
    });
  }

  function mount(body, api) {
    const botones = {};
    const orden = [];
    body.classList.add('pw-body');

    for (const [key, label, icono, confirmacion, color] of ACTIONS) {
      const boton = h('button', { type: 'button', class: 'pw-btn', 'data-key': key, style: `--tono: var(${color})` },
        h('span', { class: 'pw-disco' }, Q.icon(icono, 22)), h('span', { class: 'pw-lab', text: label }));
      api.on(boton, 'click', () => {
        if (!confirmacion) {
          hacer(key);
          return;
        }
        const si = h('button', { type: 'button', class: 'qbtn pw-si', text: label });
        const cancelar = h('button', { type: 'button', class: 'qbtn', text: 'Cancelar' });
        si.addEventListener('click', () => hacer(key));
        cancelar.addEventListener('click', () => Q.cerrarBurbuja());
        const b = Q.burbuja(boton, h('div', { class: 'pw-confirma', style: `--tono: var(${color})` },
          h('div', { class: 'qburbuja-cab' }, h('b', { text: `¿${label} el equipo?` })),
          h('p', { text: confirmacion }),
          h('div', { class: 'pw-botones' }, cancelar, si)));
        // Enter then confirms; Escape closes the bubble through the island.
        if (b) api.later(30, () => { if (si.isConnected) si.focus(); });
      });
      botones[key] = boton;
      orden.push(boton);
    }
    body.append(h('div', { class: 'pw' }, orden));

    api.on(document, 'keydown', (e) => {
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      if (Q.hayBurbuja()) return;
      const i = orden.indexOf(document.activeElement);
      const desde = i < 0 ? 0 : i;
      const paso = e.key === 'ArrowRight' ? 1 : -1;
      orden[(desde + paso + orden.length) % orden.length].focus();
      e.preventDefault();
      e.stopPropagation();
    });
  }

  Paneles.paginas.power = { mount };
}
