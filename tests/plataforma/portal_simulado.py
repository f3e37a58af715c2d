'''python3-dbusmock template: the desktop portals Kuvo uses, on the session bus.

org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop with GlobalShortcuts, Screenshot,
RemoteDesktop and ScreenCast (a version property only). Requests answer through their Request
object's Response a moment after the call, as the real portal does.

Parameters:
  interfaces  {"Screenshot": 2, ...}: the interfaces offered and their versions (default: all four)
  respuesta   the code every Response carries (0 done, 1 refused, 2 failed); default 0
  rechazadas  "Interface.Method" names whose Response is 1 (the user said no); default none
  uri         what Screenshot answers; default none
  ficha       the restore token Start hands out when asked to persist; default "ficha-nueva"
  vinculados  shortcut ids ListShortcuts already lists (bound in an earlier run); default none

Control interface com.kuvo.PortalSimulado: Pulsar(s id) and Soltar(s id) emit Activated and
Deactivated on the last GlobalShortcuts session; PonerRespuesta(u), PonerUri(s) and
CerrarSesiones() (the compositor ends every session). Calls are logged as "Interface.Method".
'''

import time

import dbus
from gi.repository import GLib

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'com.kuvo.PortalSimulado'
SYSTEM_BUS = False

PORTAL = 'org.freedesktop.portal.'
TODAS = {'GlobalShortcuts': 1, 'Screenshot': 2, 'RemoteDesktop': 2, 'ScreenCast': 4}


def _metodo(mock, iface, nombre, in_sig, out_sig, fn):
    '''A method that also receives the caller's unique name, and is logged as "Iface.Method".'''
    corto = iface.rsplit('.', 1)[-1]

    def llamada(self, *args, **kw):
        self.log(f'{corto}.{nombre} {args}')
        self.call_log.append((int(time.time()), f'{corto}.{nombre}', list(args)))
        return fn(self, kw.get('sender'), *args)

    m = dbus.service.method(iface, out_signature=out_sig)(llamada)
    m.__name__ = nombre
    m._dbus_in_signature = in_sig  # pylint: disable=protected-access
    m._dbus_args = [f'arg{i}' for i in range(len(list(dbus.Signature(in_sig))))]  # pylint: disable=protected-access
    m._dbus_sender_keyword = 'sender'  # pylint: disable=protected-access
    mock.methods.setdefault(iface, {})[nombre] = (in_sig, out_sig, '', m)


def _emisor(sender):
    return sender.lstrip(':').replace('.', '_')


def _peticion(self, sender, opciones, resultados, metodo=''):
    '''Creates the Request object and answers it shortly after the call returns.'''
    token = str(opciones.get('handle_token', 'x'))
    ruta = f'{MAIN_OBJ}/request/{_emisor(sender)}/{token}'
    self.AddObject(ruta, PORTAL + 'Request', {}, [('Close', '', '', '')])
    codigo = 1 if metodo in self.rechazadas else self.respuesta

    def responder():
        objeto = mockobject.objects.get(ruta)
        if objeto is None:
            return False
        datos = resultados() if callable(resultados) else resultados
        objeto.EmitSignal(PORTAL + 'Request', 'Response', 'ua{sv}',
                          [dbus.UInt32(codigo), dbus.Dictionary(datos if codigo == 0 else {}, signature='sv')])
        self.RemoveObject(ruta)
        return False

    GLib.timeout_add(20, responder)
    return dbus.ObjectPath(ruta)


def _sesion(self, sender, opciones):
    token = str(opciones.get('session_handle_token', 's'))
    ruta = f'{MAIN_OBJ}/session/{_emisor(sender)}/{token}'
    if ruta not in mockobject.objects:
        self.AddObject(ruta, PORTAL + 'Session', {}, [('Close', '', '', '')])
    self.sesiones.append(ruta)
    return ruta


