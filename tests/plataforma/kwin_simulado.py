'''python3-dbusmock template: KWin's scripting interface, on the session bus.

loadScript(path, name) answers a new script number and serves /Scripting/ScriptN, whose run() does
what Kuvo's script does in KWin: it asks Kuvo for the request (Pedido) and answers it (Respuesta)
from the window table given as a parameter. Every action is logged as the call "Accion".

Parameters:
  ventanas   the windows as the script describes them (id, titulo, clase, pid, x11, activa...)
  contestar  false: the script asks but never answers; default true
'''

import json

import dbus

BUS_NAME = 'org.kde.KWin'
MAIN_OBJ = '/Scripting'
MAIN_IFACE = 'org.kde.kwin.Scripting'
SYSTEM_BUS = False

KUVO = ('dev.kuvo.app.Ventanas', '/dev/kuvo/app/Ventanas', 'dev.kuvo.app.Ventanas')


def _atender(mock, pedido):
    r = {'n': pedido['n'], 'ok': True}
    accion = pedido.get('accion')
    if accion == 'listar':
        r['ventanas'] = mock.ventanas
    elif accion == 'escritorio':
        mock.call_log.append((0, 'Accion', ['escritorio', '']))
    elif any(v.get('id') == pedido.get('id') for v in mock.ventanas):
        mock.call_log.append((0, 'Accion', [accion, pedido.get('id')]))
    else:
        r = {'n': pedido['n'], 'ok': False, 'error': 'no existe'}
    return r


def load(mock, parameters):
    mock.ventanas = list(parameters.get('ventanas', []))
    mock.contestar = bool(parameters.get('contestar', True))
    mock.numero = 0

    def correr(_script):
        kuvo = mock.connection.get_object(KUVO[0], KUVO[1])
        pedido = json.loads(str(kuvo.Pedido(dbus_interface=KUVO[2])))
        if mock.contestar:
            kuvo.Respuesta(json.dumps(_atender(mock, pedido)), dbus_interface=KUVO[2])

    def cargar(self, ruta, nombre):
        mock.numero += 1
        with open(str(ruta), encoding='utf-8') as f:
            mock.script = f.read()
        self.AddObject(f'/Scripting/Script{mock.numero}', 'org.kde.kwin.Script', {},
                       [('run', '', '', correr), ('stop', '', '', '')])
        return dbus.Int32(mock.numero)

    mock.AddMethods(MAIN_IFACE, [
        ('loadScript', 'ss', 'i', cargar),
        ('unloadScript', 's', 'b', 'ret = True'),
        ('start', '', '', ''),
    ])
