'''Xfce's settings daemon (org.xfce.Xfconf) over an in-memory store, for the tests.'''

import dbus

BUS_NAME = 'org.xfce.Xfconf'
MAIN_OBJ = '/org/xfce/Xfconf'
MAIN_IFACE = 'org.xfce.Xfconf'
SYSTEM_BUS = False


def leer(self, canal, propiedad):
    if (canal, propiedad) not in self.valores:
        raise dbus.exceptions.DBusException(f'{canal}{propiedad} no existe',
                                            name='org.xfce.Xfconf.Error.PropertyNotFound')
    return self.valores[(canal, propiedad)]


def todas(self, canal, base):
    return dbus.Dictionary({p: v for (c, p), v in self.valores.items() if c == canal and p.startswith(base)},
                           signature='sv')


def load(mock, _parameters):
    mock.valores = {}
    mock.leer = leer
    mock.todas = todas
    mock.AddMethods(MAIN_IFACE, [
        ('SetProperty', 'ssv', '', 'self.valores[(args[0], args[1])] = args[2]'),
        ('GetProperty', 'ss', 'v', 'ret = self.leer(self, args[0], args[1])'),
        ('GetAllProperties', 'ss', 'a{sv}', 'ret = self.todas(self, args[0], args[1])'),
    ])
