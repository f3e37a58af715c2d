// The two panels that open alone when the voice lacks something: the API keys and the muted
// microphone. Loaded after the panel framework.
'use strict';

{
  const FALLO_CLAVE = 'Esa clave no funcionó. Revisa que esté completa.';

  const gesto = (nombre) => {
    try {
      Isla.kuvo.gesto(nombre).catch(() => {});
    } catch {
      // no character: nothing plays
    }
  };

  function marcar(el, guardada) {
    el.textContent = guardada ? 'Guardada' : 'Falta';
    el.classList.toggle('si', guardada);
    el.classList.toggle('no', !guardada);
  }

  // One key: its stored marker, a password field, "Guardar" and the link where such a key is made.
  function filaClave(api, def) {
    const fila = { input: null, guardada: false };
    const marca = h('span', { class: 'vz-marca' });
    const input = h('input', {
      type: 'password', class: 'qinput', placeholder: `Pega aquí tu clave de ${def.titulo}`, spellcheck: 'false',
      autocomplete: 'off', 'aria-label': `Clave de ${def.titulo}`,
    });
    const boton = h('button', { type: 'button', class: 'qbtn accent', text: 'Guardar', disabled: true });
    const estado = h('span', { class: 'vz-estado' });
    const enlace = h('a', { class: 'vz-enlace', text: 'Conseguir una clave gratis', tabindex: '0', role: 'link' });
    fila.input = input;
    fila.el = h('div', { class: 'vz-clave qtile' },
      h('div', { class: 'vz-cab' }, h('b', { text: def.titulo }), h('span', { class: 'vz-uso', text: def.uso }), marca),
      h('div', { class: 'vz-fila' }, h('label', { class: 'vz-campo' }, Q.icon('lock', 17), input), boton),
      h('div', { class: 'vz-pie' }, enlace, estado));

    invoke(def.hay).then((si) => {
      if (!api.alive) return;
      fila.guardada = si === true;
      marcar(marca, fila.guardada);
    }, () => {});

    api.on(input, 'input', () => { boton.disabled = input.value.trim() === ''; });
    api.on(input, 'focus', () => { invoke('isla_foco').catch(() => {}); });

    let comprobando = false;
    const guardar = async () => {
      const clave = input.value.trim();
      if (!clave || comprobando) return;
      comprobando = true;
      boton.disabled = true;
      estado.textContent = 'Comprobando…';
      gesto('pensar');
      try {
        await invoke(def.guardar, { clave });
      } catch (e) {
        if (!api.alive) return;
        console.warn(`voz: ${def.guardar}`, e);
        estado.textContent = FALLO_CLAVE;
        gesto('ups');
        boton.disabled = input.value.trim() === '';
        return;
      } finally {
        comprobando = false;
      }
      if (!api.alive) return;
      input.value = '';
      fila.guardada = true;
      marcar(marca, true);
      estado.textContent = def.listo;
      gesto('celebrar');
      def.alGuardar();
    };
    api.on(boton, 'click', guardar);
    api.on(input, 'keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      guardar();
    });
    const abrir = () => {
      Isla.cerrarPanel();
      invoke('open_external', { target: def.enlace }).catch((e) => console.warn('voz: open_external', e));
    };
    api.on(enlace, 'click', abrir);
    api.on(enlace, 'keydown', (e) => { if (e.key === 'Enter') abrir(); });
    return fila;
  }

  Paneles.paginas.clave = {
    mount(body, api) {
      const filas = [];
      const alGuardar = () => {
        if (filas.every((f) => f.guardada)) api.later(2200, () => api.close());
      };
      filas.push(filaClave(api, {
        titulo: 'Gemini', uso: 'Voz y texto', enlace: 'https://aistudio.google.com/apikey', hay: 'voz_hay_clave',
        guardar: 'voz_guardar_clave', listo: 'Lista. Mantén Win+Alt y háblale.', alGuardar,
      }));
      filas.push(filaClave(api, {
        titulo: 'Tavily', uso: 'Búsqueda web', enlace: 'https://app.tavily.com/', hay: 'web_hay_clave',
        guardar: 'web_guardar_clave', listo: 'Lista. Ya puede buscar en internet.', alGuardar,
      }));
      body.append(h('div', { class: 'vz' },
        h('p', { class: 'vz-texto', text: 'Kuvo usa dos claves gratis, una por persona. Se guardan solo en este equipo, en el Administrador de credenciales del sistema.' }),
        ...filas.map((f) => f.el)));
      Promise.all([invoke('voz_hay_clave'), invoke('web_hay_clave')]).then(([voz, web]) => {
        if (!api.alive) return;
        const campo = voz === true && web !== true ? filas[1].input : filas[0].input;
        campo.focus({ preventScroll: true });
      }, () => {});
    },
  };

  Paneles.paginas.microfono = {
    mount(body, api) {
      const boton = h('button', { type: 'button', class: 'qbtn accent', text: 'Activar micrófono' });
      body.append(h('div', { class: 'vz' },
        h('p', { class: 'vz-texto', text: 'Tu micrófono está silenciado en el sistema, por eso no te oigo.' }),
        h('div', { class: 'vz-fila fin' }, boton)));
      api.on(boton, 'click', async () => {
        boton.disabled = true;
        try {
          await invoke('voz_activar_microfono');
        } catch (e) {
          if (!api.alive) return;
          console.warn('voz: voz_activar_microfono', e);
          Q.toast('No pude activarlo: hazlo desde la configuración de sonido.');
          gesto('ups');
          boton.disabled = false;
          return;
        }
        if (!api.alive) return;
        gesto('asentir');
        api.later(600, () => api.close());
      });
    },
  };
}
