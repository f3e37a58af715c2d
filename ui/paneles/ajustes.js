// The settings panel: the character's colour, where the weather comes from, the assistant's voice,
// the local speech model, the connection with Claude's desktop app, and deleting everything.
'use strict';

{
  const COLORES = Object.freeze([
    { id: 'original', name: 'Original' }, { id: 'oro', name: 'Oro' }, { id: 'azul-claro', name: 'Azul claro' },
    { id: 'morado-claro', name: 'Morado claro' }, { id: 'verde-claro', name: 'Verde claro' },
  ]);
  const ESPERA_BUSQUEDA = 280;

  const gesto = (nombre) => {
    try {
      Isla.kuvo.gesto(nombre).catch(() => {});
    } catch {
      // no character: nothing plays
    }
  };

  function tile(clase, titulo, pequeno, ...hijos) {
    return h('div', { class: 'aj-tile qtile ' + clase },
      h('div', { class: 'aj-cab' }, h('b', { text: titulo }),
        pequeno instanceof Node ? pequeno : pequeno && h('small', { text: pequeno })),
      ...hijos);
  }

  Paneles.paginas.settings = {
    async mount(body, api) {
      let leido;
      try {
        leido = await invoke('ajustes_leer');
      } catch (e) {
        console.warn('ajustes: ajustes_leer', e);
        return;
      }
      if (!api.alive) return;
      let actual = leido?.ajustes ?? {};
      const voces = Array.isArray(leido?.voces) ? leido.voces : [];

      // ---- colour ----
      const personajes = [];
      const botonesColor = COLORES.map((c) => {
        const lienzo = h('canvas', { class: 'aj-kuvo', width: 62, height: 62 });
        const b = h('button', { type: 'button', class: 'aj-color', title: c.name }, lienzo, h('span', { text: c.name }));
        try {
          personajes.push([c.id, Kuvo.crear(lienzo, { color: c.id, sombra: false })]);
        } catch (e) {
          console.error('ajustes: sin personaje para ' + c.id, e);
        }
        b.addEventListener('click', async () => {
          if (c.id === actual.color) return;
          try {
            await Q.run('ajustes_color', { color: c.id });
          } catch {
            return;
          }
          if (api.alive) gesto('alegria');
        });
        return [c.id, b];
      });
      api.cleanup(() => {
        for (const [, k] of personajes) {
          try {
            k.destruir();
          } catch (e) {
            console.error('ajustes: destruir', e);
          }
        }
      });
      const pintarColor = () => {
        for (const [id, b] of botonesColor) b.classList.toggle('on', id === actual.color);
        for (const [id, k] of personajes) {
          try {
            k.estado(id === actual.color ? 'feliz' : 'reposo');
          } catch (e) {
            console.error('ajustes: estado', e);
          }
        }
      };

      // ---- weather place ----
      const nombreLugar = h('div', { class: 'aj-lugar-n' });
      const detalleLugar = h('div', { class: 'aj-lugar-d' });
      const chipAuto = h('button', { type: 'button', class: 'qchip', text: 'Automática' });
      const chipCiudad = h('button', { type: 'button', class: 'qchip', text: 'Elegir ciudad' });
      const campo = h('input', { type: 'text', class: 'qinput', placeholder: 'Escribe tu ciudad', spellcheck: 'false', autocomplete: 'off', maxlength: '100' });
      const resultados = h('div', { class: 'aj-resultados' });
      const busqueda = h('div', { class: 'aj-busqueda', hidden: true },
        h('label', { class: 'aj-campo' }, Q.icon('search', 16), campo), resultados);
      let buscando = false;
      let secuencia = 0;
      let espera = 0;
      api.cleanup(() => clearTimeout(espera));

      const pintarLugar = () => {
        const l = actual.lugar;
        if (l) {
          nombreLugar.textContent = String(l.nombre ?? '');
          detalleLugar.textContent = String(l.detalle ?? '');
        } else {
          nombreLugar.textContent = 'Según tu conexión';
          detalleLugar.textContent = 'Kuvo la saca de tu conexión a internet';
          invoke('weather_now').then((t) => {
            if (api.alive && !actual.lugar && t && typeof t.city === 'string' && t.city) {
              detalleLugar.textContent = `Ahora mismo, ${t.city}`;
            }
          }, () => {});
        }
        chipAuto.classList.toggle('on', !l && !buscando);
        chipCiudad.classList.toggle('on', !!l || buscando);
        busqueda.hidden = !buscando;
      };
      const cerrarBusqueda = () => {
        buscando = false;
        clearTimeout(espera);
        secuencia++;
        campo.value = '';
        resultados.replaceChildren();
        pintarLugar();
      };
      const elegirLugar = async (lugar) => {
        try {
          await Q.run('ajustes_lugar', { lugar });
        } catch {
          return;
        }
        if (!api.alive) return;
        cerrarBusqueda();
        Q.toast(lugar ? `El clima ahora es de ${lugar.nombre}` : 'El clima vuelve a ser de donde estés');
      };
      const buscar = async () => {
        const mia = ++secuencia;
        const texto = campo.value;
        let lugares;
        try {
          lugares = await invoke('clima_buscar', { texto });
        } catch (e) {
          if (mia !== secuencia || !api.alive) return;
          console.warn('ajustes: clima_buscar', e);
          resultados.replaceChildren(h('div', { class: 'aj-nada', text: 'No se pudo buscar. ¿Hay conexión?' }));
          return;
        }
        if (mia !== secuencia || !api.alive) return;
        const lista = Array.isArray(lugares) ? lugares : [];
        if (lista.length === 0) {
          resultados.replaceChildren(...([...texto.trim()].length >= 2 ? [h('div', { class: 'aj-nada', text: 'No encuentro esa ciudad.' })] : []));
          return;
        }
        resultados.replaceChildren(...lista.map((l) => h('button', { type: 'button', class: 'aj-resultado', onclick: () => elegirLugar(l) },
          h('b', { text: String(l?.nombre ?? '') }), h('small', { text: String(l?.detalle ?? '') }))));
      };
      api.on(chipAuto, 'click', () => elegirLugar(null));
      api.on(chipCiudad, 'click', () => {
        buscando = true;
        pintarLugar();
        campo.focus({ preventScroll: true });
      });
      api.on(campo, 'input', () => {
        clearTimeout(espera);
        espera = setTimeout(buscar, ESPERA_BUSQUEDA);
      });
      api.on(campo, 'focus', () => invoke('isla_foco').catch(() => {}));

      // ---- voice ----
      const nombreVoz = h('div', { class: 'aj-voz-n' });
      const tonoVoz = h('div', { class: 'aj-voz-t' });
      const chipVoz = h('button', { type: 'button', class: 'qchip aj-ancho', text: 'Cambiar voz' });
      let filasVoz = [];
      const pintarVoz = () => {
        const v = voces.find((x) => x?.nombre === actual.voz);
        nombreVoz.textContent = v ? String(v.nombre) : actual.voz ? String(actual.voz) : 'Sin elegir';
        tonoVoz.textContent = v ? String(v.tono ?? '') : '';
        for (const [nombre, fila] of filasVoz) fila.classList.toggle('on', nombre === actual.voz);
      };
      api.on(chipVoz, 'click', () => {
        filasVoz = voces.map((v) => {
          const fila = h('button', { type: 'button', class: 'aj-voz-fila' },
            h('span', { class: 'aj-voz-fn', text: String(v?.nombre ?? '') }), h('span', { class: 'aj-voz-ft', text: String(v?.tono ?? '') }),
            Q.icon('check', 16, 'aj-marca'));
          fila.addEventListener('click', () => {
            if (v?.nombre === actual.voz) return;
            Q.run('ajustes_voz', { nombre: String(v?.nombre ?? '') }).catch(() => {});
          });
          return [v?.nombre, fila];
        });
        const lista = h('div', { class: 'aj-voces qscroll' }, filasVoz.map(([, f]) => f));
        const b = Q.burbuja(chipVoz, h('div', { class: 'aj-bvoz' },
          h('div', { class: 'qburbuja-cab' }, h('b', { text: 'Voz de Kuvo' }), h('small', { text: 'Te saluda con la que elijas' })),
          lista));
        if (!b) {
          filasVoz = [];
          return;
        }
        pintarVoz();
        const elegida = filasVoz.find(([n]) => n === actual.voz)?.[1];
        if (elegida) lista.scrollTop = elegida.offsetTop - lista.offsetTop - (lista.clientHeight - elegida.offsetHeight) / 2;
      });

      // ---- Claude ----
      const estadoClaude = h('div', { class: 'aj-claude-estado' });
      const botonClaude = h('button', { type: 'button', class: 'qbtn', hidden: true });
      let claudeSeguro = false;
      let tClaude = 0;
      let accionClaude = null;
      api.cleanup(() => clearTimeout(tClaude));
      api.on(botonClaude, 'click', () => accionClaude && accionClaude());
      const pintarClaude = async () => {
        let c;
        try {
          c = await invoke('claude_conexion', {});
        } catch (e) {
          console.warn('ajustes: claude_conexion', e);
          return;
        }
        if (!api.alive || !c || typeof c !== 'object') return;
        claudeSeguro = false;
        clearTimeout(tClaude);
        botonClaude.hidden = false;
        estadoClaude.classList.remove('bien', 'mal');
        if (c.valido === false) {
          estadoClaude.textContent = 'Su settings.json no es JSON válido: no lo toco.';
          estadoClaude.classList.add('mal');
          botonClaude.hidden = true;
          accionClaude = null;
          return;
        }
        if (c.conectado && c.estaCopia) {
          estadoClaude.textContent = 'Conectado. Las sesiones nuevas de Claude avisan a Kuvo.';
          estadoClaude.classList.add('bien');
          botonClaude.className = 'qbtn danger';
          botonClaude.textContent = 'Desconectar';
          accionClaude = async () => {
            if (!claudeSeguro) {
              claudeSeguro = true;
              botonClaude.textContent = 'Pulsa otra vez para desconectar';
              clearTimeout(tClaude);
              tClaude = setTimeout(() => { if (api.alive) pintarClaude(); }, 3000);
              return;
            }
            claudeSeguro = false;
            clearTimeout(tClaude);
            try {
              await Q.run('claude_desconectar', {});
            } catch {
              return;
            }
            if (!api.alive) return;
            Q.toast('Desconectado. Claude ya no avisa a Kuvo.');
            pintarClaude();
          };
          return;
        }
        estadoClaude.textContent = c.conectado ? 'Conectado a otra copia de Kuvo.' : 'Sin conectar.';
        botonClaude.className = 'qbtn accent';
        botonClaude.textContent = c.conectado ? 'Usar esta copia' : 'Conectar';
        accionClaude = () => {
          const eventos = Array.isArray(c.eventos) ? c.eventos.map(String).join(', ') : '';
          Q.burbuja(botonClaude, h('div', { class: 'aj-bclaude' },
            h('div', { class: 'qburbuja-cab' }, h('b', { text: 'Conectar Claude Desktop' })),
            h('p', { text: `Añadiré a ${String(c.ajustes ?? '')} estos avisos de Claude (antes guardo una copia del archivo):` }),
            h('p', { class: 'aj-eventos', text: eventos }),
            h('p', { text: 'Cada uno ejecuta:' }),
            h('code', { text: String(c.orden ?? '') }),
            h('p', { text: 'Solo cuentan las sesiones de la app de escritorio; las de Claude Code en una terminal se ignoran. Los permisos se aprueban solo con clic.' }),
            h('div', { class: 'aj-botones' },
              h('button', { type: 'button', class: 'qbtn', text: 'Cancelar', onclick: () => Q.cerrarBurbuja() }),
              h('button', {
                type: 'button', class: 'qbtn accent', text: 'Conectar',
                onclick: async () => {
                  Q.cerrarBurbuja();
                  try {
                    await Q.run('claude_conectar', {});
                  } catch {
                    return;
                  }
                  if (!api.alive) return;
                  Q.toast('Conectado. Las sesiones nuevas de Claude avisarán a Kuvo.', 3600);
                  gesto('alegria');
                  pintarClaude();
                },
              }))));
        };
      };

      // ---- everything ----
      const botonBorrar = h('button', { type: 'button', class: 'qbtn danger aj-ancho', text: 'Borrar todos los datos' });
      api.on(botonBorrar, 'click', () => {
        Q.burbuja(botonBorrar, h('div', { class: 'aj-bborrar' },
          h('div', { class: 'qburbuja-cab' }, h('b', { text: '¿Borrar todos los datos de Kuvo?' })),
          h('p', { text: 'Se borra todo lo que guarda en este equipo y queda como recién instalado:' }),
          h('ul', {}, ['Notas y llamadas, con su audio', 'Tareas, agenda y portapapeles', 'Lo que recuerda de ti y tus ajustes',
            'Las claves de Gemini y Tavily', 'El modelo de voz y la conexión con Claude'].map((t) => h('li', { text: t }))),
          h('p', { class: 'aj-aviso', text: 'No se puede deshacer.' }),
          h('div', { class: 'aj-botones' },
            h('button', { type: 'button', class: 'qbtn', text: 'Cancelar', onclick: () => Q.cerrarBurbuja() }),
            h('button', {
              type: 'button', class: 'qbtn danger', text: 'Borrar todo',
              onclick: async () => {
                Q.cerrarBurbuja();
                try {
                  await invoke('ajustes_borrar_todo');
                } catch (e) {
                  if (!api.alive) return;
                  Q.toast(`No se pudo borrar: ${String(e)}`, 4200);
                  gesto('ups');
                  return;
                }
                if (!api.alive) return;
                Q.toast('Listo: Kuvo está como recién instalado.', 3600);
                pintarClaude();
              },
            }))));
      });

      // ---- layout ----
      const izquierda = h('div', { class: 'aj-col' },
        tile('aj-t-color', 'Color', 'Cómo se ve Kuvo', h('div', { class: 'aj-colores' }, botonesColor.map(([, b]) => b))),
        tile('aj-t-clima', 'Clima', h('div', { class: 'aj-chips' }, chipAuto, chipCiudad),
          h('div', { class: 'aj-lugar' }, nombreLugar, detalleLugar), busqueda),
        tile('aj-t-claude', 'Claude', 'La app de escritorio',
          h('p', { class: 'aj-nota', text: 'Mira en la isla lo que hace, aprueba sus permisos y entérate de cuándo termina.' }),
          h('div', { class: 'aj-claude' }, estadoClaude, botonClaude)));
      const derecha = h('div', { class: 'aj-col' },
        tile('aj-t-voz', 'Voz', null,
          h('div', { class: 'aj-voz-actual' }, h('span', { class: 'aj-voz-ico' }, Q.icon('mic', 20)), h('div', {}, nombreVoz, tonoVoz)),
          chipVoz),
        tile('aj-t-modelo', 'Voz a texto', null,
          h('p', { class: 'aj-nota', text: 'Pasa a texto tus notas de voz y graba llamadas sin conexión.' }),
          Q.modeloVoz(api, { quitar: true })),
        tile('aj-t-datos', 'Tus datos', 'En este equipo', botonBorrar));
      body.append(h('div', { class: 'aj' }, izquierda, derecha));

      const repintar = () => {
        pintarColor();
        pintarLugar();
        pintarVoz();
      };
      repintar();
      pintarClaude();
      let dejar = null;
      listen('ajustes-cambio', (e) => {
        if (!api.alive || !e.payload || typeof e.payload !== 'object') return;
        actual = e.payload;
        repintar();
      }).then((f) => {
        if (api.alive) dejar = f;
        else f();
      });
      api.cleanup(() => { if (dejar) dejar(); });
      api.escape = () => {
        if (!buscando) return false;
        cerrarBusqueda();
        return true;
      };
    },
  };
}