def load(mock, parameters):
    interfaces = {k: int(v) for k, v in dict(parameters.get('interfaces', TODAS)).items()}
    mock.respuesta = int(parameters.get('respuesta', 0))
    mock.uri = str(parameters.get('uri', ''))
    mock.ficha = str(parameters.get('ficha', 'ficha-nueva'))
    mock.vinculados = [str(i) for i in parameters.get('vinculados', [])]
    mock.rechazadas = [str(m) for m in parameters.get('rechazadas', [])]
    mock.sesiones = []
    mock.sesion_atajos = None
    mock.atajos = []

    for nombre, version in interfaces.items():
        props = {'version': dbus.UInt32(version)}
        if nombre == 'RemoteDesktop':
            props['AvailableDeviceTypes'] = dbus.UInt32(3)
        mock.AddProperties(PORTAL + nombre, props)

    if 'GlobalShortcuts' in interfaces:
        gs = PORTAL + 'GlobalShortcuts'

        def crear(self, sender, opciones):
            ruta = _sesion(self, sender, opciones)
            self.sesion_atajos = ruta
            return _peticion(self, sender, opciones, {'session_handle': ruta})

        def listados(self):
            ids = self.vinculados + [a[0] for a in self.atajos if a[0] not in self.vinculados]
            return dbus.Array([dbus.Struct((i, dbus.Dictionary({'description': i}, signature='sv')))
                               for i in ids], signature='(sa{sv})')

        def vincular(self, sender, _sesion_, atajos, _padre, opciones):
            self.atajos = [(str(a[0]), dict(a[1])) for a in atajos]
            return _peticion(self, sender, opciones, lambda: {'shortcuts': listados(self)},
                            'GlobalShortcuts.BindShortcuts')

        def listar(self, sender, _sesion_, opciones):
            return _peticion(self, sender, opciones, lambda: {'shortcuts': listados(self)})

        _metodo(mock, gs, 'CreateSession', 'a{sv}', 'o', crear)
        _metodo(mock, gs, 'BindShortcuts', 'oa(sa{sv})sa{sv}', 'o', vincular)
        _metodo(mock, gs, 'ListShortcuts', 'oa{sv}', 'o', listar)

    if 'Screenshot' in interfaces:
        def captura(self, sender, _padre, opciones):
            return _peticion(self, sender, opciones, lambda: {'uri': self.uri})

        _metodo(mock, PORTAL + 'Screenshot', 'Screenshot', 'sa{sv}', 'o', captura)

    if 'RemoteDesktop' in interfaces:
        rd = PORTAL + 'RemoteDesktop'
        mock.persistir = False

        def crear_rd(self, sender, opciones):
            ruta = _sesion(self, sender, opciones)
            return _peticion(self, sender, opciones, {'session_handle': ruta})

        def elegir(self, sender, _sesion_, opciones):
            self.persistir = int(opciones.get('persist_mode', 0)) != 0
            self.tipos = int(opciones.get('types', 0))
            return _peticion(self, sender, opciones, {})

        def empezar(self, sender, _sesion_, _padre, opciones):
            def resultados():
                r = {'devices': dbus.UInt32(self.tipos)}
                if self.persistir:
                    r['restore_token'] = self.ficha
                return r
            return _peticion(self, sender, opciones, resultados, 'RemoteDesktop.Start')

        _metodo(mock, rd, 'CreateSession', 'a{sv}', 'o', crear_rd)
        _metodo(mock, rd, 'SelectDevices', 'oa{sv}', 'o', elegir)
        _metodo(mock, rd, 'Start', 'osa{sv}', 'o', empezar)
        _metodo(mock, rd, 'NotifyKeyboardKeysym', 'oa{sv}iu', '', lambda self, s, *a: None)
        _metodo(mock, rd, 'NotifyKeyboardKeycode', 'oa{sv}iu', '', lambda self, s, *a: None)

    def senal_atajo(self, nombre, ident):
        if self.sesion_atajos:
            self.EmitSignal(PORTAL + 'GlobalShortcuts', nombre, 'osta{sv}',
                            [dbus.ObjectPath(self.sesion_atajos), ident, dbus.UInt64(int(time.time() * 1000)),
                             dbus.Dictionary({}, signature='sv')])

    def cerrar_sesiones(self):
        for ruta in self.sesiones:
            objeto = mockobject.objects.get(ruta)
            if objeto is not None:
                objeto.EmitSignal(PORTAL + 'Session', 'Closed', 'a{sv}', [dbus.Dictionary({}, signature='sv')])
        self.sesiones = []

    mock.AddMethods(MAIN_IFACE, [
        ('Pulsar', 's', '', lambda self, ident: senal_atajo(self, 'Activated', ident)),
        ('Soltar', 's', '', lambda self, ident: senal_atajo(self, 'Deactivated', ident)),
        ('PonerRespuesta', 'u', '', 'self.respuesta = int(args[0])'),
        ('PonerUri', 's', '', 'self.uri = str(args[0])'),
        ('CerrarSesiones', '', '', lambda self: cerrar_sesiones(self)),
    ])
