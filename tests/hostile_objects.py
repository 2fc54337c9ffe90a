"""A caller's objects that fail where the C++ reads them: their truth, their
class, one of their attributes. Each raises Refused, which a test expects to
reach it as it was raised, never as an error of a later call."""


class Refused(Exception):
    pass


class NoTruth:
    def __bool__(self):
        raise Refused("pas de vérité")


class NoClass:
    """True, but its class cannot be read (isinstance asks for it)."""

    @property
    def __class__(self):
        raise Refused("pas de classe")


def refused_property(message):
    """An attribute whose reading raises Refused(message)."""

    def read(self):
        raise Refused(message)

    return property(read)
